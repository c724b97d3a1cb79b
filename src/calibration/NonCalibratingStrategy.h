#ifndef DQX_CALIBRATION_NONCALIBRATINGSTRATEGY_H
#define DQX_CALIBRATION_NONCALIBRATINGSTRATEGY_H

#include "calibration/CalibrationStrategy.h"

namespace dqx {

// Streams of data type 3: the device already sends each value as a 32-bit
// float, so a sample only needs decoding. No constants are involved.
class NonCalibratingStrategy : public CalibrationStrategy {
public:
    // The sample's bytes (host order, 1 to 4 of them) as a 32-bit float.
    // Raises DQXE_INVALID_LENGTH for any other count.
    double Convert(const uint8_t* sample, int byteCount, const StreamChannelList& channels,
                   int channelIndex) override;
    void ConvertWire(const uint8_t* wire, int count, int bytesPerSample,
                     const StreamChannelList& channels, int& channelIndex, double* out) override;
};

}  // namespace dqx

#endif
