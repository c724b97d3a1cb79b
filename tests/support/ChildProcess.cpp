/*
 * Starts a program with posix_spawn, with its standard output and error sent into two pipes whose
 * read ends the parent keeps. Wait polls for the child's exit while Drain empties both pipes into
 * output_ and errors_, so a child that writes more than a pipe holds does not block. pid_ stays
 * positive until the child is reaped, which tells the destructor whether it still has to end it.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace dqx::test {

namespace {
using Clock = std::chrono::steady_clock;

// Folds a wait status into one number: the exit code, or 128 plus the signal (SIGKILL, 9, gives
// 137), or -1 for anything else.
int ExitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Wait clears pid_ when it reaps the child, so the pid_ check keeps SIGKILL away from a
        // reaped child whose status folded to -1; the blocking waitpid then reaps the killed one.
        if (Wait(10000) < 0 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends themselves out of the program; the dup2 copies on standard
    // output and error do not inherit the flag, so only those stay open in it.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // argv starts with the program name and ends with a null pointer, pointing into all, which
    // outlives the call; posix_spawn does not search PATH, so program must be a path.
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (spawned != 0) pid_ = -1;
    return spawned == 0;
}

bool ChildProcess::Signal(int signalNumber) {
    return pid_ > 0 && ::kill(pid_, signalNumber) == 0;
}

void ChildProcess::Drain(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) return;
    char chunk[4096];
    int* ends[2] = {&out_, &err_};
    std::string* sinks[2] = {&output_, &errors_};
    for (int i = 0; i < 2; ++i) {
        if (*ends[i] < 0 || fds[i].revents == 0) continue;
        // At most 4096 bytes per ready pipe per call; a read of zero or an error closes that end
        // and marks it -1, which poll then ignores.
        const ssize_t n = ::read(*ends[i], chunk, sizeof(chunk));
        if (n > 0) {
            sinks[i]->append(chunk, static_cast<size_t>(n));
        } else {
            ::close(*ends[i]);
            *ends[i] = -1;
        }
    }
}

int ChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // What the program wrote before it ended; a grandchild holding the
            // pipes open cannot keep this waiting long.
            const auto drainUntil = Clock::now() + std::chrono::seconds(5);
            while ((out_ >= 0 || err_ >= 0) && Clock::now() < drainUntil) Drain(200);
            return ExitStatus(status);
        }
        // A time-out leaves pid_ set, so the child can still be signalled or ended by the
        // destructor.
        if (Clock::now() >= deadline) return -1;
        if (out_ >= 0 || err_ >= 0)
            Drain(20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int ChildProcess::Run(const std::string& program, const std::vector<std::string>& arguments,
                      std::string* output, std::string* errors, int timeoutMs) {
    ChildProcess child;
    if (!child.Start(program, arguments)) return -1;
    const int status = child.Wait(timeoutMs);
    if (output) *output = child.output_;
    if (errors) *errors = child.errors_;
    return status;
}

// Returns the raw wait status, unlike Wait; after a time-out the killed child is reaped before -1
// is returned.
int WaitForChild(pid_t child, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

}  // namespace dqx::test
