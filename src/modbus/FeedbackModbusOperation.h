#ifndef DQX_MODBUS_FEEDBACKMODBUSOPERATION_H
#define DQX_MODBUS_FEEDBACKMODBUSOPERATION_H

#include <cstddef>
#include <vector>

#include "modbus/Frame.h"
#include "modbus/ModbusOperation.h"
#include "modbus/OperationComponent.h"

namespace dqx {

// One feedback packet (function 76): any mix of reads and writes.
class FeedbackModbusOperation : public SinglePacketOperation {
public:
    // Stale responses read again, at most, before the mismatch is reported.
    static constexpr int kMaxStaleReads = 64;

    // Raises DQXE_INVALID_TRANSACTION_ID, DQXE_INVALID_PROTOCOL_ID,
    // DQXE_INVALID_DIRECTION, or DQXE_PACKET_SIZE_TOO_LARGE for a frame of more
    // registers than its one-byte count can say.
    // The frames' value bytes stay the request's; the operation keeps no copy
    // of the frames themselves.
    FeedbackModbusOperation(int transactionId, int protocolId, int unitId, const Frame* frames,
                            size_t count);
    FeedbackModbusOperation(int transactionId, int protocolId, int unitId,
                            const std::vector<Frame>& frames)
        : FeedbackModbusOperation(transactionId, protocolId, unitId, frames.data(), frames.size()) {
    }

    void BuildRequest(uint8_t* destination) override;
    int GetResponseDataSize() const override { return responseDataSize_; }
    void Execute(CuratedConnection& connection, int timeoutMs, bool retryOnMismatch, Buffer& output,
                 int* errorAddress) override;
    int GetNumFrames() const override { return numFrames_; }
    int GetResponseSize() const override { return 8 + responseDataSize_; }
    int GetRequestSize() const override { return requestSize_; }

    uint16_t GetTransactionId() const { return transactionId_; }

private:
    // 0 when the received response passes every check, else the check's code.
    int CheckResponse(int size);

    uint16_t transactionId_;
    uint16_t protocolId_;
    uint8_t unitId_;
    int numFrames_;
    int requestSize_ = 8;
    int responseDataSize_ = 0;
    ComponentList components_;
};

}  // namespace dqx

#endif
