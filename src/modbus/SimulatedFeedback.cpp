/*
 * Turns a request into one single-direction operation per frame, in frame order, each with its own
 * transaction ID from the generator; only write frames pass their data pointer.
 */
#include "modbus/SimulatedFeedback.h"

#include "api/TevorakM.h"
#include "modbus/SingleDirectionModbusOperation.h"
#include "modbus/TransactionIDGenerator.h"
#include "modbus/UserIntent.h"

namespace dqx {

SimulatedFeedback::SimulatedFeedback(const TransactionIDGenerator& generator,
                                     const UserIntent& request) {
    for (const Frame& f : request.Frames()) {
        int transactionId = generator.Next();
        const uint8_t* data = f.GetDirection() == DQX_WRITE ? f.GetBytesValuesPointer() : nullptr;
        members_.push_back(std::make_unique<SingleDirectionModbusOperation>(
            transactionId, f.GetDirection(), f.GetNumRegisters(), f.GetAddress(),
            request.GetUnitID(), data));
    }
}

}  // namespace dqx
