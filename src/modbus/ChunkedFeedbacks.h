#ifndef DQX_MODBUS_CHUNKEDFEEDBACKS_H
#define DQX_MODBUS_CHUNKEDFEEDBACKS_H

#include "modbus/CompositeOperation.h"

namespace dqx {

class UserIntent;
class TransactionIDGenerator;

// A request too large for one packet: one feedback packet per run of frames
// that fits, all transaction identifiers taken at construction.
class ChunkedFeedbacks : public CompositeOperation {
public:
    ChunkedFeedbacks(const TransactionIDGenerator& generator, const UserIntent& request,
                     int maxBytes);
};

}  // namespace dqx

#endif
