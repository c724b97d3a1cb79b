#ifndef DQX_CALIBRATION_CALIBRATIONSTRATEGY_H
#define DQX_CALIBRATION_CALIBRATIONSTRATEGY_H

#include <cstdint>
#include <memory>
#include <string>

#include "stream/StreamChannelList.h"

namespace dqx {

class DQXDev;

// Turns raw stream samples into the values handed to the caller: volts for
// analog inputs, the raw number for other channels. One strategy per device
// and sample data type; it lives as long as the device and is used by one
// stream at a time (the receiver's decoding thread).
class CalibrationStrategy {
public:
    virtual ~CalibrationStrategy() = default;

    // One sample whose byteCount bytes are in host order; channelIndex is the
    // sample's position in the scan. Raises error codes.
    virtual double Convert(const uint8_t* sample, int byteCount, const StreamChannelList& channels,
                           int channelIndex) = 0;

    // count samples of bytesPerSample bytes each, as they arrive on the wire
    // (big-endian), into out. channelIndex is the first sample's position in
    // the scan and is advanced past the last one. The same results as Convert
    // sample by sample; strategies may do it faster.
    virtual void ConvertWire(const uint8_t* wire, int count, int bytesPerSample,
                             const StreamChannelList& channels, int& channelIndex, double* out);

    // Forgets what one stream left behind (a dummy scan in progress), so that
    // a later stream on the same device starts clean. Called before a stream's
    // first sample; the flash is not read again.
    virtual void ResetStreamState() {}
    // Called by every stream start before its first sample: forgets what the
    // previous stream left behind and takes up the settings as they are now.
    // Constants read from the device's flash are kept; they are read here
    // only when no stream needed them before. Raises error codes.
    virtual void PrepareForStream(const std::shared_ptr<DQXDev>& device) {
        (void)device;
        ResetStreamState();
    }

    bool UsesDefaultConstants() const { return usingDefaultConstants_; }
    // Why the defaults are in use (0 when the device's constants are).
    int GetLoadErrorCode() const { return loadErrorCode_; }

    // The range check every calibration constant goes through: false (with a
    // warning naming the constant) when value is NaN or outside [min, max].
    // Raises DQXE_UNKNOWN_ERROR when min > max.
    static bool CheckConstant(float value, const std::string& name,
                              const std::shared_ptr<DQXDev>& device, double min, double max);

protected:
    bool usingDefaultConstants_ = false;
    int loadErrorCode_ = 0;
};

}  // namespace dqx

#endif
