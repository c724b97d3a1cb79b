/*
 * Serves the simulator's calibration flash as a fixed table of constants per device type, laid out
 * as consecutive big-endian 32-bit floats from kCalibrationBase. Constants builds the table, the
 * K2 values for type 4 and otherwise the K5 converter rows twice followed by the tail. Read
 * rebuilds that table on each call and turns any byte range into table bytes, with 0xFF outside
 * it.
 */
#include "CalibrationFlash.h"

#include "WireFormat.h"

namespace dqxsim {

namespace {
// K2: AIN0..AIN3 slope/offset pairs, LV, SpecV, DAC0, DAC1, Temp, I Bias.
const float kK2Nominal[] = {0.0003235316f, -10.53296f, 0.0003236028f,  -10.53448f,
                            0.0003235439f, -10.53060f, 0.0003236133f,  -10.53021f,
                            3.826692e-05f, 0.002484f,  -3.839420e-05f, 2.507430f,
                            13107.68f,     54.09106f,  13107.67f,      54.04432f,
                            -92.6f,        467.6f,     1.5e-08f};

// K5 high-speed rows for the 10 V, 1 V, 0.1 V and 0.01 V ranges: PSlope,
// NSlope, Center, Offset. The high-resolution rows repeat them.
const float kK5Converter[] = {0.0003158058f, -0.0003158058f, 33523.0f, -10.58696f,
                              3.158058e-05f, -3.158058e-05f, 33523.0f, -1.058696f,
                              3.158058e-06f, -3.158058e-06f, 33523.0f, -0.1058696f,
                              3.158058e-07f, -3.158058e-07f, 33523.0f, -0.01058696f};
// DAC0, DAC1, Temp, IS 10uA, IS 200uA, I Bias.
const float kK5Tail[] = {13200.0f, 0.0f,   13200.0f, 0.0f,    -92.379f,
                         465.129f, 1e-05f, 0.0002f,  1.5e-08f};
}  // namespace

std::vector<float> CalibrationFlash::Constants(int deviceType, CalibrationMode mode) {
    std::vector<float> constants;
    // Type 4 gets 19 values; any other type gets 16 + 16 + 9 = 41.
    if (deviceType == 4) {
        constants.assign(std::begin(kK2Nominal), std::end(kK2Nominal));
    } else {
        constants.assign(std::begin(kK5Converter), std::end(kK5Converter));
        constants.insert(constants.end(), std::begin(kK5Converter), std::end(kK5Converter));
        constants.insert(constants.end(), std::begin(kK5Tail), std::end(kK5Tail));
    }
    // Invalid mode scales only the first slope; Unreadable changes nothing here and yields the
    // nominal table.
    if (mode == CalibrationMode::Invalid) constants[0] *= 10.0f;
    return constants;
}

void CalibrationFlash::Read(int deviceType, CalibrationMode mode, uint32_t byteAddress,
                            size_t byteCount, uint8_t* out) {
    std::vector<float> constants = Constants(deviceType, mode);
    // 64-bit arithmetic, so byteAddress plus i cannot wrap even near the top of the 32-bit range.
    const uint64_t tableEnd = kCalibrationBase + 4ull * constants.size();
    for (size_t i = 0; i < byteCount; ++i) {
        uint64_t at = static_cast<uint64_t>(byteAddress) + i;
        if (at < kCalibrationBase || at >= tableEnd) {
            out[i] = 0xFF;
            continue;
        }
        uint64_t offset = at - kCalibrationBase;
        uint32_t bits = FloatToBits(constants[offset / 4]);
        // Picks byte offset % 4 of the float, most significant first: kCalibrationBase + 5 is
        // constant 1 shifted right by 16, its second byte.
        out[i] = static_cast<uint8_t>(bits >> (8 * (3 - offset % 4)));
    }
}

}  // namespace dqxsim
