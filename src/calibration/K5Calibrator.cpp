/*
 * Holds the K5 constant table and maps an analog input to its calibration. The constructor goes
 * through the base LoadConstants, which calls back into SetDefaultConstants and ValidateConstants
 * here. The base conversions then ask CalibrationFor for each sample or once per channel list.
 * Validation reads the hardware option register, so the high-resolution rows are checked only on
 * devices that report that converter. Every channel uses the centered form, with three constants
 * picked by gain index. AIN14 can also be turned into a temperature.
 */
#include "calibration/K5Calibrator.h"

#include <cmath>

#include "api/DecoratedAPI.h"
#include "api/TevorakM.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"

namespace dqx {

namespace {
// Name, built-in default, nominal value, relative tolerance (none absolute).
const CalibrationConstant kK5Table[K5Calibrator::kNumConstants] = {
    {"HS 10.0V PSlope", 0.0003158058, 0.0003158058, 0.05, 0},
    {"HS 10.0V NSlope", -0.0003158058, -0.0003158058, 0.05, 0},
    {"HS 10.0V Center", 33523, 33523, 0.05, 0},
    {"HS 10.0V Offset", -10.58696, -10.58696, 0.05, 0},
    {"HS 1.00V PSlope", 3.158058e-05, 3.158058e-05, 0.05, 0},
    {"HS 1.00V NSlope", -3.158058e-05, -3.158060e-05, 0.05, 0},
    {"HS 1.00V Center", 33523, 33523, 0.05, 0},
    {"HS 1.00V Offset", -1.058696, -1.058696, 0.05, 0},
    {"HS 0.10V PSlope", 3.158058e-06, 3.158058e-06, 0.05, 0},
    {"HS 0.10V NSlope", -3.158058e-06, -3.158100e-06, 0.05, 0},
    {"HS 0.10V Center", 33523, 33523, 0.05, 0},
    {"HS 0.10V Offset", -0.1058696, -0.1058696, 0.05, 0},
    {"HS 0.01V PSlope", 3.158058e-07, 3.158060e-07, 0.05, 0},
    {"HS 0.01V NSlope", -3.158058e-07, -3.158000e-07, 0.05, 0},
    {"HS 0.01V Center", 33523, 33523, 0.05, 0},
    {"HS 0.01V Offset", -0.01058696, -0.01058696, 0.05, 0},
    {"HR 10.0V PSlope", 0.0003158058, 0.0003158058, 0.5, 0},
    {"HR 10.0V NSlope", -0.0003158058, -0.0003158058, 0.5, 0},
    {"HR 10.0V Center", 33523, 33523, 0.5, 0},
    {"HR 10.0V Offset", -10.58696, -10.58696, 0.5, 0},
    {"HR 1.00V PSlope", 3.158058e-05, 3.158058e-05, 0.5, 0},
    {"HR 1.00V NSlope", -3.158058e-05, -3.158060e-05, 0.5, 0},
    {"HR 1.00V Center", 33523, 33523, 0.5, 0},
    {"HR 1.00V Offset", -1.058696, -1.058696, 0.5, 0},
    {"HR 0.10V PSlope", 3.158058e-06, 3.158058e-06, 0.5, 0},
    {"HR 0.10V NSlope", -3.158058e-06, -3.158100e-06, 0.5, 0},
    {"HR 0.10V Center", 33523, 33523, 0.5, 0},
    {"HR 0.10V Offset", -0.1058696, -0.1058696, 0.5, 0},
    {"HR 0.01V PSlope", 3.158058e-07, 3.158060e-07, 0.5, 0},
    {"HR 0.01V NSlope", -3.158058e-07, -3.158000e-07, 0.5, 0},
    {"HR 0.01V Center", 33523, 33523, 0.5, 0},
    {"HR 0.01V Offset", -0.01058696, -0.01058696, 0.5, 0},
    {"DAC0 Slope", 13200, 13200, 0.05, 0},
    {"DAC0 Offset", 0, 100, 2.0, 0},
    {"DAC1 Slope", 13200, 13200, 0.05, 0},
    {"DAC1 Offset", 0, 100, 2.0, 0},
    {"Temp Slope", -92.379, -92.379, 0.01, 0},
    {"Temp Offset", 465.129, 465.1292, 0.01, 0},
    {"IS 10uA", 1e-05, 1e-05, 0.05, 0},
    {"IS 200uA", 0.0002, 0.0002, 0.05, 0},
    {"I Bias", 1.5e-08, 1.5e-08, 3.0, 0},
};

// Positions in flash order. Range g of the high-speed converter starts at 4g.
constexpr int kPSlope = 0;
constexpr int kNSlope = 1;
constexpr int kCenter = 2;
constexpr int kConstantsPerRange = 4;
// Rows 16 to 31 (the HR ranges) are skipped by validation unless the high-resolution option bit is
// set.
constexpr int kFirstHighResolution = 16;
constexpr int kLastHighResolution = 31;
// Read only for AIN14, and only when AIN14 conversion is enabled.
constexpr int kTempSlope = 36;
constexpr int kTempOffset = 37;
// Option bit 0: the device has the high-resolution converter.
constexpr uint32_t kHighResolutionOption = 1;
}  // namespace

K5Calibrator::K5Calibrator(const std::shared_ptr<DQXDev>& device)
    : KSeriesCalibrator(kNumConstants) {
    LoadConstants(device);
}

void K5Calibrator::SetDefaultConstants(int errorCode) {
    SetDefaultsFrom(kK5Table, errorCode);
}

bool K5Calibrator::ValidateConstants(const std::shared_ptr<DQXDev>& device) {
    uint32_t options = 0;
    // A failed register read is treated as option bits 0. The HR rows are then left unchecked
    // instead of failing the whole load.
    if (regs::ReadRegisterUInt32(device, reg::kHardwareOptions, &options) != DQXE_SUCCESS) {
        Logger::GetInstance()->Log(DQX_WARNING,
                                   "Cannot determine if K5 is pro or non-pro. Assuming non-pro.");
        options = 0;
    }
    const bool highResolution = (options & kHighResolutionOption) != 0;
    // The predicate is true for the rows to check. Without the option, row 20 returns false and is
    // skipped, while row 36 (Temp Slope) is checked.
    return ValidateAgainst(kK5Table, device, [highResolution](int i) {
        return highResolution || i < kFirstHighResolution || i > kLastHighResolution;
    });
}

KSeriesCalibrator::ChannelCalibration K5Calibrator::CalibrationFor(int address, int gainIndex,
                                                                   int) const {
    // Gain index 4 would make the range start at 16, so the HR rows would be read as HS constants;
    // the bounds check raises the error instead.
    if (gainIndex < 0 || gainIndex >= kNumRanges) throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    // Example: gain index 2 gives range 8, which selects rows 8, 9 and 10 ("HS 0.10V" PSlope,
    // NSlope and Center).
    const size_t range = static_cast<size_t>(kConstantsPerRange * gainIndex);
    ChannelCalibration calibration;
    // Slope and offset stay zero because Apply ignores them in centered mode.
    calibration.centered = true;
    calibration.pSlope = constants_[range + kPSlope];
    calibration.nSlope = constants_[range + kNSlope];
    calibration.center = constants_[range + kCenter];
    // Apply runs the temperature step after the range conversion, so AIN14 reads in degrees only
    // while DQX_STREAM_CONVERT_AIN14 is set.
    if (address == kAin14Address && ConvertsAin14()) {
        calibration.temperature = true;
        calibration.tempSlope = constants_[kTempSlope];
        calibration.tempOffset = constants_[kTempOffset];
    }
    return calibration;
}

}  // namespace dqx
