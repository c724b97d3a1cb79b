#ifndef DQX_STREAM_STREAMCHANNELLIST_H
#define DQX_STREAM_STREAMCHANNELLIST_H

#include <vector>

namespace dqx {

// The in-channels of a running stream, in scan-list order: the channels that
// produce samples (stream-out entries are left out). Built at stream start;
// the receivers, the sample buffer and the calibration read it.
struct StreamChannelList {
    int numChannels = 0;
    std::vector<int> posChannels;        // Modbus address of each channel
    std::vector<int> gainIndices;        // range index: 0 = +-10 V, 1, 2, 3 smaller ranges
    std::vector<int> resolutionIndices;  // 1 for every channel
};

}  // namespace dqx

#endif
