// The host tick and the interval timers, through the exported calls. Waits
// are checked against the clock itself, not against fixed durations: a
// wait's deadline must lie between the moment it was called and the moment
// it returned, so a busy machine changes the counts but never the verdict.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "api/TevorakM.h"

namespace {

constexpr int64_t kPeriodUs = 10000;

int64_t NowUs(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

class IntervalTimers : public ::testing::Test {
protected:
    void TearDown() override {
        DQX_WriteLibraryConfigS(DQX_INTERVAL_CLOCK_TYPE, DQX_INTERVAL_CLOCK_TYPE_STEADY);
    }
};

TEST(HostTick, BothFormsReadTheMonotonicClockInMicroseconds) {
    const int64_t before = NowUs(CLOCK_MONOTONIC);
    const long long tick = DQX_GetHostTick();
    unsigned int upper = 0, lower = 0;
    DQX_GetHostTick32Bit(&upper, &lower);
    const int64_t after = NowUs(CLOCK_MONOTONIC);
    const int64_t split = (static_cast<int64_t>(upper) << 32) | lower;
    EXPECT_LE(before, tick);
    EXPECT_LE(tick, split);
    EXPECT_LE(split, after);
    DQX_GetHostTick32Bit(nullptr, &lower);  // nothing written, no crash
}

// Each wait's deadline is the previous one plus (missed + 1) periods, and it
// lies between the call and the return, on the clock the interval uses.
TEST_F(IntervalTimers, DeadlinesStayOnTheScheduleAndLateCallsCountWhatTheyMissed) {
    struct Case {
        int clockType;
        clockid_t clock;
    };
    const Case cases[] = {{DQX_INTERVAL_CLOCK_TYPE_STEADY, CLOCK_MONOTONIC},
                          {DQX_INTERVAL_CLOCK_TYPE_SYSTEM, CLOCK_REALTIME}};
    // Pauses before each wait, in microseconds: on time, late by parts of a
    // period, by whole periods and by more.
    const int pausesUs[] = {0, 0, 25000, 0, 20000, 3000, 0, 41000, 9000};
    for (const Case& c : cases) {
        ASSERT_EQ(DQX_WriteLibraryConfigS(DQX_INTERVAL_CLOCK_TYPE, c.clockType), DQXE_SUCCESS);
        const int64_t startBefore = NowUs(c.clock);
        ASSERT_EQ(DQX_StartInterval(7, static_cast<int>(kPeriodUs)), DQXE_SUCCESS);
        const int64_t startAfter = NowUs(c.clock);
        int64_t periods = 0;  // deadlines reached or skipped so far
        int totalMissed = 0;
        for (int pause : pausesUs) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
            const int64_t called = NowUs(c.clock);
            int missed = -1;
            ASSERT_EQ(DQX_WaitForNextInterval(7, &missed), DQXE_SUCCESS);
            const int64_t returned = NowUs(c.clock);
            ASSERT_GE(missed, 0);
            periods += missed + 1;
            totalMissed += missed;
            // The deadline lies in [startBefore, startAfter] + periods x period.
            EXPECT_LE(startBefore + periods * kPeriodUs, returned + 1)
                << "returned before its deadline; clock " << c.clockType;
            EXPECT_GE(startAfter + periods * kPeriodUs, called - 1)
                << "skipped a deadline that had not passed; clock " << c.clockType;
        }
        EXPECT_GT(totalMissed, 0) << "the late calls missed deadlines";
        EXPECT_EQ(DQX_CleanInterval(7), DQXE_SUCCESS);
    }
}

TEST_F(IntervalTimers, ZeroPeriodNegativePeriodUnknownIntervalsAndNulls) {
    int missed = -1;
    ASSERT_EQ(DQX_StartInterval(1, 0), DQXE_SUCCESS);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(DQX_WaitForNextInterval(1, &missed), DQXE_SUCCESS);
        ASSERT_EQ(missed, 0);
    }
    EXPECT_EQ(DQX_StartInterval(2, -1000), DQXE_INVALID_VALUE);
    EXPECT_EQ(DQX_WaitForNextInterval(2, &missed), DQXE_INTERVAL_HANDLE_NOT_FOUND);
    EXPECT_EQ(DQX_WaitForNextInterval(1, nullptr), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_CleanInterval(1), DQXE_SUCCESS);
    EXPECT_EQ(DQX_WaitForNextInterval(1, &missed), DQXE_INTERVAL_HANDLE_NOT_FOUND);
    EXPECT_EQ(DQX_CleanInterval(1), DQXE_INTERVAL_HANDLE_NOT_FOUND);
    EXPECT_EQ(DQX_CleanInterval(424242), DQXE_INTERVAL_HANDLE_NOT_FOUND);
}

TEST_F(IntervalTimers, RefusedClockTypeLeavesTheSettingAsItWas) {
    ASSERT_EQ(DQX_WriteLibraryConfigStringS(DQX_INTERVAL_CLOCK_TYPE, "SYSTEM"), DQXE_SUCCESS);
    EXPECT_EQ(DQX_WriteLibraryConfigS(DQX_INTERVAL_CLOCK_TYPE, 3), DQXE_INVALID_VALUE);
    double value = 0;
    ASSERT_EQ(DQX_ReadLibraryConfigS(DQX_INTERVAL_CLOCK_TYPE, &value), DQXE_SUCCESS);
    EXPECT_EQ(value, DQX_INTERVAL_CLOCK_TYPE_SYSTEM);
}

// Cleaning an interval wakes its waiter at once with the not-found code,
// long before the half-hour period would end.
TEST_F(IntervalTimers, CleaningWakesTheWaiter) {
    ASSERT_EQ(DQX_StartInterval(3, 2000000000), DQXE_SUCCESS);
    std::atomic<int> code{-1};
    std::thread waiter([&code] {
        int missed = 0;
        code.store(DQX_WaitForNextInterval(3, &missed));
    });
    for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(DQX_CleanInterval(3), DQXE_SUCCESS);
    waiter.join();
    EXPECT_EQ(code.load(), DQXE_INTERVAL_HANDLE_NOT_FOUND);
}

// One thread paces itself on its interval (and now and then restarts it)
// while another starts, restarts and cleans other intervals as fast as it can.
TEST_F(IntervalTimers, WaitingWhileOthersStartAndCleanIntervals) {
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread churn([&] {
        int round = 0;
        while (!done.load()) {
            const int id = 100 + round % 16;
            if (DQX_StartInterval(id, 1000 + round % 7) != DQXE_SUCCESS) ++failures;
            if (round % 3 == 0) {
                int missed = 0;
                if (DQX_WaitForNextInterval(id, &missed) != DQXE_SUCCESS) ++failures;
            }
            if (round % 2 == 0 && DQX_CleanInterval(id) != DQXE_SUCCESS) ++failures;
            ++round;
        }
        for (int id = 100; id < 116; ++id) DQX_CleanInterval(id);
    });
    ASSERT_EQ(DQX_StartInterval(50, 500), DQXE_SUCCESS);
    for (int i = 0; i < 400; ++i) {
        int missed = -1;
        ASSERT_EQ(DQX_WaitForNextInterval(50, &missed), DQXE_SUCCESS);
        ASSERT_GE(missed, 0);
        if (i % 50 == 49) {
            ASSERT_EQ(DQX_StartInterval(50, 500), DQXE_SUCCESS);
        }
    }
    done.store(true);
    churn.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(DQX_CleanInterval(50), DQXE_SUCCESS);
}

}  // namespace
