#ifndef DQX_MODBUS_SINGLEDIRECTIONMODBUSOPERATION_H
#define DQX_MODBUS_SINGLEDIRECTIONMODBUSOPERATION_H

#include "modbus/ModbusOperation.h"
#include "modbus/OperationComponent.h"

namespace dqx {

// One read holding registers (function 3) or write multiple registers
// (function 16) packet, for devices without the feedback function.
class SingleDirectionModbusOperation : public SinglePacketOperation {
public:
    // Most registers one packet may carry: its byte count is one byte.
    static constexpr int kMaxRegisters = 127;

    // writeData holds 2 x registers bytes for a write and may be null for a read.
    SingleDirectionModbusOperation(int transactionId, int direction, int registers, int address,
                                   int unitId, const uint8_t* writeData);

    void BuildRequest(uint8_t* destination) override;
    int GetResponseDataSize() const override { return direction_ == 0 ? 2 * registers_ : 0; }
    void Execute(CuratedConnection& connection, int timeoutMs, bool retryOnMismatch, Buffer& output,
                 int* errorAddress) override;
    int GetNumFrames() const override { return 1; }
    int GetResponseSize() const override { return direction_ == 0 ? 9 + 2 * registers_ : 12; }
    int GetRequestSize() const override { return direction_ == 0 ? 12 : 13 + 2 * registers_; }

    uint16_t GetTransactionId() const { return transactionId_; }

private:
    uint16_t transactionId_;
    int direction_;
    int registers_;
    uint16_t address_;
    uint8_t unitId_;
    ComponentList components_;
};

}  // namespace dqx

#endif
