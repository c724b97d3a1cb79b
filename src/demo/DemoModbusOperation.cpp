/*
 * Answers a request without touching any device. The constructor sizes a zero-filled buffer to the
 * total bytes of the request's read frames; write frames add nothing. CopyResponse and Execute
 * hand those zeros out. The packet-level queries raise DQXE_UNKNOWN_ERROR as an int, since no
 * packet is ever built.
 */
#include "demo/DemoModbusOperation.h"

#include <cstring>

#include "api/TevorakM.h"
#include "modbus/UserIntent.h"

namespace dqx {

namespace {
// Being [[noreturn]] lets the int-returning getters below end without a return statement.
[[noreturn]] void NoPacket() {
    throw static_cast<int>(DQXE_UNKNOWN_ERROR);
}
}  // namespace

DemoModbusOperation::DemoModbusOperation(const UserIntent& request)
    : numFrames_(request.GetNumFrames()) {
    size_t bytes = 0;
    for (const Frame& f : request.Frames()) {
        if (f.GetDirection() == DQX_READ) bytes += static_cast<size_t>(f.GetNumBytes());
    }
    data_.assign(bytes, 0);
}

void DemoModbusOperation::BuildRequest(uint8_t*) {
    NoPacket();
}

void DemoModbusOperation::CopyResponse(uint8_t* destination) {
    // The buffer is empty when the request has no read frames, and the copy is skipped then.
    if (!data_.empty()) std::memcpy(destination, data_.data(), data_.size());
}

void DemoModbusOperation::Execute(CuratedConnection&, int, bool, Buffer& output, int*) {
    if (!data_.empty()) output.WriteBytes(data_.data(), static_cast<int>(data_.size()));
}

int DemoModbusOperation::GetResponseLengthField() const {
    NoPacket();
}
int DemoModbusOperation::GetRequestLengthField() const {
    NoPacket();
}
int DemoModbusOperation::GetResponseSize() const {
    NoPacket();
}
int DemoModbusOperation::GetRequestSize() const {
    NoPacket();
}

}  // namespace dqx
