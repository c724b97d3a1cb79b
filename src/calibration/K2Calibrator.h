#ifndef DQX_CALIBRATION_K2CALIBRATOR_H
#define DQX_CALIBRATION_K2CALIBRATOR_H

#include <memory>

#include "calibration/KSeriesCalibrator.h"

namespace dqx {

// K2 calibration: 19 constants. A slope and an offset for each of AIN0 to
// AIN3, for the low-voltage (LV) and the SpecV inputs, for both DACs and the
// temperature sensor; then the input bias current.
class K2Calibrator : public KSeriesCalibrator {
public:
    static constexpr int kNumConstants = 19;

    // Reads (or falls back from) the device's constants; raises
    // DQXE_UNKNOWN_ERROR only when the built-in ones fail their own check.
    explicit K2Calibrator(const std::shared_ptr<DQXDev>& device);

protected:
    void SetDefaultConstants(int errorCode) override;
    bool ValidateConstants(const std::shared_ptr<DQXDev>& device) override;
    ChannelCalibration CalibrationFor(int address, int gainIndex,
                                      int resolutionIndex) const override;
};

}  // namespace dqx

#endif
