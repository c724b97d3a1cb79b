/*
 * Provides the default batch conversion for every calibration strategy and the range check that
 * all calibration constants share. ConvertWire turns each big-endian sample into host byte order
 * in a scratch buffer, passes it to the virtual Convert, and moves the scan position forward,
 * wrapping at the channel count. CheckConstant logs a warning tagged with the device handle and
 * returns false for a NaN or out-of-range value. It throws an int error code when the range itself
 * is inverted.
 */
#include "calibration/CalibrationStrategy.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "api/TevorakM.h"
#include "devices/DQXDev.h"
#include "log/Logger.h"

namespace dqx {

namespace {
// Uses the stream's default formatting of six significant digits, so 0.0003235316 prints as
// 0.000323532.
std::string NumberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

int HandleOf(const std::shared_ptr<DQXDev>& device) {
    // A null device gives handle 0, so the warning is still logged.
    return device ? device->GetUserHandle() : 0;
}
}  // namespace

void CalibrationStrategy::ConvertWire(const uint8_t* wire, int count, int bytesPerSample,
                                      const StreamChannelList& channels, int& channelIndex,
                                      double* out) {
    if (count <= 0) return;
    // Each sample is turned around into host order in a scratch area; Convert
    // judges the byte count itself, so a bad one fails exactly as it would there.
    const int width = bytesPerSample > 0 ? bytesPerSample : 0;
    // Samples of up to 8 bytes use this stack buffer; a wider sample size allocates once per call,
    // not once per sample.
    uint8_t small[8];
    std::vector<uint8_t> large;
    uint8_t* host = small;
    if (width > static_cast<int>(sizeof(small))) {
        large.resize(static_cast<size_t>(width));
        host = large.data();
    }
    const int numChannels = channels.numChannels;
    for (int i = 0; i < count; ++i) {
        const uint8_t* sample = wire + static_cast<size_t>(i) * static_cast<size_t>(width);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (int b = 0; b < width; ++b) host[b] = sample[b];
#else
        // On a little-endian host the bytes are reversed: wire bytes 0x12 0x34 become
        // host[0]=0x34, host[1]=0x12, which reads as 0x1234.
        for (int b = 0; b < width; ++b) host[b] = sample[width - 1 - b];
#endif
        // If Convert throws, channelIndex stays at the failing sample's position, and out holds
        // only the earlier samples.
        out[i] = Convert(host, bytesPerSample, channels, channelIndex);
        // Example with 3 channels, starting at index 2 and count 3: the samples get indices 2, 0
        // and 1, and channelIndex ends at 2.
        if (++channelIndex >= numChannels) channelIndex = 0;
    }
}

bool CalibrationStrategy::CheckConstant(float value, const std::string& name,
                                        const std::shared_ptr<DQXDev>& device, double min,
                                        double max) {
    const int handle = HandleOf(device);
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    if (min > max) {
        logger->LogForDevice(DQX_WARNING,
                             "CalibrationStrategy - min greater than max. min: " + NumberText(min) +
                                 ", max : " + NumberText(max),
                             handle);
        // The error is thrown as a plain int, so callers must catch int.
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
    if (std::isnan(value)) {
        logger->LogForDevice(DQX_WARNING, "Calibration constant " + name + " is NaN ", handle);
        return false;
    }
    // Compared in double so the double bounds are not narrowed to float.
    const double v = static_cast<double>(value);
    if (v < min || v > max) {
        logger->LogForDevice(
            DQX_WARNING,
            "Calibration constant " + name +
                (v < min ? " too low - expected between " : " too high - expected between ") +
                NumberText(min) + " and " + NumberText(max) + " but was " + NumberText(v),
            handle);
        return false;
    }
    return true;
}

}  // namespace dqx
