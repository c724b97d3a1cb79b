#ifndef DQX_RPC_DEVICECLAIMQUERY_H
#define DQX_RPC_DEVICECLAIMQUERY_H

#include <vector>

namespace dqx {

// One round of asking the other processes who holds a USB device.
class DeviceClaimQuery {
public:
    // The deadlines, in milliseconds from now, by which each process is asked
    // again when it has not answered: a short one, a middle one and the whole
    // time-out (T = 1000 gives 50, 200 and 1000).
    static std::vector<int> DeadlinesMs(int timeoutMs);
};

}  // namespace dqx

#endif
