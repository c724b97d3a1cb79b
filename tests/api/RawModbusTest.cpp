// Packet-level calls that need no device: building feedback requests and
// decoding feedback responses.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <vector>

#include "api/TevorakM.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One entry per frame in addresses, types, writes and counts, and one per value in values. Build
// fills 512 bytes with 0xEE first, so any byte written past the packet shows up.
struct Request {
    std::vector<int> addresses, types, writes, counts;
    std::vector<double> values;
    int Build(int maxBytes, int* numFrames, Bytes& packet) const {
        packet.assign(512, 0xEE);
        return DQX_AddressesToMBFB(maxBytes, addresses.data(), types.data(), writes.data(),
                                   counts.data(), values.data(), numFrames, packet.data());
    }
};

// Bytes 4 and 5 of a Modbus TCP header are the big-endian count of bytes after the first six, so
// adding 6 gives the whole length: 0,12 gives 18.
int DeclaredLength(const Bytes& packet) {
    return 256 * packet[4] + packet[5] + 6;
}

TEST(AddressesToMBFB, BuildsTheFeedbackRequestByteForByte) {
    // A write of 0x1234 to 1000 then a read of one FLOAT32 at 2000.
    const Request r{
        {1000, 2000}, {DQX_UINT16, DQX_FLOAT32}, {DQX_WRITE, DQX_READ}, {1, 1}, {4660, 0}};
    int numFrames = 2;
    Bytes packet;
    ASSERT_EQ(r.Build(0, &numFrames, packet), DQXE_SUCCESS);
    EXPECT_EQ(numFrames, 2);
    // Header: transaction 0,0, protocol 0,0, length 12, unit 1, function 76. Frames: direction,
    // address 1000 = 0x03E8 or 2000 = 0x07D0, register count (2 for one FLOAT32), then 0x1234 =
    // 4660 as write data.
    const Bytes expected = {0, 0,    0,    0, 0,    12,   1, 76,  //
                            1, 0x03, 0xE8, 1, 0x12, 0x34,         // write frame and its data
                            0, 0x07, 0xD0, 2};                    // read frame
    ASSERT_EQ(DeclaredLength(packet), static_cast<int>(expected.size()));
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + expected.size()), expected);
    EXPECT_EQ(packet[expected.size()], 0xEE) << "nothing written past the packet";
}

TEST(AddressesToMBFB, PacketSizeLimits) {
    const Request two{{0, 1}, {DQX_UINT16, DQX_UINT16}, {DQX_READ, DQX_READ}, {1, 1}, {0, 0}};
    struct Case {
        int maxBytes;
        int result;
    };
    // Limit 0 builds everything; 11 or below is refused outright; 12 drops a frame; 62 fits both.
    const Case cases[] = {{0, DQXE_SUCCESS},
                          {12, DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE},
                          {62, DQXE_SUCCESS},
                          {11, DQXE_MAX_BYTES_PER_PACKET_TOO_SMALL},
                          {1, DQXE_MAX_BYTES_PER_PACKET_TOO_SMALL},
                          {-5, DQXE_MAX_BYTES_PER_PACKET_TOO_SMALL}};
    for (const Case& c : cases) {
        int numFrames = 2;
        Bytes packet;
        EXPECT_EQ(two.Build(c.maxBytes, &numFrames, packet), c.result) << c.maxBytes;
    }

    // Two adjacent reads stay two frames.
    int numFrames = 2;
    Bytes packet, at62;
    ASSERT_EQ(two.Build(0, &numFrames, packet), DQXE_SUCCESS);
    // Eight header bytes plus two 4-byte frames give 16: adjacent reads are not merged.
    EXPECT_EQ(DeclaredLength(packet), 16);
    ASSERT_EQ(two.Build(62, &numFrames, at62), DQXE_SUCCESS);
    EXPECT_EQ(packet, at62);

    // Three frames of 20 FLOAT32 each: the first alone exceeds 62 bytes of
    // response, yet it is always taken; the others are left out.
    const Request big{{0, 100, 200},
                      {DQX_FLOAT32, DQX_FLOAT32, DQX_FLOAT32},
                      {DQX_READ, DQX_READ, DQX_READ},
                      {20, 20, 20},
                      std::vector<double>(60, 0)};
    numFrames = 3;
    // The first frame is kept even alone over the limit; numFrames is cut to 1 and the length is 8
    // + 4 = 12.
    EXPECT_EQ(big.Build(62, &numFrames, packet), DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE);
    EXPECT_EQ(numFrames, 1);
    EXPECT_EQ(DeclaredLength(packet), 12);
}

TEST(AddressesToMBFB, RefusesBadArgumentsAndLeavesTheCallersArraysAlone) {
    Request r{{1000}, {DQX_UINT16}, {DQX_WRITE}, {1}, {7}};
    int numFrames = 0;
    Bytes packet;
    // Zero frames is refused before any array is read.
    EXPECT_EQ(r.Build(0, &numFrames, packet), DQXE_INVALID_VALUE);
    numFrames = 1;
    EXPECT_EQ(DQX_AddressesToMBFB(0, r.addresses.data(), nullptr, r.writes.data(), r.counts.data(),
                                  r.values.data(), &numFrames, packet.data()),
              DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_AddressesToMBFB(0, r.addresses.data(), r.types.data(), r.writes.data(),
                                  r.counts.data(), r.values.data(), &numFrames, nullptr),
              DQXE_NULL_POINTER);
    r.types[0] = 7;
    EXPECT_EQ(r.Build(0, &numFrames, packet), DQXE_INVALID_DATA_TYPE);
    r.types[0] = DQX_UINT16;
    r.writes[0] = 2;
    EXPECT_EQ(r.Build(0, &numFrames, packet), DQXE_INVALID_DIRECTION);
    r.writes[0] = DQX_WRITE;
    r.counts[0] = 0;
    EXPECT_EQ(r.Build(0, &numFrames, packet), DQXE_ZERO_LENGTH_ARRAY);
    r.counts[0] = 1;
    // A copy taken before a successful build shows the call does not alter the caller's values or
    // counts.
    const Request before = r;
    ASSERT_EQ(r.Build(0, &numFrames, packet), DQXE_SUCCESS);
    EXPECT_EQ(r.values, before.values);
    EXPECT_EQ(r.counts, before.counts);
}

// A feedback response carrying the given data bytes.
Bytes Response(const Bytes& data, int function = 76) {
    // The length counts the unit and function bytes after the header's first six, hence data size
    // + 2; unit is 1 and transaction 0x1234.
    const int length = static_cast<int>(data.size()) + 2;
    const unsigned char header[8] = {0x12,
                                     0x34,
                                     0,
                                     0,
                                     static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(length & 0xFF),
                                     1,
                                     static_cast<unsigned char>(function)};
    Bytes packet(header, header + sizeof(header));
    packet.resize(sizeof(header) + data.size());
    std::copy(data.begin(), data.end(), packet.begin() + sizeof(header));
    return packet;
}

TEST(UpdateValues, StoresReadFramesAndLeavesWriteFrames) {
    // read UINT16 x2, write UINT32 x1, read FLOAT32 x1
    const int types[] = {DQX_UINT16, DQX_UINT32, DQX_FLOAT32};
    const int writes[] = {DQX_READ, DQX_WRITE, DQX_READ};
    const int counts[] = {2, 1, 1};
    double values[4] = {NAN, NAN, 99, NAN};
    const Bytes response = Response({0x00, 0x07, 0xFF, 0xFE, 0xBE, 0x20, 0x00, 0x00});
    // Read frames take bytes from the response in order; the write frame takes a value slot but no
    // bytes, so values[2] stays 99.
    ASSERT_EQ(DQX_UpdateValues(response.data(), types, writes, counts, 3, values), DQXE_SUCCESS);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], 65534);
    EXPECT_EQ(values[2], 99);
    // 0xBE200000 as IEEE FLOAT32: sign 1, exponent 124 gives 2^-3, fraction 1.25, so -1.25/8 =
    // -0.15625.
    EXPECT_EQ(values[3], -0.15625);
}

TEST(UpdateValues, RefusesResponsesThatDoNotCarryTheValues) {
    const int types[] = {DQX_UINT32};
    const int writes[] = {DQX_READ};
    const int counts[] = {1};
    struct Case {
        const char* what;
        Bytes response;
        int result;
    };
    Bytes shortLength = Response({});
    shortLength[5] = 1;  // length field below the unit and function bytes
    // 204 is 76 with the high bit set, the Modbus exception form of the function.
    const Case cases[] = {
        {"exception response", Response({0x02}, 204), DQXE_INVALID_FEEDBACK_FUNCTION},
        {"too few data bytes", Response({0x00, 0x01}), DQXE_INDEX_OUT_OF_RANGE},
        {"no data bytes", Response({}), DQXE_INDEX_OUT_OF_RANGE},
        {"length field below 2", shortLength, DQXE_INCORRECT_NUM_RESPONSE_BYTES},
    };
    for (const Case& c : cases) {
        double value = -1;
        EXPECT_EQ(DQX_UpdateValues(c.response.data(), types, writes, counts, 1, &value), c.result)
            << c.what;
        // Every refused response leaves the value at -1.
        EXPECT_EQ(value, -1) << c.what;
    }
    const Bytes ok = Response({0, 0, 0, 1});
    double value = 0;
    // Zero frames, a null counts array and a count of 0 each get their own code.
    EXPECT_EQ(DQX_UpdateValues(ok.data(), types, writes, counts, 0, &value), DQXE_INVALID_VALUE);
    EXPECT_EQ(DQX_UpdateValues(ok.data(), types, writes, nullptr, 1, &value), DQXE_NULL_POINTER);
    const int none[] = {0};
    EXPECT_EQ(DQX_UpdateValues(ok.data(), types, writes, none, 1, &value), DQXE_ZERO_LENGTH_ARRAY);
}

TEST(RawModbus, ZeroLengthFramesInIgnoreMode) {
    ASSERT_EQ(DQX_WriteLibraryConfigS("DQX_ZERO_LENGTH_ARRAY_MODE",
                                      DQX_ZERO_LENGTH_ARRAY_IGNORE_OPERATION),
              DQXE_SUCCESS);
    const Request empty{{0, 2}, {DQX_UINT16, DQX_UINT16}, {DQX_READ, DQX_READ}, {0, 0}, {0}};
    int numFrames = 2;
    Bytes packet;
    // In ignore mode, both building and decoding still return the zero-length code for frames
    // whose counts are 0.
    EXPECT_EQ(empty.Build(0, &numFrames, packet), DQXE_ZERO_LENGTH_ARRAY);
    const Bytes response = Response({});
    double values[1] = {0};
    EXPECT_EQ(DQX_UpdateValues(response.data(), empty.types.data(), empty.writes.data(),
                               empty.counts.data(), 2, values),
              DQXE_ZERO_LENGTH_ARRAY);
    // Writes 1 back so the ignore mode does not carry over into other tests.
    ASSERT_EQ(DQX_WriteLibraryConfigS("DQX_ZERO_LENGTH_ARRAY_MODE", 1), DQXE_SUCCESS);
}

}  // namespace
