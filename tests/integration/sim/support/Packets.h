// Modbus TCP requests built on the client side, independently of the
// simulator's own decoder, and readers for the big-endian answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

struct FeedbackFrame {
    bool write;
    uint16_t address;
    uint8_t count;
    std::vector<uint16_t> data;  // write frames only

    static FeedbackFrame Read(uint16_t address, uint8_t count) {
        return FeedbackFrame{false, address, count, {}};
    }
    static FeedbackFrame Write(uint16_t address, std::vector<uint16_t> data) {
        return FeedbackFrame{true, address, static_cast<uint8_t>(data.size()), std::move(data)};
    }
};

class Packets {
public:
    static Bytes Feedback(uint16_t tid, const std::vector<FeedbackFrame>& frames, uint8_t unit = 1);
    static Bytes ReadHolding(uint16_t tid, uint16_t address, uint16_t count, uint8_t unit = 1);
    static Bytes WriteMultiple(uint16_t tid, uint16_t address, const std::vector<uint16_t>& values,
                               uint8_t unit = 1);
    // The library's discovery request: a feedback read of register 65000.
    static Bytes Discovery(uint16_t tid);

    static uint16_t U16(const Bytes& bytes, size_t offset);
    static uint32_t U32(const Bytes& bytes, size_t offset);
    static float F32(const Bytes& bytes, size_t offset);
    // Big-endian registers of a 32-bit value or float, most significant first.
    static std::vector<uint16_t> Words32(uint32_t value);
    static std::vector<uint16_t> WordsFloat(float value);
    // Registers from offset to the end.
    static std::vector<uint16_t> Registers(const Bytes& bytes, size_t offset);
};

}  // namespace simtest
