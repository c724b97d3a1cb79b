#include "modbus/ModbusOperation.h"

#include <cstring>

#include "api/TevorakM.h"
#include "transport/CuratedConnection.h"

namespace dqx {

void SinglePacketOperation::CopyResponse(uint8_t* destination) {
    if (received_ > 0) std::memcpy(destination, response_.data(), static_cast<size_t>(received_));
}

int SinglePacketOperation::Receive(CuratedConnection& connection, int size, int timeoutMs) {
    response_.assign(static_cast<size_t>(size), 0);
    int got = 0;
    wasReceived_ = true;
    try {
        connection.ReceivePacket(response_.data(), size, &got, timeoutMs);
        received_ = size;
        return 0;
    } catch (int code) {
        // Never trust a count beyond the block.
        received_ = got < 0 ? 0 : (got > size ? size : got);
        return code;
    }
}

}  // namespace dqx
