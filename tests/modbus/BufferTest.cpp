/*
 * Checks the two buffer types over small local byte arrays: each test moves the position with
 * typed reads, writes, takes and SetPosition, then compares the values read back and the error
 * code that Raised reports for a refused call. The StandardBuffer cases cover bounds, sub-buffers
 * that share memory and copies that own theirs. The TransitionBuffer cases cover byte reversal on
 * read or on write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "api/TevorakM.h"
#include "modbus/StandardBuffer.h"
#include "modbus/TransitionBuffer.h"
#include "support/Raised.h"

namespace dqx {
namespace {

using test::Raised;

// Writes of 2, 1 and 4 bytes leave the position at 7 of 8, so the next 2-byte write no longer fits
// and is refused.
TEST(StandardBuffer, ReadsAndWritesInHostOrderWithinBounds) {
    uint8_t bytes[8] = {0};
    StandardBuffer buffer(bytes, 8);
    buffer.WriteUInt16(0x1234);
    buffer.WriteUInt8(0xAB);
    buffer.WriteUInt32(0xDEADBEEF);
    EXPECT_EQ(buffer.GetPosition(), 7);
    EXPECT_EQ(buffer.GetRemaining(), 1);
    EXPECT_EQ(Raised([&] { buffer.WriteUInt16(1); }), DQXE_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(buffer.GetPosition(), 7);  // a refused write moves nothing

    // Rewinding to 0 reads the three values back in the order written; after those 7 bytes only 1
    // remains, so the last 2-byte read is refused.
    buffer.SetPosition(0);
    EXPECT_EQ(buffer.ReadUInt16(), 0x1234);
    EXPECT_EQ(buffer.ReadUInt8(), 0xAB);
    EXPECT_EQ(buffer.ReadUInt32(), 0xDEADBEEFu);
    EXPECT_EQ(Raised([&] { buffer.ReadUInt16(); }), DQXE_INDEX_OUT_OF_RANGE);
}

TEST(StandardBuffer, PositionAndRangeRules) {
    uint8_t bytes[4] = {1, 2, 3, 4};
    StandardBuffer buffer(bytes, 4);
    // On a 4-byte buffer SetPosition accepts 0 to 3 and refuses 4, the end itself, as well as -1.
    EXPECT_EQ(Raised([&] { buffer.SetPosition(0); }), 0);
    EXPECT_EQ(Raised([&] { buffer.SetPosition(3); }), 0);
    EXPECT_EQ(Raised([&] { buffer.SetPosition(4); }), DQXE_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(Raised([&] { buffer.SetPosition(-1); }), DQXE_INDEX_OUT_OF_RANGE);
    buffer.SetPosition(1);
    // From position 1 only 3 bytes remain, too few for a 4-byte read.
    EXPECT_EQ(Raised([&] { buffer.ReadInt32(); }), DQXE_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(Raised([&] { buffer.TakeBytes(-1); }), DQXE_INDEX_OUT_OF_RANGE);
    // Advance is unchecked, but what follows is checked.
    buffer.Advance(1000);
    EXPECT_EQ(Raised([&] { buffer.ReadUInt8(); }), DQXE_INDEX_OUT_OF_RANGE);
    // With the position far past the end, even a take of zero bytes is refused.
    EXPECT_EQ(Raised([&] { buffer.TakeBytes(0); }), DQXE_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(Raised([] {
                  uint8_t b[1];
                  StandardBuffer bad(b, -1);
              }),
              DQXE_INVALID_LENGTH);
}

// After TakeBytes(1) the 3-byte sub-buffer starts at bytes + 1 and the position moves to 4; the
// copy compares equal to the sub-buffer until a shared byte changes.
TEST(StandardBuffer, SubBuffersCopiesAndComparison) {
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    StandardBuffer buffer(bytes, 6);
    buffer.TakeBytes(1);
    std::unique_ptr<Buffer> sub = buffer.TakeSubBuffer(3);
    EXPECT_EQ(sub->GetSize(), 3);
    EXPECT_EQ(sub->GetData(), bytes + 1);  // shares the memory
    EXPECT_EQ(buffer.GetPosition(), 4);
    std::unique_ptr<Buffer> copy = buffer.CopyRange(1, 4);
    EXPECT_NE(copy->GetData(), bytes + 1);
    EXPECT_EQ(copy->Compare(*sub), 0);
    bytes[2] = 9;  // the copy owns its bytes
    EXPECT_NE(copy->Compare(*sub), 0);
    EXPECT_EQ(copy->Compare(buffer), -1);
    EXPECT_EQ(Raised([&] { buffer.CopyRange(2, 7); }), DQXE_INDEX_OUT_OF_RANGE);
    // At position 4 of 6 only 2 bytes remain, so a 3-byte sub-buffer is refused.
    EXPECT_EQ(Raised([&] { buffer.TakeSubBuffer(3); }), DQXE_INDEX_OUT_OF_RANGE);
}

// The array holds 0x1234 most significant byte first; kReverseOnRead turns it into 0x1234 while
// the array keeps its order.
TEST(TransitionBuffer, ReversesMultiByteValues) {
    uint8_t big[2] = {0x12, 0x34};
    TransitionBuffer reader(big, 2, TransitionBuffer::kReverseOnRead);
    EXPECT_EQ(reader.ReadUInt16(), 0x1234);
    EXPECT_EQ(big[0], 0x12);  // typed reads reverse a copy

    uint8_t out[6] = {0};
    TransitionBuffer writer(out, 6, TransitionBuffer::kReverseOnWrite);
    writer.WriteUInt16(0x1234);
    writer.WriteUInt32(0x01020304);
    // kReverseOnWrite stores each value most significant byte first, one value after another.
    const uint8_t expected[6] = {0x12, 0x34, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(0, std::memcmp(out, expected, 6));

    uint8_t take[3] = {1, 2, 3};
    TransitionBuffer taker(take, 3, TransitionBuffer::kReverseOnRead);
    uint8_t* p = taker.TakeBytes(3);
    EXPECT_EQ(p[0], 3);  // TakeBytes reverses in place
    // All 3 bytes are taken, so the position stands at the end and a further zero-byte take is
    // refused.
    EXPECT_EQ(Raised([&] { taker.TakeBytes(0); }), DQXE_INDEX_OUT_OF_RANGE);

    uint8_t plain[2] = {0x12, 0x34};
    TransitionBuffer none(plain, 2, TransitionBuffer::kNoReorder);
    // Without reordering the bytes are read as stored, giving 0x3412; this expectation holds on a
    // little-endian host.
    EXPECT_EQ(none.ReadUInt16(), 0x3412);
}

TEST(TransitionBuffer, BoundsAndSizes) {
    uint8_t bytes[4] = {0};
    // A zero length is refused at construction, whatever the mode argument.
    EXPECT_EQ(Raised([&] { TransitionBuffer empty(bytes, 0, 1); }), DQXE_INVALID_LENGTH);
    TransitionBuffer buffer(bytes, 4, TransitionBuffer::kReverseOnRead);
    EXPECT_EQ(Raised([&] { buffer.SetPosition(4); }), DQXE_INDEX_OUT_OF_RANGE);
    buffer.SetPosition(2);
    EXPECT_EQ(Raised([&] { buffer.ReadUInt32(); }), DQXE_INDEX_OUT_OF_RANGE);
    // The last 2 bytes become a sub-buffer that keeps the parent's mode; the static_cast relies on
    // TakeSubBuffer returning a TransitionBuffer here. The position then stands at 4, the end, so
    // even a 1-byte read is refused.
    std::unique_ptr<Buffer> sub = buffer.TakeSubBuffer(2);
    EXPECT_EQ(static_cast<TransitionBuffer*>(sub.get())->GetMode(),
              TransitionBuffer::kReverseOnRead);
    EXPECT_EQ(Raised([&] { buffer.ReadUInt8(); }), DQXE_INDEX_OUT_OF_RANGE);
}

}  // namespace
}  // namespace dqx
