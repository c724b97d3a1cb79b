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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "support/ChildProcess.h"
#include "support/ControlClient.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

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

// The child: opens the simulated K5 (and streams from it when asked), tells
// the parent through ready and allocates until the signal ends it.
[[noreturn]] void RunChild(const std::string& address, const std::string& streamPort,
                           const std::string& log, int ready, bool stream) {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &terminate, nullptr);
    std::signal(SIGTERM, SIG_DFL);
    if (DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_MODE, DQX_DEBUG_LOG_MODE_CONTINUOUS) != 0 ||
        DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_LEVEL, DQX_INFO) != 0 ||
        DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_FILE, log.c_str()) != 0 ||
        DQX_WriteLibraryConfigS("DQX_STREAM_PORT", std::stoi(streamPort)) != 0)
        std::_Exit(kSetupFailed);
    int handle = 0;
    if (DQX_OpenS("K5", "TCP", address.c_str(), &handle) != 0) std::_Exit(kOpenFailed);
    if (stream) {
        const std::vector<int> channels = {0, 2};
        double rate = 1000;
        if (DQX_eStreamStart(handle, 50, 2, channels.data(), &rate) != 0) std::_Exit(kStreamFailed);
    }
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

TEST(SignalClose, SigtermWhileAllocatingClosesTheDeviceEveryRun) {
    simtest::SimProcess sim;
    std::string address, streamPort;
    ASSERT_TRUE(sim.StartLocalK5(&address, &streamPort));
    test::TempDir dir;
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

TEST(SignalClose, SigtermStopsTheStreamBeforeTheLinkGoes) {
    simtest::SimProcess sim;
    std::string address, streamPort;
    ASSERT_TRUE(sim.StartLocalK5(&address, &streamPort));
    test::TempDir dir;
    const ChildRun run = SignalOneChild(address, streamPort, dir.File("dqx.log"), true);
    ASSERT_TRUE(run.started) << Describe(0, run);
    EXPECT_TRUE(EndedBySigterm(run)) << Describe(0, run);
    EXPECT_NE(run.log.find(kClosedLine), std::string::npos) << run.log;
    simtest::ControlClient control;
    ASSERT_TRUE(control.Connect(sim.Port(-1, "control")));
    std::map<std::string, uint64_t> stats = control.Stats();
    EXPECT_EQ(stats["stream_starts"], 1u);
    EXPECT_EQ(stats["stream_stops"], 1u);
}

}  // namespace
}  // namespace dqx
