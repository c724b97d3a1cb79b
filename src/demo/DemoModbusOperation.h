/*
 * Declares the demo device's Modbus operation. It overrides each ModbusOperation hook, keeping
 * only a zero-filled buffer of the request's read size and the request's frame count.
 */
#ifndef DQX_DEMO_DEMOMODBUSOPERATION_H
#define DQX_DEMO_DEMOMODBUSOPERATION_H

#include <vector>

#include "modbus/ModbusOperation.h"

namespace dqx {

class UserIntent;

// The demo device's answer to every request: writes are accepted and
// forgotten, every read returns zeros.
class DemoModbusOperation : public ModbusOperation {
public:
    explicit DemoModbusOperation(const UserIntent& request);

    void BuildRequest(uint8_t* destination) override;
    void CopyResponse(uint8_t* destination) override;
    // Both this and GetReceivedLength report the buffer size, which is the sum of the byte counts
    // of the read frames.
    int GetResponseDataSize() const override { return static_cast<int>(data_.size()); }
    void Execute(CuratedConnection& connection, int timeoutMs, bool retryOnMismatch, Buffer& output,
                 int* errorAddress) override;
    int GetNumFrames() const override { return numFrames_; }
    int GetResponseLengthField() const override;
    int GetRequestLengthField() const override;
    int GetResponseSize() const override;
    int GetRequestSize() const override;
    int GetReceivedLength() const override { return static_cast<int>(data_.size()); }

private:
    std::vector<uint8_t> data_;
    // Copied from the request in the constructor and never changed.
    int numFrames_;
};

}  // namespace dqx

#endif
