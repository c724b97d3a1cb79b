#ifndef DQX_STREAM_STREAMSTATUS_H
#define DQX_STREAM_STREAMSTATUS_H

#include <cstdint>

#include "api/TevorakM.h"

namespace dqx {

// The statuses a device sends with stream data are the public header's
// DQX_STREAM_STATUS_* (with DQX_STREAM_STATUS_RECOVERED the additional
// information is the number of scans skipped). Any other non-zero status is
// an error of the device's that ends the stream.
inline bool IsStreamDataStatus(int status) {
    return status == 0 || status == DQX_STREAM_STATUS_RECOVERING ||
           status == DQX_STREAM_STATUS_RECOVERED || status == DQX_STREAM_STATUS_BURST_COMPLETE;
}

// A big-endian 16-bit field of stream data.
inline uint16_t StreamField16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace dqx

#endif
