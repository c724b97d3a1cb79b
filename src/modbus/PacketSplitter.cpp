/*
 * Greedily takes consecutive frames into packets whose request and response both stay within
 * maxBytes; each call resumes where the last one stopped.
 */
#include "modbus/PacketSplitter.h"

#include "api/TevorakM.h"

namespace dqx {

PacketSplitter::Run PacketSplitter::NextRun() {
    const size_t start = next_;
    if (start >= frames_.size()) throw static_cast<int>(DQXE_INDEX_OUT_OF_RANGE);
    // Both packets start at 8 header bytes. Each frame adds 4 request bytes, and its data go to
    // the request for a write or the response for a read. The first frame is kept even when it
    // overflows.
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
    return Run{frames_.data() + start, last + 1 - start};
}

std::vector<Frame> PacketSplitter::Next() {
    const Run run = NextRun();
    return std::vector<Frame>(run.frames, run.frames + run.count);
}

}  // namespace dqx
