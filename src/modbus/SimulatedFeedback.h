#ifndef DQX_MODBUS_SIMULATEDFEEDBACK_H
#define DQX_MODBUS_SIMULATEDFEEDBACK_H

#include "modbus/CompositeOperation.h"

namespace dqx {

class UserIntent;
class TransactionIDGenerator;

// A feedback request for a device without function 76: one function 3 or 16
// packet per frame.
class SimulatedFeedback : public CompositeOperation {
public:
    SimulatedFeedback(const TransactionIDGenerator& generator, const UserIntent& request);
};

}  // namespace dqx

#endif
