// Fatal-signal handling: installation over the process's own dispositions,
// what a caught signal does, and what teardown gives back. Every case that
// takes a signal forks first thing, while this process has no threads, and
// watches the child.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"
#include "devices/SignalWatch.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using Clock = std::chrono::steady_clock;

// Exit codes of the children, one per thing that went wrong.
constexpr int kSetupFailed = 2;
constexpr int kOpenFailed = 3;
constexpr int kWrongDisposition = 4;
constexpr int kStillOpen = 5;
constexpr int kNoWakeUp = 6;
constexpr int kSignalDidNotEnd = 7;

// The child starts from the default disposition of the signals it takes,
// whatever the test runner set up.
void TakeSignalsByDefault() {
    sigset_t all;
    sigemptyset(&all);
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGTSTP, SIGPIPE}) {
        std::signal(signal, SIG_DFL);
        sigaddset(&all, signal);
    }
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
}

bool LogTo(const std::string& path) {
    return DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_MODE, DQX_DEBUG_LOG_MODE_CONTINUOUS) == 0 &&
           DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_LEVEL, DQX_TRACE) == 0 &&
           DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_FILE, path.c_str()) == 0;
}

bool OpenDemo(int* handle) {
    return DQX_OpenS("ANY", "ANY", "DQX_DEMO_MODE", handle) == DQXE_SUCCESS;
}

void* Disposition(int signal) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0) return reinterpret_cast<void*>(-1);
    return reinterpret_cast<void*>(current.sa_handler);
}

bool IsClosed(int handle) {
    int type = 0, connection = 0, serial = 0, ip = 0, port = 0, packet = 0;
    return DQX_GetHandleInfo(handle, &type, &connection, &serial, &ip, &port, &packet) ==
           DQXE_HANDLE_NOT_OPEN;
}

int CountThreads() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// A joined thread may stay listed for a moment while the kernel ends it.
bool Listed(long tid) {
    return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// How a child ended, and how often it was stopped (and continued) before.
struct Ending {
    int status = -1;  // -1: killed after the time-out
    int stops = 0;
};

// Waits for the child, continuing it whenever it stops and then writing a
// byte to wake, if given. Kills it after timeoutMs.
Ending Watch(pid_t child, int wake, int timeoutMs = 30000) {
    Ending ending;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(child, &status, WNOHANG | WUNTRACED);
        if (got == child && WIFSTOPPED(status)) {
            ++ending.stops;
            kill(child, SIGCONT);
            if (wake >= 0 && write(wake, "c", 1) != 1) break;
            continue;
        }
        if (got == child) {
            ending.status = status;
            return ending;
        }
        if (Clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return ending;
}

// In the child: waits for the parent's byte, bounded.
bool AwaitWake(int fd) {
    pollfd entry{fd, POLLIN, 0};
    char byte;
    return poll(&entry, 1, 20000) == 1 && read(fd, &byte, 1) == 1;
}

// In the child: the signal ends the process from the signal thread; if it
// does not within the limit, the child reports that.
[[noreturn]] void AwaitSignalEnd() {
    for (int i = 0; i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::_Exit(kSignalDidNotEnd);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(SignalWatch, AnIgnoredBrokenPipeKeepsItsDisposition) {
    test::TempDir dir;
    const std::string log = dir.File("dqx.log");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TakeSignalsByDefault();
        std::signal(SIGPIPE, SIG_IGN);
        if (!LogTo(log)) std::_Exit(kSetupFailed);
        int handle = 0;
        if (!OpenDemo(&handle)) std::_Exit(kOpenFailed);
        if (Disposition(SIGPIPE) != reinterpret_cast<void*>(SIG_IGN)) std::_Exit(kWrongDisposition);
        for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGTSTP}) {
            void* handler = Disposition(signal);
            if (handler == reinterpret_cast<void*>(SIG_DFL) ||
                handler == reinterpret_cast<void*>(SIG_IGN))
                std::_Exit(kWrongDisposition);
        }
        std::exit(0);
    }
    const Ending ending = Watch(child, -1);
    ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
    EXPECT_EQ(WEXITSTATUS(ending.status), 0);
    const std::string text = test::ReadFile(log);
    EXPECT_NE(text.find("INFO - Now setting up signal handler for signals.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("WARNING - While setting handler for signal: 13 (Broken pipe)\n"
                        "    - Detected signal was already being handled\n"
                        "  Now returning control to previous handler at 0x1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("INFO - Enabled handler for signal: 15 (Terminated)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Enabled handler for signal: 13 "), std::string::npos) << text;
}

struct EndingCase {
    const char* name;
    int signal;
    int devices;
    // Closes them again before the signal: the registry is there, but empty.
    bool closeFirst;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

class SignalWatchEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(SignalWatchEnding, ClosesEveryDeviceLogsAndEndsByTheSignal) {
    const EndingCase& c = GetParam();
    test::TempDir dir;
    const std::string log = dir.File("dqx.log");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TakeSignalsByDefault();
        if (!LogTo(log)) std::_Exit(kSetupFailed);
        for (int i = 0; i < c.devices; ++i) {
            int handle = 0;
            if (!OpenDemo(&handle)) std::_Exit(kOpenFailed);
            if (c.closeFirst && DQX_Close(handle) != DQXE_SUCCESS) std::_Exit(kSetupFailed);
        }
        kill(getpid(), c.signal);
        AwaitSignalEnd();
    }
    const Ending ending = Watch(child, -1);
    ASSERT_TRUE(WIFSIGNALED(ending.status)) << ending.status;
    EXPECT_EQ(WTERMSIG(ending.status), c.signal);
    const std::string text = test::ReadFile(log);
    EXPECT_EQ(Occurrences(text, "FATAL - Caught signal: " + std::to_string(c.signal) +
                                    ", all devices have been closed\n"),
              1u)
        << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWatchEnding,
                         testing::Values(EndingCase{"Interrupt", SIGINT, 2, false},
                                         EndingCase{"Terminate", SIGTERM, 1, false},
                                         EndingCase{"HangUp", SIGHUP, 1, false},
                                         EndingCase{"NoneOpen", SIGTERM, 1, true}),
                         [](const testing::TestParamInfo<EndingCase>& info) {
                             return std::string(info.param.name);
                         });

// A terminal stop leaves the process alive once it is continued, so the
// child can look at what the first signal left behind.
TEST(SignalWatch, AfterTheFirstSignalEveryDispositionIsTheDefault) {
    test::TempDir dir;
    const std::string log = dir.File("dqx.log");
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(wake[1]);
        // Its own process group, so that a stop signal is not discarded as
        // one sent to an orphaned group.
        setpgid(0, 0);
        TakeSignalsByDefault();
        if (!LogTo(log)) std::_Exit(kSetupFailed);
        int first = 0, second = 0;
        if (!OpenDemo(&first) || !OpenDemo(&second)) std::_Exit(kOpenFailed);
        kill(getpid(), SIGTSTP);
        // The signal thread closed, logged and stopped the process.
        if (!AwaitWake(wake[0])) std::_Exit(kNoWakeUp);
        if (!IsClosed(first) || !IsClosed(second)) std::_Exit(kStillOpen);
        for (int signal : SignalWatch::Signals())
            if (Disposition(signal) != reinterpret_cast<void*>(SIG_DFL))
                std::_Exit(kWrongDisposition);
        // No handler any more: this one stops the process at once.
        kill(getpid(), SIGTSTP);
        if (!AwaitWake(wake[0])) std::_Exit(kNoWakeUp);
        std::exit(0);
    }
    close(wake[0]);
    const Ending ending = Watch(child, wake[1]);
    close(wake[1]);
    ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
    EXPECT_EQ(WEXITSTATUS(ending.status), 0);
    EXPECT_EQ(ending.stops, 2);
    const std::string text = test::ReadFile(log);
    EXPECT_EQ(Occurrences(text, "Caught signal: "), 1u) << text;
    EXPECT_NE(text.find("FATAL - Caught signal: 20, all devices have been closed\n"),
              std::string::npos)
        << text;
}

TEST(SignalWatch, TeardownJoinsEveryThreadAndGivesTheSignalsBack) {
    TakeSignalsByDefault();
    // A sanitizer's runtime may start a thread of its own along with the
    // first thread created: let it do so before counting.
    long first = 0;
    std::thread([&first] { first = syscall(SYS_gettid); }).join();
    ASSERT_TRUE(test::WaitFor([&] { return !Listed(first); }));
    const int before = CountThreads();
    ASSERT_GT(before, 0);
    test::TempDir dir;
    ASSERT_TRUE(LogTo(dir.File("dqx.log")));
    int handle = 0;
    ASSERT_TRUE(OpenDemo(&handle));
    EXPECT_NE(Disposition(SIGTERM), reinterpret_cast<void*>(SIG_DFL));
    EXPECT_GT(CountThreads(), before);

    SingletonRegistry::Instance().TearDown();

    // Every thread is joined; the last ones may still be leaving the list.
    EXPECT_TRUE(test::WaitFor([&] { return CountThreads() == before; }))
        << CountThreads() << " threads, " << before << " before";
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGTSTP, SIGPIPE})
        EXPECT_EQ(Disposition(signal), reinterpret_cast<void*>(SIG_DFL)) << signal;
    EXPECT_EQ(DQX_Close(handle), DQXE_UNKNOWN_ERROR);
}

// Teardown leaves a disposition the process set after the library's alone.
TEST(SignalWatch, TeardownKeepsAHandlerTheProcessSetLater) {
    TakeSignalsByDefault();
    int handle = 0;
    ASSERT_TRUE(OpenDemo(&handle));
    std::signal(SIGHUP, SIG_IGN);
    SingletonRegistry::Instance().TearDown();
    EXPECT_EQ(Disposition(SIGHUP), reinterpret_cast<void*>(SIG_IGN));
    EXPECT_EQ(Disposition(SIGTERM), reinterpret_cast<void*>(SIG_DFL));
}

}  // namespace
}  // namespace dqx
