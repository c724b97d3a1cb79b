#ifndef DQX_STREAM_STREAMSTATUS_H
#define DQX_STREAM_STREAMSTATUS_H

#include <cstdint>

namespace dqx {

// The statuses a device sends with stream data. Any other non-zero status
// is an error of the device's that ends the stream.
constexpr int kStreamStatusRecovering = 2940;  // the device's buffer overflowed; catching up
constexpr int kStreamStatusRecovered = 2941;   // caught up; additional information = scans skipped
constexpr int kStreamStatusBurstComplete = 2944;

inline bool IsStreamDataStatus(int status) {
    return status == 0 || status == kStreamStatusRecovering || status == kStreamStatusRecovered ||
           status == kStreamStatusBurstComplete;
}

// A big-endian 16-bit field of stream data.
inline uint16_t StreamField16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace dqx

#endif
