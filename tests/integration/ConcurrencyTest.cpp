// Many threads on one device while a stream runs on a second and a third is
// opened and closed over and over: every value read back is the one its own
// thread wrote, and every stream sample is the simulator's ramp. Against
// dqx-sim on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "support/MixedRequests.h"
#include "support/SimHarness.h"

namespace dqx {
namespace {

using simtest::SimHarness;

constexpr int kThreads = 8;

// Requests per thread: DQX_CONCURRENCY_REQUESTS, else 10 000, fewer under the
// thread checker, which slows every request many times over, and in the
// unoptimised address-checked build, where 10 000 took most of the test's
// time limit on an idle machine and more than all of it on a busy one.
int RequestsPerThread() {
    if (const char* text = std::getenv("DQX_CONCURRENCY_REQUESTS")) return std::atoi(text);
#if defined(__SANITIZE_THREAD__)
    return 600;
#elif defined(__SANITIZE_ADDRESS__)
    return 3000;
#else
    return 10000;
#endif
}

std::string Address(const SimHarness& sim, int device) {
    return "127.0.0.1:" + std::to_string(sim.ModbusPort(device));
}

TEST(Concurrency, RequestsStreamAndOpensSideBySide) {
    ASSERT_EQ(DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS), DQXE_SUCCESS);
    SimHarness sim({SimHarness::LocalDevice(7, 470020001), SimHarness::LocalDevice(7, 470020002),
                    SimHarness::LocalDevice(7, 470020003)});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    int polled = 0, streamed = 0;
    ASSERT_EQ(DQX_OpenS("K5", "TCP", Address(sim, 0).c_str(), &polled), DQXE_SUCCESS);
    DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", 1);
    DQX_WriteLibraryConfigS("DQX_STREAM_PORT", sim.StreamPort(1));
    ASSERT_EQ(DQX_OpenS("K5", "TCP", Address(sim, 1).c_str(), &streamed), DQXE_SUCCESS);
    const std::vector<int> list = {0, 2};
    double rate = 2000;
    ASSERT_EQ(DQX_eStreamStart(streamed, 200, 2, list.data(), &rate), DQXE_SUCCESS);

    std::atomic<bool> done{false};
    std::atomic<int> streamWrong{0}, streamReads{0}, openFailures{0}, opens{0};
    std::thread stream([&] {
        std::vector<double> data(400);
        int64_t scan = 0;
        while (!done.load()) {
            int device = 0, library = 0;
            if (DQX_eStreamRead(streamed, data.data(), &device, &library) != 0) {
                ++streamWrong;
                return;
            }
            streamWrong += test::RampMismatches(list, data.data(), scan, 200);
            scan += 200;
            ++streamReads;
        }
    });
    std::thread opener([&] {
        const std::string address = Address(sim, 2);
        while (!done.load()) {
            int handle = 0;
            if (DQX_OpenS("K5", "TCP", address.c_str(), &handle) != 0 || DQX_Close(handle) != 0)
                ++openFailures;
            ++opens;
        }
    });
    const int requests = RequestsPerThread();
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> pollers;
    for (int t = 0; t < kThreads; ++t)
        pollers.emplace_back(
            [&, t] { wrong[static_cast<size_t>(t)] = test::MixedRequests(polled, t, requests); });
    for (std::thread& poller : pollers) poller.join();
    done.store(true);
    opener.join();
    stream.join();
    DQX_eStreamStop(streamed);
    DQX_CloseAll();

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(streamWrong.load(), 0);
    EXPECT_GT(streamReads.load(), 0);
    EXPECT_EQ(openFailures.load(), 0);
    EXPECT_GT(opens.load(), 0);
}

}  // namespace
}  // namespace dqx
