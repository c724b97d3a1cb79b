#include "modbus/PacketSplitter.h"

#include "api/TevorakM.h"

namespace dqx {

std::vector<Frame> PacketSplitter::Next() {
    const size_t start = next_;
    if (start >= frames_.size()) throw static_cast<int>(DQXE_INDEX_OUT_OF_RANGE);
    long long requestBytes = 8, responseBytes = 8;
    size_t last = start;
    for (size_t i = start; i < frames_.size(); ++i) {
        const Frame& f = frames_[i];
        if (f.GetDirection() == DQX_WRITE) {
            requestBytes += 4 + f.GetNumBytes();
        } else {
            requestBytes += 4;
            responseBytes += f.GetNumBytes();
        }
        if (requestBytes > maxBytes_ || responseBytes > maxBytes_) break;
        last = i;
    }
    next_ = last + 1;
    return std::vector<Frame>(frames_.begin() + static_cast<long>(start),
                              frames_.begin() + static_cast<long>(last) + 1);
}

}  // namespace dqx
