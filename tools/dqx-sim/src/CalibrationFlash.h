// The calibration part of the device's flash: consecutive 32-bit floats
// (big-endian) starting at byte address 3948544, read through the flash
// pointer register 61810 and the flash data register 61812.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dqxsim {

enum class CalibrationMode {
    Nominal,     // the nominal constants: validation passes
    Invalid,     // constant 0 (the first slope) is ten times nominal: validation fails
    Unreadable,  // reads of the flash data register answer with an exception
};

class CalibrationFlash {
public:
    static constexpr uint32_t kCalibrationBase = 3948544;

    // 19 constants for a K2 (type 4), 41 for every other type.
    static std::vector<float> Constants(int deviceType, CalibrationMode mode);

    // byteCount bytes of flash from byteAddress; erased flash (0xFF) outside the table.
    static void Read(int deviceType, CalibrationMode mode, uint32_t byteAddress, size_t byteCount,
                     uint8_t* out);
};

}  // namespace dqxsim
