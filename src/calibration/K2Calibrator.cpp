#include "calibration/K2Calibrator.h"

#include <cmath>

#include "api/TevorakM.h"

namespace dqx {

namespace {
// Name, built-in default, nominal value, relative and absolute tolerance: the
// default of each is its nominal value.
const CalibrationConstant kK2Table[K2Calibrator::kNumConstants] = {
    {"AIN0 Slope", 0.0003235316, 0.0003235316, 0.0394, 0},
    {"AIN0 Offset", -10.53296, -10.53296, 0.033, 0},
    {"AIN1 Slope", 0.0003236028, 0.0003236028, 0.0394, 0},
    {"AIN1 Offset", -10.53448, -10.53448, 0.033, 0},
    {"AIN2 Slope", 0.0003235439, 0.0003235439, 0.0394, 0},
    {"AIN2 Offset", -10.53060, -10.53060, 0.033, 0},
    {"AIN3 Slope", 0.0003236133, 0.0003236133, 0.0394, 0},
    {"AIN3 Offset", -10.53021, -10.53021, 0.033, 0},
    {"LV Slope", 3.826692e-05, 3.826692e-05, 0.0224, 0},
    {"LV Offset", 0.002484, 0.002484, 4.8533, 0},
    {"SpecV Slope", -3.839420e-05, -3.839420e-05, 0.022, 0},
    {"SpecV Offset", 2.507430, 2.507430, 0.0205, 0},
    {"DAC0 Slope", 13107.68, 13107.68, 0.043, 0},
    {"DAC0 Offset", 54.09106, 54.09106, 11.6813, 0},
    {"DAC1 Slope", 13107.67, 13107.67, 0.0433, 0},
    {"DAC1 Offset", 54.04432, 54.04432, 11.8758, 0},
    {"Temp Slope", -92.6, -92.6, 0.01, 0},
    {"Temp Offset", 467.6, 467.6, 0.01, 0},
    {"I Bias", 1.5e-08, 1.5e-08, 3.0, 0.05},
};

// Positions in flash order.
constexpr int kLvSlope = 8;
constexpr int kLvOffset = 9;
constexpr int kSpecVSlope = 10;
constexpr int kSpecVOffset = 11;
// The highest address of AIN0 to AIN3 (AIN n is at address 2n).
constexpr int kLastAinAddress = 6;
// Inputs above this address use the SpecV pair when read at gain index 1,
// the LV pair otherwise.
constexpr int kLastLowAddress = 7;
constexpr int kSpecVGainIndex = 1;
}  // namespace

K2Calibrator::K2Calibrator(const std::shared_ptr<DQXDev>& device)
    : KSeriesCalibrator(kNumConstants) {
    LoadConstants(device);
}

void K2Calibrator::SetDefaultConstants(int errorCode) {
    SetDefaultsFrom(kK2Table, errorCode);
}

bool K2Calibrator::ValidateConstants(const std::shared_ptr<DQXDev>& device) {
    return ValidateAgainst(kK2Table, device, [](int) { return true; });
}

KSeriesCalibrator::ChannelCalibration K2Calibrator::CalibrationFor(int address, int gainIndex,
                                                                   int) const {
    int slope = kLvSlope, offset = kLvOffset;
    if (address >= 0 && address <= kLastAinAddress) {
        slope = 2 * (address / 2);
        offset = slope + 1;
    } else if (address > kLastLowAddress && gainIndex == kSpecVGainIndex) {
        slope = kSpecVSlope;
        offset = kSpecVOffset;
    }
    ChannelCalibration calibration;
    calibration.slope = constants_[static_cast<size_t>(slope)];
    calibration.offset = constants_[static_cast<size_t>(offset)];
    return calibration;
}

}  // namespace dqx
