#ifndef DQX_CALIBRATION_K5CALIBRATOR_H
#define DQX_CALIBRATION_K5CALIBRATOR_H

#include <memory>

#include "calibration/KSeriesCalibrator.h"

namespace dqx {

// K5 calibration: 41 constants. For the high-speed converter (HS) and the
// high-resolution one (HR), each of the four ranges has a positive slope, a
// negative slope, a center (the raw reading of 0 V) and an offset; then the
// DACs, the temperature sensor, the current sources and the bias current.
// Stream readings come from the high-speed converter.
class K5Calibrator : public KSeriesCalibrator {
public:
    static constexpr int kNumConstants = 41;
    // Ranges by gain index: ±10 V, ±1 V, ±0.1 V, ±0.01 V.
    static constexpr int kNumRanges = 4;
    // The temperature sensor, AIN14.
    static constexpr int kAin14Address = 28;

    // Reads (or falls back from) the device's constants; raises
    // DQXE_UNKNOWN_ERROR only when the built-in ones fail their own check.
    explicit K5Calibrator(const std::shared_ptr<DQXDev>& device);

protected:
    void SetDefaultConstants(int errorCode) override;
    // The high-resolution rows count only on a device that has that
    // converter (bit 0 of the option bits).
    bool ValidateConstants(const std::shared_ptr<DQXDev>& device) override;
    // Raises DQXE_UNKNOWN_ERROR for a gain index outside the four ranges.
    ChannelCalibration CalibrationFor(int address, int gainIndex,
                                      int resolutionIndex) const override;
};

}  // namespace dqx

#endif
