#include "stream/CommandResponseWatchdog.h"

#include <gtest/gtest.h>

#include <vector>

#include "stream/StreamPacer.h"

namespace dqx {
namespace {

TEST(CommandResponseWatchdog, RequestsSplitIntoFramesOfAtMost125Samples) {
    EXPECT_EQ(CommandResponseWatchdog::FrameSizes(300), (std::vector<int>{125, 125, 50}));
    EXPECT_EQ(CommandResponseWatchdog::FrameSizes(125), (std::vector<int>{125}));
    EXPECT_EQ(CommandResponseWatchdog::FrameSizes(242), (std::vector<int>{125, 117}));
    EXPECT_TRUE(CommandResponseWatchdog::FrameSizes(0).empty());
}

TEST(CommandResponseWatchdog, IterationsAskForWholeScansAndNoMoreThanABurstNeeds) {
    // A burst of 10 scans over 2 channels, 8 samples a request: 8, 8, then 4.
    int64_t left = 10;
    std::vector<int> asked;
    while (left > 0) {
        const int samples = CommandResponseWatchdog::SamplesPerIteration(8, 2, left);
        asked.push_back(samples);
        left -= samples / 2;
    }
    EXPECT_EQ(asked, (std::vector<int>{8, 8, 4}));
    // Continuous: as much as a request holds, cut to whole scans.
    EXPECT_EQ(CommandResponseWatchdog::SamplesPerIteration(242, 3, 0), 240);
    EXPECT_EQ(CommandResponseWatchdog::SamplesPerIteration(242, 1, 0), 242);
}

TEST(StreamPacer, WaitsForThePartOfAnIterationTheDeviceStillNeeds) {
    // 10 ms and 100 samples an iteration, 2 channels, sleep factor 1.
    struct Case {
        int backlog;
        int elapsedUs;
        int waitMs;
    };
    const Case cases[] = {
        {100, 0, 0},                  // a whole iteration is waiting: no wait
        {0, 10000, 0},                // the iteration's time has passed
        {0, 0, 9},                    // (100 - 0 - 2) / 100 of 10 ms
        {0, 500, 9},                  // under a millisecond counts as none
        {50, 0, 4},                   // (100 - 50 - 2) / 100 of 10 ms
        {0, 5000, 5},                 // half the time is left: at most half
        {0, 8000, 2},  {0, 9000, 0},  // 1 ms: too short to sleep
        {97, 0, 0},                   // one sample short of a scan: nothing worth waiting for
        {90, 0, 0},                   // 0.8 ms
    };
    for (const Case& c : cases) {
        StreamPacer pacer("device", 10, 100, 2, 1.0);
        const auto start = StreamPacer::Clock::now();
        pacer.Start(start);
        pacer.SetBacklog(c.backlog);
        EXPECT_EQ(pacer.WaitMs(start + std::chrono::microseconds(c.elapsedUs)), c.waitMs)
            << c.backlog << " " << c.elapsedUs;
    }
}

TEST(StreamPacer, ASleepMovesTheReferenceAhead) {
    StreamPacer pacer("device", 10, 100, 2, 1.0);
    const auto start = StreamPacer::Clock::now();
    pacer.Start(start);
    EXPECT_EQ(pacer.WaitMs(start), 9);
    // The next call is measured from 9 ms after the first: at that moment no
    // time has passed.
    EXPECT_EQ(pacer.WaitMs(start + std::chrono::milliseconds(9)), 9);
    // An iteration's time after the reference: no wait.
    EXPECT_EQ(pacer.WaitMs(start + std::chrono::milliseconds(40)), 0);
}

}  // namespace
}  // namespace dqx
