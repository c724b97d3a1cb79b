/*
 * Turns stream samples that already hold 32-bit floats into doubles without calibration. Convert
 * reads one sample in host byte order, while ConvertWire decodes a run of big-endian 4-byte
 * samples and keeps the caller's channel position in step.
 */
#include "calibration/NonCalibratingStrategy.h"

#include <cstring>

#include "api/TevorakM.h"

namespace dqx {

double NonCalibratingStrategy::Convert(const uint8_t* sample, int byteCount,
                                       const StreamChannelList&, int) {
    // More than four bytes cannot be a 32-bit float, and copying them would
    // write past the value.
    if (byteCount < 1 || byteCount > static_cast<int>(sizeof(float)))
        throw static_cast<int>(DQXE_INVALID_LENGTH);
    // Starting at zero means a short sample fills only the first bytes of the float in memory, and
    // the rest stay zero.
    float value = 0.0f;
    std::memcpy(&value, sample, static_cast<size_t>(byteCount));
    return value;
}

void NonCalibratingStrategy::ConvertWire(const uint8_t* wire, int count, int bytesPerSample,
                                         const StreamChannelList& channels, int& channelIndex,
                                         double* out) {
    if (bytesPerSample != static_cast<int>(sizeof(float))) {
        CalibrationStrategy::ConvertWire(wire, count, bytesPerSample, channels, channelIndex, out);
        return;
    }
    const int numChannels = channels.numChannels;
    int index = channelIndex;
    for (int i = 0; i < count; ++i, wire += 4) {
        // Wire bytes come most significant first, so 3F 80 00 00 assembles to 0x3F800000, which
        // reads as 1.0.
        const uint32_t bits = (static_cast<uint32_t>(wire[0]) << 24) |
                              (static_cast<uint32_t>(wire[1]) << 16) |
                              (static_cast<uint32_t>(wire[2]) << 8) | wire[3];
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        out[i] = value;
        // With 3 channels and a starting index of 2, two samples leave the index at 1.
        if (++index >= numChannels) index = 0;
    }
    channelIndex = index;
}

}  // namespace dqx
