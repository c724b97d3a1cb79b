#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modbus/SmallVector.h"
#include "modbus/UserIntent.h"

namespace dqx {
namespace {

using Bytes = SmallVector<uint8_t, 16>;

std::vector<uint8_t> Contents(const Bytes& bytes) {
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// An operation receives each reply into the same block: a short reply after a
// long one must find zeros, never the tail of the earlier reply.
TEST(SmallVector, AssignAfterLargerContentsShowsOnlyTheNewValue) {
    for (size_t first : {12u, 40u}) {  // inside the inline room, then on the heap
        Bytes bytes;
        bytes.assign(first, 0xAA);
        bytes.assign(6, 0);
        EXPECT_EQ(Contents(bytes), std::vector<uint8_t>(6, 0)) << first;
        bytes.assign(first + 4, 0);
        EXPECT_EQ(Contents(bytes), std::vector<uint8_t>(first + 4, 0)) << first;
    }
}

TEST(SmallVector, GrowingOutOfTheInlineRoomKeepsTheValues) {
    Bytes bytes;
    std::vector<uint8_t> expected;
    for (int i = 0; i < 100; ++i) {
        bytes.push_back(static_cast<uint8_t>(i));
        expected.push_back(static_cast<uint8_t>(i));
        ASSERT_EQ(Contents(bytes), expected) << i;
    }
    const uint8_t source[3] = {7, 8, 9};
    bytes.assign(source, source + 3);
    EXPECT_EQ(Contents(bytes), (std::vector<uint8_t>{7, 8, 9}));
}

TEST(SmallVector, PushingAnElementOfItsOwnWhileGrowingCopiesItsValue) {
    SmallVector<int, 2> values;
    values.push_back(5);
    values.push_back(6);
    values.push_back(values[0]);  // the storage moves to the heap during this call
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2], 5);
}

// A copy owns its values: changing the original afterwards leaves it alone,
// inline or on the heap.
TEST(SmallVector, CopiesAreIndependent) {
    for (size_t n : {4u, 30u}) {
        Bytes original(n, 1);
        Bytes copy = original;
        original.assign(n, 2);
        EXPECT_EQ(Contents(copy), std::vector<uint8_t>(n, 1)) << n;
        Bytes moved = std::move(copy);
        EXPECT_EQ(Contents(moved), std::vector<uint8_t>(n, 1)) << n;
    }
}

// The kept blocks of a request hold the bytes of its frames: each is zeroed
// and none overlaps another, whether it came from the request's own room or
// from the heap.
TEST(UserIntentKeptBuffers, BlocksAreZeroedAndApart) {
    UserIntent intent;
    const int sizes[] = {2, 0, 30, 4, 27, 1, 100, 2};
    std::vector<uint8_t*> blocks;
    for (int size : sizes) {
        uint8_t* block = intent.KeepBuffer(size);
        for (int i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << size;
        blocks.push_back(block);
    }
    for (size_t b = 0; b < blocks.size(); ++b) {
        for (int i = 0; i < (sizes[b] > 0 ? sizes[b] : 1); ++i)
            blocks[b][i] = static_cast<uint8_t>(b + 1);
    }
    for (size_t b = 0; b < blocks.size(); ++b) {
        for (int i = 0; i < (sizes[b] > 0 ? sizes[b] : 1); ++i)
            ASSERT_EQ(blocks[b][i], b + 1) << "block " << b << " byte " << i;
    }
}

}  // namespace
}  // namespace dqx
