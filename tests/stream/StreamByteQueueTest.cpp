// The byte queue between a stream's reading and converting threads: whole
// packets only, never one split at the end of its memory, nothing handed out
// beyond what is there, and every byte arriving in order across threads.
#include "stream/StreamByteQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace dqx {
namespace {

TEST(StreamByteQueue, HoldsTheWholePacketsTheCapacityRuleAllows) {
    struct Case {
        int64_t capacity;
        int packet;
        int64_t expected;
    };
    const Case cases[] = {
        {2 * 1040 + 1, 1040, 2 * 1040},                    // the smallest queue a stream gets
        {3 * 1040, 1040, 2 * 1040},                        // one byte always stays free
        {3 * 1040 + 1, 1040, 3 * 1040}, {10, 1040, 1040},  // never less than one packet
        {4000001, 18, 222222 * 18},
    };
    for (const Case& c : cases) {
        StreamByteQueue queue(c.capacity, c.packet);
        EXPECT_EQ(queue.CapacityBytes(), c.expected) << c.capacity << " / " << c.packet;
    }
}

TEST(StreamByteQueue, HandsOutNoMoreThanIsFreeOrQueued) {
    StreamByteQueue queue(3 * 10 + 1, 10);  // three packets of 10 bytes
    int64_t room = 0, available = 0;
    queue.WritePosition(1000, &room);
    EXPECT_EQ(room, 30);
    EXPECT_EQ(queue.Publish(40), 30);  // only what there is room for
    queue.WritePosition(1000, &room);
    EXPECT_EQ(room, 0);
    queue.ReadPosition(&available);
    EXPECT_EQ(available, 30);
    EXPECT_EQ(queue.Release(10), 10);
    // The free packet is at the start of the memory, the rest is queued up to its end.
    uint8_t* write = queue.WritePosition(1000, &room);
    const uint8_t* read = queue.ReadPosition(&available);
    EXPECT_EQ(room, 10);
    EXPECT_EQ(available, 20);
    EXPECT_EQ(read, write + 10);
    EXPECT_EQ(queue.Release(25), 20);  // only what is there
    EXPECT_EQ(queue.Release(1), 0);
    EXPECT_EQ(queue.BytesQueued(), 0);
}

// Packets written in runs of varying length and read one at a time come out
// whole and in order, across many wraps of the memory.
TEST(StreamByteQueue, PacketsStayWholeAndInOrderAcrossWraps) {
    constexpr int kPacket = 12;
    StreamByteQueue queue(5 * kPacket + 1, kPacket);
    uint32_t nextWritten = 0, nextRead = 0;
    for (int round = 0; round < 2000; ++round) {
        int64_t room = 0;
        uint8_t* at = queue.WritePosition((round % 4 + 1) * kPacket, &room);
        ASSERT_EQ(room % kPacket, 0);
        for (int64_t p = 0; p < room / kPacket; ++p, ++nextWritten)
            for (int b = 0; b < kPacket; b += 4) std::memcpy(at + p * kPacket + b, &nextWritten, 4);
        ASSERT_EQ(queue.Publish(room), room);
        for (int take = round % 3; take >= 0 && queue.BytesQueued() > 0; --take, ++nextRead) {
            int64_t available = 0;
            const uint8_t* packet = queue.ReadPosition(&available);
            ASSERT_GE(available, kPacket) << "a packet was split at the end of the memory";
            for (int b = 0; b < kPacket; b += 4) {
                uint32_t value = 0;
                std::memcpy(&value, packet + b, 4);
                ASSERT_EQ(value, nextRead);
            }
            ASSERT_EQ(queue.Release(kPacket), kPacket);
        }
    }
    EXPECT_GT(nextRead, 1000u);
}

// One writer thread and one reader thread, as in a stream: every packet
// arrives, in order and with its bytes (the sanitizers check the hand-over).
TEST(StreamByteQueue, OneWriterAndOneReaderLoseNothing) {
    constexpr int kPacket = 64;
    constexpr uint32_t kPackets = 200000;
    StreamByteQueue queue(4 * kPacket + 1, kPacket);
    std::thread writer([&] {
        for (uint32_t n = 0; n < kPackets;) {
            int64_t room = 0;
            uint8_t* at = queue.WritePosition(3 * kPacket, &room);
            if (room == 0) {
                std::this_thread::yield();
                continue;
            }
            const uint32_t first = n;
            for (int64_t p = 0; p < room / kPacket && n < kPackets; ++p, ++n)
                for (int b = 0; b < kPacket; b += 4) std::memcpy(at + p * kPacket + b, &n, 4);
            queue.Publish(static_cast<int64_t>(n - first) * kPacket);
        }
    });
    uint32_t wrong = 0;
    for (uint32_t n = 0; n < kPackets;) {
        int64_t available = 0;
        const uint8_t* packet = queue.ReadPosition(&available);
        if (available < kPacket) {
            std::this_thread::yield();
            continue;
        }
        for (int b = 0; b < kPacket; b += 4) {
            uint32_t value = 0;
            std::memcpy(&value, packet + b, 4);
            wrong += value != n;
        }
        queue.Release(kPacket);
        ++n;
    }
    writer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(queue.BytesQueued(), 0);
}

}  // namespace
}  // namespace dqx
