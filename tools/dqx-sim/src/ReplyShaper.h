// Turns a correct answer into what a faulty device sends instead: a stale
// answer first, a wrong transaction ID, too few or too many bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "FaultPlan.h"

namespace dqxsim {

class ReplyShaper {
public:
    // The writes (or datagrams) to send, in order; empty for nothing.
    static std::vector<std::vector<uint8_t>> Shape(const std::vector<uint8_t>& reply,
                                                   const ReplyAction& action);
};

}  // namespace dqxsim
