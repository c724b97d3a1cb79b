#ifndef DQX_MODBUS_PACKETSPLITTER_H
#define DQX_MODBUS_PACKETSPLITTER_H

#include <cstddef>
#include <vector>

#include "modbus/Frame.h"

namespace dqx {

// Cuts a list of frames into runs that each fit one feedback packet of at
// most maxBytes, request and response alike. A frame too large for any packet
// still forms a packet of its own (which the link then refuses).
class PacketSplitter {
public:
    PacketSplitter(const std::vector<Frame>& frames, int maxBytes)
        : frames_(frames), maxBytes_(maxBytes) {}

    // A run of consecutive frames of the list.
    struct Run {
        const Frame* frames;
        size_t count;
    };

    bool HasMore() const { return next_ < frames_.size(); }
    // The frames of the next packet, as a run of the list (no copy).
    Run NextRun();
    // The same as a list of its own.
    std::vector<Frame> Next();

private:
    const std::vector<Frame>& frames_;
    int maxBytes_;
    size_t next_ = 0;
};

}  // namespace dqx

#endif
