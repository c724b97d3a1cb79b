// The device's 65536 holding registers, 16 bits each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dqxsim {

class RegisterMemory {
public:
    static constexpr size_t kRegisterCount = 65536;

    RegisterMemory();

    uint16_t Get(uint32_t address) const;
    void Set(uint32_t address, uint16_t value);
    // 32-bit values: most significant register at address, least at address + 1.
    uint32_t Get32(uint32_t address) const;
    void Set32(uint32_t address, uint32_t value);
    float GetFloat(uint32_t address) const;
    void SetFloat(uint32_t address, float value);
    // Text, one byte per character, zero-padded to registers * 2 bytes.
    void SetText(uint32_t address, size_t registers, const std::string& text);

    // Big-endian register bytes; address + count must not exceed 65536.
    void CopyOut(uint32_t address, size_t count, uint8_t* out) const;
    void CopyIn(uint32_t address, size_t count, const uint8_t* in);

private:
    std::vector<uint16_t> registers_;
};

}  // namespace dqxsim
