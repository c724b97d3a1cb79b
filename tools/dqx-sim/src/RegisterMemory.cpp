/*
 * A flat vector of 65536 16-bit registers, plus helpers that store 32-bit values, floats and text
 * across consecutive registers high part first. CopyOut and CopyIn move register ranges to and
 * from big-endian wire bytes.
 */
#include "RegisterMemory.h"

#include "WireFormat.h"

namespace dqxsim {

RegisterMemory::RegisterMemory() : registers_(kRegisterCount, 0) {}

// The mask keeps any 32-bit address in range, so 65536 wraps to register 0.
uint16_t RegisterMemory::Get(uint32_t address) const {
    return registers_[address & 0xFFFF];
}

void RegisterMemory::Set(uint32_t address, uint16_t value) {
    registers_[address & 0xFFFF] = value;
}

// Because of the mask, a 32-bit read at 65535 takes its low half from register 0.
uint32_t RegisterMemory::Get32(uint32_t address) const {
    return (static_cast<uint32_t>(Get(address)) << 16) | Get(address + 1);
}

void RegisterMemory::Set32(uint32_t address, uint32_t value) {
    Set(address, static_cast<uint16_t>(value >> 16));
    Set(address + 1, static_cast<uint16_t>(value & 0xFFFF));
}

float RegisterMemory::GetFloat(uint32_t address) const {
    return BitsToFloat(Get32(address));
}

void RegisterMemory::SetFloat(uint32_t address, float value) {
    Set32(address, FloatToBits(value));
}

// Two characters per register, the first in the high byte: "ABC" in 2 registers gives 0x4142 and
// 0x4300. Text beyond registers * 2 characters is cut off.
void RegisterMemory::SetText(uint32_t address, size_t registers, const std::string& text) {
    for (size_t i = 0; i < registers; ++i) {
        size_t at = 2 * i;
        uint8_t high = at < text.size() ? static_cast<uint8_t>(text[at]) : 0;
        uint8_t low = at + 1 < text.size() ? static_cast<uint8_t>(text[at + 1]) : 0;
        Set(address + static_cast<uint32_t>(i), static_cast<uint16_t>((high << 8) | low));
    }
}

void RegisterMemory::CopyOut(uint32_t address, size_t count, uint8_t* out) const {
    for (size_t i = 0; i < count; ++i) Put16(out + 2 * i, Get(address + static_cast<uint32_t>(i)));
}

void RegisterMemory::CopyIn(uint32_t address, size_t count, const uint8_t* in) {
    for (size_t i = 0; i < count; ++i) Set(address + static_cast<uint32_t>(i), Get16(in + 2 * i));
}

}  // namespace dqxsim
