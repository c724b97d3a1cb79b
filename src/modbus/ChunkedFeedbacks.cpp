/*
 * Splits one request into feedback operations that each fit in maxBytes. Each run of frames from
 * PacketSplitter becomes one member, with the next transaction ID from the generator, and all
 * members share the request's unit ID.
 */
#include "modbus/ChunkedFeedbacks.h"

#include "modbus/FeedbackModbusOperation.h"
#include "modbus/PacketSplitter.h"
#include "modbus/TransactionIDGenerator.h"
#include "modbus/UserIntent.h"

namespace dqx {

ChunkedFeedbacks::ChunkedFeedbacks(const TransactionIDGenerator& generator,
                                   const UserIntent& request, int maxBytes) {
    PacketSplitter splitter(request.Frames(), maxBytes);
    while (splitter.HasMore()) {
        int transactionId = generator.Next();
        const PacketSplitter::Run run = splitter.NextRun();
        members_.push_back(std::make_unique<FeedbackModbusOperation>(
            transactionId, 0, request.GetUnitID(), run.frames, run.count));
    }
}

}  // namespace dqx
