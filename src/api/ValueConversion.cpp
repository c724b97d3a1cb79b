// The exported value conversions: numbers to and from the big-endian bytes of
// Modbus registers, and IPv4 and MAC address numbers to and from text. They
// touch no device and no shared object.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/TevorakM.h"

namespace {

// Both arrays present, a positive count and a register offset that is not
// negative: otherwise there is nothing to convert.
bool Usable(const void* from, const void* to, int offset, int count) {
    // Zero is a valid offset, but a negative offset, a count below one or a null array makes the
    // caller return without touching either array.
    return from != nullptr && to != nullptr && offset >= 0 && count >= 1;
}

// Offset counts 16-bit registers, so reading starts at byte 2*offset, and each value takes
// sizeof(T) bytes read most significant first: bytes 12 34 56 78 at offset 0 give the uint32
// 0x12345678.
template <class T>
void FromBytes(const unsigned char* bytes, int offset, int count, T* values) {
    if (!Usable(bytes, values, offset, count)) return;
    // Widening to size_t before the multiply keeps a large offset from overflowing int.
    const unsigned char* p = bytes + 2 * static_cast<size_t>(offset);
    for (int i = 0; i < count; ++i, p += sizeof(T)) {
        uint32_t word = 0;
        for (size_t b = 0; b < sizeof(T); ++b) word = (word << 8) | p[b];
        // A two-byte value is narrowed first so memcpy copies its real bits whatever the host byte
        // order; a float receives the word's bits unchanged, not a numeric conversion.
        if (sizeof(T) == 2) {
            uint16_t half = static_cast<uint16_t>(word);
            std::memcpy(&values[i], &half, sizeof(T));
        } else {
            std::memcpy(&values[i], &word, sizeof(T));
        }
    }
}

// Each value's bits are written most significant byte first, so the uint16 0xABCD at register
// offset 3 lands in bytes 6 and 7 as AB CD.
template <class T>
void ToBytes(const T* values, int offset, int count, unsigned char* bytes) {
    if (!Usable(values, bytes, offset, count)) return;
    unsigned char* p = bytes + 2 * static_cast<size_t>(offset);
    for (int i = 0; i < count; ++i, p += sizeof(T)) {
        uint32_t word = 0;
        if (sizeof(T) == 2) {
            uint16_t half;
            std::memcpy(&half, &values[i], sizeof(half));
            word = half;
        } else {
            std::memcpy(&word, &values[i], sizeof(word));
        }
        for (size_t b = 0; b < sizeof(T); ++b)
            p[b] = static_cast<unsigned char>(word >> (8 * (sizeof(T) - 1 - b)));
    }
}

}  // namespace

extern "C" {

DQX_API void DQX_ByteArrayToUINT16(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                   unsigned short* aValues) {
    FromBytes(aBytes, RegisterOffset, NumValues, aValues);
}
DQX_API void DQX_UINT16ToByteArray(const unsigned short* aValues, int RegisterOffset, int NumValues,
                                   unsigned char* aBytes) {
    ToBytes(aValues, RegisterOffset, NumValues, aBytes);
}
DQX_API void DQX_ByteArrayToUINT32(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                   unsigned int* aValues) {
    FromBytes(aBytes, RegisterOffset, NumValues, aValues);
}
DQX_API void DQX_UINT32ToByteArray(const unsigned int* aValues, int RegisterOffset, int NumValues,
                                   unsigned char* aBytes) {
    ToBytes(aValues, RegisterOffset, NumValues, aBytes);
}
DQX_API void DQX_ByteArrayToINT32(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                  int* aValues) {
    FromBytes(aBytes, RegisterOffset, NumValues, aValues);
}
// Signed and float values move as raw bits, so -1 gives the same four bytes FF FF FF FF as
// 0xFFFFFFFF.
DQX_API void DQX_INT32ToByteArray(const int* aValues, int RegisterOffset, int NumValues,
                                  unsigned char* aBytes) {
    ToBytes(aValues, RegisterOffset, NumValues, aBytes);
}
DQX_API void DQX_ByteArrayToFLOAT32(const unsigned char* aBytes, int RegisterOffset, int NumValues,
                                    float* aValues) {
    FromBytes(aBytes, RegisterOffset, NumValues, aValues);
}
DQX_API void DQX_FLOAT32ToByteArray(const float* aValues, int RegisterOffset, int NumValues,
                                    unsigned char* aBytes) {
    ToBytes(aValues, RegisterOffset, NumValues, aBytes);
}

DQX_API int DQX_NumberToIP(unsigned int Number, char* IPv4String) {
    if (IPv4String == nullptr) return DQXE_NULL_POINTER;
    // The caller's buffer must hold 16 bytes; zeroing them supplies the terminator, since the copy
    // below leaves out the one in text.
    std::memset(IPv4String, 0, 16);
    in_addr address;
    // htonl puts the number in network order, so 0xC0A80001 prints as 192.168.0.1.
    address.s_addr = htonl(Number);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    std::memcpy(IPv4String, text, std::strlen(text));
    return DQXE_SUCCESS;
}

DQX_API int DQX_IPToNumber(const char* IPv4String, unsigned int* Number) {
    if (IPv4String == nullptr || Number == nullptr) return DQXE_NULL_POINTER;
    *Number = ntohl(inet_addr(IPv4String));
    return DQXE_SUCCESS;
}

DQX_API int DQX_NumberToMAC(unsigned long long Number, char* MACString) {
    if (MACString == nullptr) return DQXE_NULL_POINTER;
    char text[32];
    // Only the low 48 bits are printed, high byte first: 0x001122AABBCC gives 00:11:22:AA:BB:CC.
    std::snprintf(
        text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X",
        static_cast<unsigned>((Number >> 40) & 0xFF), static_cast<unsigned>((Number >> 32) & 0xFF),
        static_cast<unsigned>((Number >> 24) & 0xFF), static_cast<unsigned>((Number >> 16) & 0xFF),
        static_cast<unsigned>((Number >> 8) & 0xFF), static_cast<unsigned>(Number & 0xFF));
    // Seventeen characters plus the terminator make 18 bytes, the size MACString must have.
    std::memcpy(MACString, text, 18);
    return DQXE_SUCCESS;
}

DQX_API int DQX_MACToNumber(const char* MACString, unsigned long long* Number) {
    if (MACString == nullptr || Number == nullptr) return DQXE_NULL_POINTER;
    unsigned char b[6];
    // %n stores a count only when scanning reaches it, so consumed stays -1 when fewer than six
    // bytes parse.
    int consumed = -1;
    int scanned = std::sscanf(MACString, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx%n", &b[0], &b[1], &b[2],
                              &b[3], &b[4], &b[5], &consumed);
    // Text after the sixth byte makes the string invalid, because the character at the consumed
    // position must be the terminator.
    if (scanned != 6 || consumed < 0 || MACString[consumed] != '\0') return DQXE_INVALID_VALUE;
    unsigned long long value = 0;
    // Bytes are packed with the first as the highest, the inverse of DQX_NumberToMAC.
    for (unsigned char byte : b) value = (value << 8) | byte;
    *Number = value;
    return DQXE_SUCCESS;
}

}  // extern "C"
