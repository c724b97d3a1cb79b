// The numbers a stream is sized and timed by, as tables.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "stream/AutoResponseWatchdog.h"
#include "stream/StreamInNanny.h"
#include "stream/StreamStarter.h"

namespace dqx {
namespace {

TEST(StreamSizing, ByteQueueHoldsTwentySecondsAndAlwaysTwoPackets) {
    struct Case {
        double rate;
        int channels;
        int scansPerRead;
        int64_t expected;  // 0: only the two-packet floor matters
    };
    const Case cases[] = {
        {1000, 2, 1000, 80257},  // the formula: 16 x 11 + 20 x 1001 x 2 x 2, plus one
        {1, 1, 100, 0},          // one 216-byte packet is more than 20 s of data
        {1, 4, 100, 0},
    };
    for (const Case& c : cases) {
        const int samplesPerPacket = std::min(c.scansPerRead * c.channels, 512);
        const int packet = 16 + 2 * samplesPerPacket;
        const int64_t capacity =
            AutoResponseWatchdog::ByteQueueCapacity(c.rate, c.channels, 2, packet);
        if (c.expected != 0) {
            EXPECT_EQ(capacity, c.expected) << c.rate;
        }
        // One place stays free: the queue must take two whole packets.
        EXPECT_GE(capacity - 1, 2 * packet) << c.rate << " " << c.channels;
    }
}

TEST(StreamSizing, ReceiveTimeoutOfTheCalculatedMode) {
    EXPECT_EQ(AutoResponseWatchdog::CalculatedTimeoutMs(10), 2000);
    EXPECT_EQ(AutoResponseWatchdog::CalculatedTimeoutMs(2000), 51000);
}

TEST(StreamSizing, BlockingReadTimeout) {
    struct Case {
        int scansPerRead;
        int extra;  // beyond the medium's send/receive time-out
    };
    // 1000 scans/s and 2 channels.
    const Case cases[] = {{1000, 52000}, {45, 5500}, {40, 15000}};
    for (const Case& c : cases)
        EXPECT_EQ(StreamInNanny::ReadTimeoutMs(1000, 2, c.scansPerRead, 3000), 3000 + c.extra)
            << c.scansPerRead;
    // Waits beyond an int of milliseconds are no limit at all, never a wrapped number.
    EXPECT_EQ(StreamInNanny::ReadTimeoutMs(0.01, 1, 1000000, 3000), INT_MAX);
}

TEST(StreamSizing, OnlyRatesThatFitAreUsable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double rate;
        bool usable;
    };
    const Case cases[] = {{0, false},     {-1, false},  {nan, false}, {inf, false},
                          {1e-30, false}, {1000, true}, {0.01, true}, {100000, true}};
    for (const Case& c : cases)
        EXPECT_EQ(StreamStarter::UsableScanRate(c.rate, 2, 512), c.usable) << c.rate;
}

TEST(StreamSizing, InChannelsAndStreamOutEntries) {
    const struct {
        int address;
        bool in;
    } cases[] = {{0, true},     {4799, true}, {4800, false}, {4894, false}, {4895, true},
                 {4896, false}, {4897, true}, {4898, true},  {4899, true},  {61810, true}};
    for (const auto& c : cases) EXPECT_EQ(StreamStarter::IsInChannel(c.address), c.in) << c.address;
}

}  // namespace
}  // namespace dqx
