/*
 * Runs the dqx-sim executable as a child with its standard output on a pipe. ReadAvailable appends
 * everything read to output_ and splits complete lines into lines_, which Start scans for the
 * ready line and Port parses for bound ports. WaitExit reaps the child and drains the pipe. pid_
 * becomes -1 once the child is reaped, and stdout_ becomes -1 at end of file; the destructor
 * relies on both to end the child and release the pipe.
 */
#include "support/SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

extern char** environ;

namespace simtest {

namespace {
using Clock = std::chrono::steady_clock;

// The pipe is close-on-exec so the parent's ends do not reach the child; dup2 gives the child a
// copy of the write end as its standard output without that flag. argv[0] is the executable path,
// followed by the caller's arguments.
pid_t Spawn(const std::vector<std::string>& arguments, int& readEnd) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<std::string> all = {DQX_SIM_EXECUTABLE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // data() gives a writable char* into strings held by all, which outlives the posix_spawn call.
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, DQX_SIM_EXECUTABLE, &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (pid < 0) {
        ::close(pipeEnds[0]);
        return -1;
    }
    readEnd = pipeEnds[0];
    return pid;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by signal maps to 128 plus the signal number, as shells report it: SIGKILL (9) gives
    // 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
}  // namespace

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // WaitExit returns -1 on a time-out; the pid_ check keeps SIGKILL off a child that was
        // reaped but whose status itself mapped to -1.
        if (WaitExit(10000) < 0 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    if (stdout_ >= 0) ::close(stdout_);
}

// At most one read per call. End of file or an error closes the pipe, and a trailing partial line
// waits in buffer_ until its newline arrives.
void SimProcess::ReadAvailable(int timeoutMs) {
    if (stdout_ < 0) return;
    pollfd entry{stdout_, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) <= 0) return;
    char chunk[4096];
    ssize_t result = ::read(stdout_, chunk, sizeof chunk);
    if (result <= 0) {
        ::close(stdout_);
        stdout_ = -1;
        return;
    }
    output_.append(chunk, static_cast<size_t>(result));
    buffer_.append(chunk, static_cast<size_t>(result));
    size_t newline;
    while ((newline = buffer_.find('\n')) != std::string::npos) {
        lines_.push_back(buffer_.substr(0, newline));
        buffer_.erase(0, newline + 1);
    }
}

bool SimProcess::Start(const std::vector<std::string>& arguments, int readyTimeoutMs) {
    pid_ = Spawn(arguments, stdout_);
    if (pid_ < 0) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    // The loop ends at the deadline or when the pipe closes because the child exited without the
    // ready line; on false the child is left for the destructor to end.
    while (Clock::now() < deadline && stdout_ >= 0) {
        ReadAvailable(100);
        // Every pass rescans all lines, so the ready line is found whenever it arrived.
        for (const std::string& line : lines_) {
            if (line == "dqx-sim: ready") return true;
        }
    }
    return false;
}

int SimProcess::RunToEnd(const std::vector<std::string>& arguments, std::string& output,
                         int timeoutMs) {
    SimProcess process;
    // Running through a local object means that on a time-out its destructor sends SIGTERM, then
    // SIGKILL.
    process.pid_ = Spawn(arguments, process.stdout_);
    if (process.pid_ < 0) return -1;
    int code = process.WaitExit(timeoutMs);
    output = process.output_;
    return code;
}

bool SimProcess::StartLocalK5(std::string* address, std::string* streamPort, int lifetimeSeconds) {
    // -1 disables both UDP ports, and 0 leaves the Modbus, stream and control ports to the system.
    if (!Start({"--type", "K5", "--port", "0", "--stream-port", "0", "--udp-ethernet-port", "-1",
                "--udp-wifi-port", "-1", "--control-port", "0", "--quiet", "--lifetime",
                std::to_string(lifetimeSeconds)}))
        return false;
    *address = "127.0.0.1:" + std::to_string(Port(0, "modbus-tcp"));
    *streamPort = std::to_string(Port(0, "stream-tcp"));
    return true;
}

int SimProcess::Port(int device, const std::string& kind) const {
    // Device -1 selects the control line; any other number matches "dqx-sim: device N: KIND
    // address:port". The first matching line wins, and no match gives -1.
    std::regex pattern(device < 0 ? "^dqx-sim: control [0-9.]+:([0-9]+)$"
                                  : "^dqx-sim: device " + std::to_string(device) + ": " + kind +
                                        " [0-9.]+:([0-9]+)$");
    for (const std::string& line : lines_) {
        std::smatch match;
        if (std::regex_match(line, match, pattern)) return std::stoi(match[1]);
    }
    return -1;
}

bool SimProcess::Signal(int signalNumber) {
    // False when no child is running or kill fails.
    return pid_ > 0 && ::kill(pid_, signalNumber) == 0;
}

int SimProcess::WaitExit(int timeoutMs) {
    if (pid_ <= 0) return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        // WNOHANG only checks for an exit without blocking, so the loop can keep draining the pipe
        // in between.
        pid_t result = ::waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            pid_ = -1;
            // Collect what the process wrote before it ended.
            while (stdout_ >= 0) ReadAvailable(200);
            return ExitCodeOf(status);
        }
        if (Clock::now() >= deadline) return -1;
        // Reading doubles as the wait, up to 50 ms, and keeps the pipe drained so a child that
        // writes a lot cannot stall on a full pipe; once the pipe is closed the loop sleeps
        // instead.
        if (stdout_ >= 0) {
            ReadAvailable(50);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace simtest
