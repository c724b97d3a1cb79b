/*
 * Builds Modbus TCP requests as byte vectors and reads big-endian values back out of answers.
 * Every request goes through WithHeader, which writes the transaction id, protocol 0 and a length
 * covering unit, function and body, then the unit and function bytes. Feedback, ReadHolding and
 * WriteMultiple differ only in body and function code (76, 3, 16). The readers use at(), so an
 * offset past the end throws std::out_of_range instead of reading outside the buffer.
 */
#include "support/Packets.h"

#include <cstring>

namespace simtest {

namespace {
void Push16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

Bytes WithHeader(uint16_t tid, uint8_t unit, uint8_t function, const Bytes& body) {
    Bytes packet;
    Push16(packet, tid);
    Push16(packet, 0);
    // The length counts the unit and function bytes plus the body: a 4-byte body gives 6.
    Push16(packet, static_cast<uint16_t>(body.size() + 2));
    packet.push_back(unit);
    packet.push_back(function);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}
}  // namespace

Bytes Packets::Feedback(uint16_t tid, const std::vector<FeedbackFrame>& frames, uint8_t unit) {
    Bytes body;
    for (const FeedbackFrame& frame : frames) {
        // Each frame is a type byte (1 for write, 0 for read), the address, a count byte and then
        // any data words.
        body.push_back(frame.write ? 1 : 0);
        Push16(body, frame.address);
        body.push_back(frame.count);
        for (uint16_t value : frame.data) Push16(body, value);
    }
    return WithHeader(tid, unit, 76, body);
}

Bytes Packets::ReadHolding(uint16_t tid, uint16_t address, uint16_t count, uint8_t unit) {
    Bytes body;
    Push16(body, address);
    Push16(body, count);
    return WithHeader(tid, unit, 3, body);
}

Bytes Packets::WriteMultiple(uint16_t tid, uint16_t address, const std::vector<uint16_t>& values,
                             uint8_t unit) {
    Bytes body;
    Push16(body, address);
    Push16(body, static_cast<uint16_t>(values.size()));
    body.push_back(static_cast<uint8_t>(2 * values.size()));
    for (uint16_t value : values) Push16(body, value);
    return WithHeader(tid, unit, 16, body);
}

Bytes Packets::Discovery(uint16_t tid) {
    return Feedback(tid, {FeedbackFrame::Read(65000, 1)});
}

uint16_t Packets::U16(const Bytes& bytes, size_t offset) {
    return static_cast<uint16_t>((bytes.at(offset) << 8) | bytes.at(offset + 1));
}

uint32_t Packets::U32(const Bytes& bytes, size_t offset) {
    return (static_cast<uint32_t>(U16(bytes, offset)) << 16) | U16(bytes, offset + 2);
}

// The four big-endian bytes are reinterpreted bit for bit as a float through memcpy.
float Packets::F32(const Bytes& bytes, size_t offset) {
    uint32_t bits = U32(bytes, offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::vector<uint16_t> Packets::Words32(uint32_t value) {
    return {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value & 0xFFFF)};
}

std::vector<uint16_t> Packets::WordsFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Words32(bits);
}

std::vector<uint16_t> Packets::Registers(const Bytes& bytes, size_t offset) {
    std::vector<uint16_t> registers;
    // A trailing odd byte is ignored.
    for (size_t at = offset; at + 1 < bytes.size(); at += 2) registers.push_back(U16(bytes, at));
    return registers;
}

}  // namespace simtest
