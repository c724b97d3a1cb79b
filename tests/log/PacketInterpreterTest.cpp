/*
 * Tests PacketInterpreter, which renders dumped Modbus TCP bytes as hex. At the packet level with
 * interpretation on, it annotates feedback frames (function 0x4C) with register names from a
 * lookup function. It records reads by transaction ID so that the matching reply can be decoded.
 * Each dump goes through a heap copy of exactly its length, and the tests cover decoding by type,
 * short and malformed input, reused IDs, unknown addresses and level-dependent output.
 */
#include "log/PacketInterpreter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "api/TevorakM.h"

namespace dqx {
namespace {

// A tiny register map: AIN0 (FLOAT32) at 0, DAC0 (UINT16) at 1000, a big block at 5000.
bool FakeLookup(int address, std::string* name, int* type) {
    // Four addresses are known; any other returns false, as an unknown register.
    switch (address) {
        case 0:
            *name = "AIN0";
            *type = DQX_FLOAT32;
            return true;
        case 1000:
            *name = "DAC0";
            *type = DQX_UINT16;
            return true;
        case 5000:
            *name = "BLOCK";
            *type = DQX_UINT16;
            return true;
        case 4500:
            *name = "STREAM_DATA_CR";
            *type = DQX_UINT16;
            return true;
        default:
            return false;
    }
}

// Heap copies, so that AddressSanitizer sees any read past the dumped length.
std::unique_ptr<uint8_t[]> Heap(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    // memcpy is skipped for empty input, though new uint8_t[0] still yields a valid pointer.
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

class PacketInterpreterTest : public testing::Test {
protected:
    // Interpretation is on, with no note, and FakeLookup resolves addresses.
    std::string Dump(int direction, const std::vector<uint8_t>& bytes, int level = DQX_PACKET) {
        auto heap = Heap(bytes);
        return interpreter_.Describe(level, direction, heap.get(), static_cast<int>(bytes.size()),
                                     "", true, &FakeLookup);
    }
    PacketInterpreter interpreter_;
};

// Transaction 7, length 6, unit 1, function 0x4C, then one read frame: 00 (read), address 0, count
// 2 registers, which is 4 bytes of AIN0.
const std::vector<uint8_t> kReadAin0 = {0x00, 0x07, 0x00, 0x00, 0x00, 0x06,
                                        0x01, 0x4C, 0x00, 0x00, 0x00, 0x02};

TEST_F(PacketInterpreterTest, FeedbackReadAndItsReply) {
    std::string request = Dump(PacketInterpreter::kSend, kReadAin0);
    // The first line holds the count, direction and first eight bytes; the rest follow on the next
    // line.
    EXPECT_EQ(request.rfind(" 12 byte send\t0x 00 07 00 00 00 06 01 4C\n", 0), 0u) << request;
    EXPECT_NE(request.find(" 00 00 00 02"), std::string::npos);
    EXPECT_NE(request.find("(AIN0 - Reading 4 bytes)"), std::string::npos) << request;
    EXPECT_EQ(interpreter_.PendingTransactions(), 1u);

    // 1.5f is 0x3FC00000.
    std::string reply = Dump(PacketInterpreter::kReceive, {0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01,
                                                           0x4C, 0x3F, 0xC0, 0x00, 0x00});
    EXPECT_NE(reply.find("(AIN0 - returned: 1.5)"), std::string::npos) << reply;
    EXPECT_EQ(interpreter_.PendingTransactions(), 0u);  // settled by its reply
}

TEST_F(PacketInterpreterTest, WriteFramesAreDecoded) {
    std::string request =
        Dump(PacketInterpreter::kSend, {0x00, 0x08, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x4C, 0x01, 0x03,
                                        0xE8, 0x02, 0x00, 0x02, 0x00, 0x03});
    EXPECT_NE(request.find("(DAC0 - wrote: 2, 3)"), std::string::npos) << request;
    EXPECT_EQ(interpreter_.PendingTransactions(), 0u);
}

TEST_F(PacketInterpreterTest, ShortAndHostileBytesStayInBounds) {
    // Three bytes: not even a length field.
    std::string tiny = Dump(PacketInterpreter::kReceive, {0x00, 0x07, 0x00});
    // Too short for a header: the hex line alone, with no newline and no annotation.
    EXPECT_EQ(tiny, "  3 byte recv\t0x 00 07 00");

    // A 9-byte exception reply while a 4-byte read is pending.
    Dump(PacketInterpreter::kSend, kReadAin0);
    std::string exception =
        Dump(PacketInterpreter::kReceive, {0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x01, 0xCC, 0x02});
    EXPECT_NE(exception.find("(AIN0 - uninterpretable data)"), std::string::npos) << exception;
    EXPECT_EQ(interpreter_.PendingTransactions(), 0u);

    // A pending 400-byte read and a short reply with the same transaction ID.
    Dump(PacketInterpreter::kSend,
         {0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0x13, 0x88, 0xC8});
    std::string shortReply =
        Dump(PacketInterpreter::kReceive,
             {0x12, 0x34, 0x00, 0x00, 0x01, 0x92, 0x01, 0x4C, 0x00, 0x01, 0x00, 0x02});
    EXPECT_NE(shortReply.find("(BLOCK - uninterpretable data)"), std::string::npos) << shortReply;
    EXPECT_EQ(interpreter_.PendingTransactions(), 0u);

    // A request whose last write frame runs past the dump, and one with a stray byte.
    std::string cut = Dump(PacketInterpreter::kSend, {0x00, 0x09, 0x00, 0x00, 0x00, 0x0A, 0x01,
                                                      0x4C, 0x01, 0x03, 0xE8, 0x7F, 0x00});
    EXPECT_NE(cut.find("uninterpretable data"), std::string::npos) << cut;
    std::string stray = Dump(PacketInterpreter::kSend, {0x00, 0x0A, 0x00, 0x00, 0x00, 0x07, 0x01,
                                                        0x4C, 0x00, 0x00, 0x00, 0x02, 0x05});
    EXPECT_NE(stray.find("uninterpretable data"), std::string::npos) << stray;

    // Length fields claim more than was dumped.
    std::string claims =
        Dump(PacketInterpreter::kReceive, {0x00, 0x0B, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x4C});
    EXPECT_EQ(claims.rfind("  8 byte recv\t0x 00 0B 00 00 FF FF 01 4C\n", 0), 0u) << claims;
    // An empty dump is the header text with no bytes after "0x".
    EXPECT_EQ(Dump(PacketInterpreter::kReceive, {}), "  0 byte recv\t0x");
}

TEST_F(PacketInterpreterTest, ReusedTransactionIdStartsAfresh) {
    Dump(PacketInterpreter::kSend, kReadAin0);
    // The same ID now reads DAC0 only: the reply must be decoded as DAC0.
    Dump(PacketInterpreter::kSend,
         {0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0x03, 0xE8, 0x01});
    std::string reply = Dump(PacketInterpreter::kReceive,
                             {0x00, 0x07, 0x00, 0x00, 0x00, 0x04, 0x01, 0x4C, 0x00, 0x09});
    EXPECT_NE(reply.find("(DAC0 - returned: 9)"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("AIN0"), std::string::npos) << reply;
}

TEST_F(PacketInterpreterTest, UnknownAddressesStopTheReplyWalk) {
    Dump(PacketInterpreter::kSend, {0x00, 0x0C, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x4C, 0x00, 0x00,
                                    0x63, 0x01, 0x00, 0x03, 0xE8, 0x01});
    std::string reply = Dump(PacketInterpreter::kReceive, {0x00, 0x0C, 0x00, 0x00, 0x00, 0x06, 0x01,
                                                           0x4C, 0x00, 0x01, 0x00, 0x02});
    EXPECT_EQ(reply.find("returned"), std::string::npos) << reply;
}

TEST_F(PacketInterpreterTest, InfoLevelDumpsAreNotAnnotatedAndStreamDumpsIndented) {
    // At the info level there is no annotation, and no transaction is recorded.
    std::string info = Dump(PacketInterpreter::kSend, kReadAin0, DQX_INFO);
    EXPECT_EQ(info.find("AIN0"), std::string::npos);
    EXPECT_EQ(interpreter_.PendingTransactions(), 0u);
    std::string stream =
        Dump(PacketInterpreter::kReceive, {0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x4C, 0xAA},
             DQX_STREAM_PACKET);
    EXPECT_NE(stream.find("\n        " + PacketInterpreter::Indent() + " AA"), std::string::npos);
}

TEST(PacketInterpreterDecode, ValuesByType) {
    // The first four bytes serve the numeric types; 41 42 00 43 is a string that ends at its NUL.
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFE, 0x41, 0x42, 0x00, 0x43};
    struct Case {
        int type;
        int count;
        const char* text;
    };
    // UINT16 needs an even count and INT32 a multiple of 4, FLOAT32 needs 4 bytes, STRING stops at
    // the NUL, BYTE is only named, and 42 is no type.
    const Case cases[] = {
        {DQX_UINT16, 4, "65535, 65534"},
        {DQX_UINT16, 3, "uninterpretable data"},
        {DQX_UINT32, 4, "4294967294"},
        {DQX_INT32, 4, "-2"},
        {DQX_INT32, 6, "uninterpretable data"},
        {DQX_FLOAT32, 2, "uninterpretable data"},
        {DQX_STRING, 4, "AB"},
        {DQX_BYTE, 8, "DQX_BYTE type"},
        {42, 2, "unrecognized data type"},
    };
    for (const Case& c : cases) {
        const uint8_t* start = c.type == DQX_STRING ? bytes + 4 : bytes;
        EXPECT_EQ(PacketInterpreter::Decode(c.type, start, c.count), c.text) << c.type;
    }
}

TEST(PacketInterpreterPlain, WithoutInterpretation) {
    PacketInterpreter interpreter;
    const uint8_t bytes[] = {0x01, 0x02, 0xAB};
    // Without interpretation no lookup is needed; the note leads, and a space rather than a tab
    // comes before the hex.
    EXPECT_EQ(interpreter.Describe(DQX_PACKET, PacketInterpreter::kSend, bytes, 3, "too big", false,
                                   nullptr),
              "too big -   3 byte send 0x 01 02 AB");
}

}  // namespace
}  // namespace dqx
