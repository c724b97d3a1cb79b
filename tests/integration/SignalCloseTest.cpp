// A terminating signal that lands while the program is busy allocating: the
// library closes its devices on its signal thread, logs that, and the program
// still ends by the signal. The kernel closes a dead process's sockets in any
// case, so what proves the closing is the library's own log line, written out
// before the signal is sent again, and, for a streaming device, the stream
// stop the simulator saw. Each child is forked while this process has no
// threads: this process never calls the library.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "support/ChildProcess.h"
#include "support/ControlClient.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

#if defined(__SANITIZE_THREAD__)
#define DQX_TEST_TSAN 1
#endif

namespace {
// Set in forked children of a process using the library: the parent's
// threads, absent there, are what still held the parent's memory, so a leak
// check at their exit would only list those.
volatile int g_leakCheckOff = 0;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off() {
    return g_leakCheckOff;
}
#endif

namespace dqx {
namespace {

using Clock = std::chrono::steady_clock;

// Child exit codes.
constexpr int kSetupFailed = 2;
constexpr int kOpenFailed = 3;
constexpr int kStreamFailed = 4;
constexpr int kSignalDidNotEnd = 5;

const char* const kClosedLine = "FATAL - Caught signal: 15, all devices have been closed\n";

volatile char g_sink;

// Allocates and frees blocks of many sizes until the signal ends the process,
// so that the signal usually lands inside the allocator.
[[noreturn]] void AllocateUntilEnded() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::vector<std::unique_ptr<char[]>> blocks(64);
    size_t turn = 0;
    while (Clock::now() < deadline) {
        for (int i = 0; i < 1000; ++i, ++turn) {
            std::unique_ptr<char[]>& block = blocks[turn % blocks.size()];
            const size_t size = 16 + (turn * 37) % 4096;
            block.reset(new char[size]);
            block[size - 1] = static_cast<char>(turn);
            g_sink = block[size - 1];
        }
        std::string text(100 + turn % 1000, 'x');
        g_sink = text.back();
    }
    std::_Exit(kSignalDidNotEnd);
}

constexpr int kScansPerRead = 50;
const std::vector<int> kChannels = {0, 2};

// Logs to log, opens the simulated K5 and, when asked, streams two channels
// from it; 0, or the exit code that says what failed.
int OpenSimulatedK5(const std::string& address, const std::string& streamPort,
                    const std::string& log, bool stream, int* handle) {
    if (DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_MODE, DQX_DEBUG_LOG_MODE_CONTINUOUS) != 0 ||
        DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_LEVEL, DQX_INFO) != 0 ||
        DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_FILE, log.c_str()) != 0 ||
        DQX_WriteLibraryConfigS("DQX_STREAM_PORT", std::stoi(streamPort)) != 0)
        return kSetupFailed;
    if (DQX_OpenS("K5", "TCP", address.c_str(), handle) != 0) return kOpenFailed;
    double rate = 1000;
    if (stream && DQX_eStreamStart(*handle, kScansPerRead, static_cast<int>(kChannels.size()),
                                   kChannels.data(), &rate) != 0)
        return kStreamFailed;
    return 0;
}

// The child: opens the simulated K5 (and streams from it when asked), tells
// the parent through ready and allocates until the signal ends it.
[[noreturn]] void RunChild(const std::string& address, const std::string& streamPort,
                           const std::string& log, int ready, bool stream) {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &terminate, nullptr);
    std::signal(SIGTERM, SIG_DFL);
    int handle = 0;
    if (const int failed = OpenSimulatedK5(address, streamPort, log, stream, &handle))
        std::_Exit(failed);
    if (write(ready, "r", 1) != 1) std::_Exit(kSetupFailed);
    AllocateUntilEnded();
}

bool AwaitReady(int fd) {
    pollfd entry{fd, POLLIN, 0};
    char byte;
    return poll(&entry, 1, 20000) == 1 && read(fd, &byte, 1) == 1;
}

struct ChildRun {
    bool started = false;
    int status = -1;
    std::string log;
};

// One child from fork to end, sent SIGTERM once it is allocating.
ChildRun SignalOneChild(const std::string& address, const std::string& streamPort,
                        const std::string& log, bool stream) {
    ChildRun run;
    int ready[2];
    if (pipe(ready) != 0) return run;
    const pid_t child = fork();
    if (child < 0) {
        close(ready[0]);
        close(ready[1]);
        return run;
    }
    if (child == 0) {
        close(ready[0]);
        RunChild(address, streamPort, log, ready[1], stream);
    }
    close(ready[1]);
    run.started = AwaitReady(ready[0]);
    close(ready[0]);
    kill(child, SIGTERM);
    run.status = test::WaitForChild(child, 30000);
    run.log = test::ReadFile(log);
    return run;
}

std::string Describe(int index, const ChildRun& run) {
    return "run " + std::to_string(index) + ": started " + std::to_string(run.started) +
           ", status " + std::to_string(run.status) + ", log:\n" + run.log + "\n";
}

bool EndedBySigterm(const ChildRun& run) {
    return run.status != -1 && WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM;
}

// The library closed the device before the process ended: its line is in the
// log and the simulator saw the one stream stop.
void ExpectStreamClosedByTheLibrary(simtest::SimProcess& sim, const std::string& log,
                                    const std::string& line) {
    EXPECT_NE(log.find(line), std::string::npos) << log;
    simtest::ControlClient control;
    ASSERT_TRUE(control.Connect(sim.Port(-1, "control")));
    std::map<std::string, uint64_t> stats = control.Stats();
    EXPECT_EQ(stats["stream_starts"], 1u);
    EXPECT_EQ(stats["stream_stops"], 1u);
}

// A simulated K5 in a process of its own, and a directory for the logs.
class SignalClose : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.StartLocalK5(&address, &streamPort)); }

    simtest::SimProcess sim;
    std::string address, streamPort;
    test::TempDir dir;
    const std::string log = dir.File("dqx.log");
};

TEST_F(SignalClose, SigtermWhileAllocatingClosesTheDeviceEveryRun) {
    constexpr int kRuns = 100;
    int failures = 0;
    std::string report;
    for (int index = 0; index < kRuns; ++index) {
        const ChildRun run = SignalOneChild(
            address, streamPort, dir.File("run" + std::to_string(index) + ".log"), false);
        const bool good = run.started && EndedBySigterm(run) &&
                          run.log.find("Registered - dev: 7") != std::string::npos &&
                          run.log.find(kClosedLine) != std::string::npos;
        if (!good && ++failures <= 3) report += Describe(index, run);
    }
    EXPECT_EQ(failures, 0) << report;
}

TEST_F(SignalClose, SigtermStopsTheStreamBeforeTheLinkGoes) {
    const ChildRun run = SignalOneChild(address, streamPort, dir.File("dqx.log"), true);
    ASSERT_TRUE(run.started) << Describe(0, run);
    EXPECT_TRUE(EndedBySigterm(run)) << Describe(0, run);
    ExpectStreamClosedByTheLibrary(sim, run.log, kClosedLine);
}

constexpr int kSerialNumber = 60028;

// What a forked child of a process using the library does before it ends.
enum class ChildEnd { Exit, QuickExit, ReadOwnDevice, CloseAll, Sigterm };

// A forked child may use the library afresh but must leave what it inherited
// alone: its exit, its DQX_CloseAll and its signals never reach the parent's
// devices, sockets or signal thread. Returns "" or what went wrong.
std::string RunForkedChild(ChildEnd end, int parentHandle, const std::string& address) {
    int ready[2];
    if (pipe(ready) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        close(ready[0]);
        g_leakCheckOff = 1;
        switch (end) {
            case ChildEnd::Exit:
                std::exit(0);
            case ChildEnd::QuickExit:
                _exit(0);
            case ChildEnd::ReadOwnDevice: {
                double value = 0;
                // The parent's handle is not the child's.
                if (DQX_eReadAddress(parentHandle, kSerialNumber, DQX_UINT32, &value) == 0)
                    std::exit(10);
                int own = 0;
                if (DQX_OpenS("K5", "TCP", address.c_str(), &own) != 0) std::exit(11);
                if (DQX_eReadAddress(own, kSerialNumber, DQX_UINT32, &value) != 0) std::exit(12);
                std::exit(0);
            }
            case ChildEnd::CloseAll:
                std::exit(DQX_CloseAll() == 0 ? 0 : 13);
            case ChildEnd::Sigterm:
                (void)!write(ready[1], "r", 1);
                for (;;) pause();
        }
        _exit(14);
    }
    close(ready[1]);
    if (end == ChildEnd::Sigterm) {
        if (!AwaitReady(ready[0])) return "the child did not get ready";
        kill(child, SIGTERM);
    }
    close(ready[0]);
    const int status = test::WaitForChild(child, 15000);
    if (status == -1) return "the child did not end";
    if (end == ChildEnd::Sigterm)
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? ""
                                                                  : "the child outlived SIGTERM";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status);
    return "";
}

// The process that uses the library: streams and reads while children fork,
// then reports through report and waits for its own SIGTERM.
[[noreturn]] void RunForkingParent(const std::string& address, const std::string& streamPort,
                                   const std::string& log, int report) {
    std::signal(SIGTERM, SIG_DFL);
    int handle = 0;
    if (const int failed = OpenSimulatedK5(address, streamPort, log, true, &handle)) {
        const std::string what = "setting up failed with " + std::to_string(failed);
        (void)!write(report, what.data(), what.size());
        std::_Exit(failed);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> readErrors{0}, skipped{0}, reads{0};
    std::thread reader([&] {
        std::vector<double> data(kChannels.size() * kScansPerRead);
        while (!stop.load()) {
            int deviceBacklog = 0, libraryBacklog = 0;
            if (DQX_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog) != 0) {
                readErrors.fetch_add(1);
                continue;
            }
            reads.fetch_add(1);
            for (double value : data) skipped.fetch_add(value == DQX_DUMMY_VALUE);
        }
    });

    std::string problems;
    const ChildEnd ends[] = {ChildEnd::Exit, ChildEnd::QuickExit, ChildEnd::ReadOwnDevice,
                             ChildEnd::CloseAll, ChildEnd::Sigterm};
    for (int round = 0; round < 3; ++round) {
        for (ChildEnd end : ends) {
            const std::string problem = RunForkedChild(end, handle, address);
            if (!problem.empty())
                problems +=
                    "child " + std::to_string(static_cast<int>(end)) + ": " + problem + "; ";
            double value = 0;
            const int code = DQX_eReadAddress(handle, kSerialNumber, DQX_UINT32, &value);
            if (code != 0)
                problems += "the parent's read failed with " + std::to_string(code) +
                            " after child " + std::to_string(static_cast<int>(end)) + "; ";
        }
    }
    // A few more reads after the last child, so that a stream it broke shows.
    const int readsBefore = reads.load();
    for (int waited = 0; waited < 5000 && reads.load() < readsBefore + 5; waited += 10)
        usleep(10000);
    stop.store(true);
    reader.join();
    if (readErrors.load() != 0)
        problems += std::to_string(readErrors.load()) + " stream reads failed; ";
    if (skipped.load() != 0) problems += std::to_string(skipped.load()) + " values skipped; ";
    if (reads.load() < readsBefore + 5) problems += "the stream stopped; ";
    if (problems.empty()) problems = "ok";
    (void)!write(report, problems.data(), problems.size());
    close(report);
    for (int waited = 0; waited < 20000; waited += 10) usleep(10000);
    std::_Exit(kSignalDidNotEnd);
}

// Children of a streaming process end in every way a child can; the parent
// loses nothing and still closes its devices on its own SIGTERM.
TEST_F(SignalClose, ForkedChildrenLeaveTheParentsDevicesAlone) {
#if defined(DQX_TEST_TSAN)
    GTEST_SKIP() << "the thread checker ends children of threaded processes that start threads";
#endif
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        close(report[0]);
        RunForkingParent(address, streamPort, log, report[1]);
    }
    close(report[1]);
    std::string text;
    pollfd entry{report[0], POLLIN, 0};
    char buffer[512];
    while (poll(&entry, 1, 120000) == 1) {
        const ssize_t got = read(report[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(report[0]);
    EXPECT_EQ(text, "ok");
    kill(parent, SIGTERM);
    const int status = test::WaitForChild(parent, 30000);
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    ExpectStreamClosedByTheLibrary(sim, test::ReadFile(log), kClosedLine);
}

// A genuine fault in a thread of the program (not a signal sent from
// outside): the faulting thread waits in the handler while the devices are
// closed, then the process ends by the fault.
TEST_F(SignalClose, ACrashInAThreadClosesTheDevicesFirst) {
#if defined(__SANITIZE_ADDRESS__) || defined(DQX_TEST_TSAN)
    GTEST_SKIP() << "the sanitizers handle the fault themselves";
#endif
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        int handle = 0;
        if (const int failed = OpenSimulatedK5(address, streamPort, log, true, &handle))
            std::_Exit(failed);
        std::thread crash([] {
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        });
        crash.join();
        std::_Exit(kSignalDidNotEnd);
    }
    const int status = test::WaitForChild(child, 30000);
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    ExpectStreamClosedByTheLibrary(sim, test::ReadFile(log),
                                   "FATAL - Caught signal: 11, all devices have been closed\n");
}

}  // namespace
}  // namespace dqx
