#include "rpc/DeviceClaimQuery.h"

#include <algorithm>

namespace dqx {

std::vector<int> DeviceClaimQuery::DeadlinesMs(int timeoutMs) {
    std::vector<int> deadlines;
    if (timeoutMs > 10) deadlines.push_back(std::max(timeoutMs / 20, 10));
    if (timeoutMs > 50) deadlines.push_back(std::max(timeoutMs / 5, 50));
    deadlines.push_back(timeoutMs);
    return deadlines;
}

}  // namespace dqx
