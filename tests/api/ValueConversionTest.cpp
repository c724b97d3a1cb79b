/*
 * Checks the exported converters between big-endian register byte arrays and typed values, and
 * between IP or MAC numbers and their text forms. The arguments are source, offset counted in
 * 16-bit registers, count and destination. Empty, negative or null input leaves the output
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/TevorakM.h"

namespace {

TEST(ValueConversion, RegisterBytes) {
    unsigned char bytes[12];
    std::memset(bytes, 0xEE, sizeof(bytes));
    const unsigned short u16 = 0x1234;
    // Offset 1 is one register, so the value goes to bytes 2 and 3, high byte first; bytes 0 and 4
    // keep the 0xEE fill.
    DQX_UINT16ToByteArray(&u16, 1, 1, bytes);
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0x34);
    EXPECT_EQ(bytes[4], 0xEE);

    const unsigned char pi[4] = {0x40, 0x49, 0x0F, 0xDB};
    float f = 0;
    DQX_ByteArrayToFLOAT32(pi, 0, 1, &f);
    EXPECT_FLOAT_EQ(f, 3.1415927f);
    const unsigned char minusTwo[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    int i32 = 0;
    unsigned int u32 = 0;
    DQX_ByteArrayToINT32(minusTwo, 0, 1, &i32);
    DQX_ByteArrayToUINT32(minusTwo, 0, 1, &u32);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u32, 4294967294u);

    unsigned char wide[10] = {0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04};
    // Offset 3 registers is byte 6, so the four bytes 01 02 03 04 are read.
    DQX_ByteArrayToUINT32(wide, 3, 1, &u32);
    EXPECT_EQ(u32, 0x01020304u);
    const float values[2] = {1.5f, -2.0f};
    unsigned char out[8];
    DQX_FLOAT32ToByteArray(values, 0, 2, out);
    float back[2];
    DQX_ByteArrayToFLOAT32(out, 0, 2, back);
    EXPECT_EQ(back[0], 1.5f);
    EXPECT_EQ(back[1], -2.0f);

    // Nothing to convert: nothing changes, nothing crashes.
    u32 = 7;
    // A zero count, a negative offset, a null source and a null destination each leave u32 at 7.
    DQX_ByteArrayToUINT32(wide, 0, 0, &u32);
    DQX_ByteArrayToUINT32(wide, -1, 1, &u32);
    DQX_ByteArrayToUINT32(nullptr, 0, 1, &u32);
    DQX_UINT32ToByteArray(&u32, 0, 1, nullptr);
    EXPECT_EQ(u32, 7u);
}

TEST(ValueConversion, AddressTexts) {
    char ip[16];
    std::memset(ip, 'x', sizeof(ip));
    EXPECT_EQ(DQX_NumberToIP(3232235521u, ip), DQXE_SUCCESS);
    EXPECT_STREQ(ip, "192.168.0.1");
    // The bytes after the terminator of the 11-character text are zeroed as well, up to the
    // sixteenth.
    EXPECT_EQ(ip[15], 0);
    unsigned int number = 0;
    EXPECT_EQ(DQX_IPToNumber("192.168.0.1", &number), DQXE_SUCCESS);
    EXPECT_EQ(number, 3232235521u);
    EXPECT_EQ(DQX_IPToNumber("300.1.1.1", &number), DQXE_SUCCESS);
    EXPECT_EQ(number, 4294967295u);
    EXPECT_EQ(DQX_NumberToIP(1, nullptr), DQXE_NULL_POINTER);

    char mac[18];
    // 0x00802F123456 is 0x80·2^32 + 0x2F·2^24 + 0x12·2^16 + 0x34·256 + 0x56 = 550545536086.
    EXPECT_EQ(DQX_NumberToMAC(550545536086ull, mac), DQXE_SUCCESS);
    EXPECT_STREQ(mac, "00:80:2F:12:34:56");
    unsigned long long value = 1;
    EXPECT_EQ(DQX_MACToNumber("00:80:2f:12:34:56", &value), DQXE_SUCCESS);
    EXPECT_EQ(value, 550545536086ull);
    for (const char* bad : {"00:80:2F:12:34", "00:80:2F:12:34:56x", ""}) {
        value = 1;
        // Five groups, trailing text and empty text are all rejected, and the output keeps its
        // previous value.
        EXPECT_EQ(DQX_MACToNumber(bad, &value), DQXE_INVALID_VALUE) << bad;
        EXPECT_EQ(value, 1u);
    }
    EXPECT_EQ(DQX_MACToNumber(nullptr, &value), DQXE_NULL_POINTER);
}

}  // namespace
