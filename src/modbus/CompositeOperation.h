#ifndef DQX_MODBUS_COMPOSITEOPERATION_H
#define DQX_MODBUS_COMPOSITEOPERATION_H

#include <memory>
#include <vector>

#include "modbus/ModbusOperation.h"

namespace dqx {

// Runs its member operations one after another, stopping at the first error;
// sizes and counts are the members' sums.
class CompositeOperation : public ModbusOperation {
public:
    void BuildRequest(uint8_t* destination) override;
    void CopyResponse(uint8_t* destination) override;
    int GetResponseDataSize() const override;
    void Execute(CuratedConnection& connection, int timeoutMs, bool retryOnMismatch, Buffer& output,
                 int* errorAddress) override;
    int GetNumFrames() const override;
    int GetResponseSize() const override;
    int GetRequestSize() const override;
    int GetReceivedLength() const override;

    size_t MemberCount() const { return members_.size(); }
    ModbusOperation& Member(size_t i) const { return *members_[i]; }

protected:
    std::vector<std::unique_ptr<ModbusOperation>> members_;
};

}  // namespace dqx

#endif
