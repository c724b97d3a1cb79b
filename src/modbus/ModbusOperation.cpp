/*
 * Receives a single-packet operation's response into a zeroed block and keeps a count of the bytes
 * that arrived, clamped to the block when the connection raises. After a failure it offers two
 * follow-ups: spotting a complete late reply to another transaction, and asking the device to
 * explain an exception reply. Receive must run before the other three methods, since each reads
 * response_ and received_.
 */
#include "modbus/ModbusOperation.h"

#include <cstring>

#include "api/TevorakM.h"
#include "modbus/ModbusFraming.h"
#include "transport/CuratedConnection.h"

namespace dqx {

void SinglePacketOperation::CopyResponse(uint8_t* destination) {
    // Only the received bytes are copied, and nothing at all while received_ is still -1 or is 0,
    // so destination needs room for received_ bytes.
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

bool SinglePacketOperation::IsWholeReplyToAnother(uint16_t transactionId) const {
    if (received_ < 8) return false;
    // Bytes 4 and 5 hold the header's length field, which counts what follows the first six bytes:
    // a field of 6 announces a 12-byte reply.
    const int announced = 6 + ((response_[4] << 8) | response_[5]);
    const uint16_t received = static_cast<uint16_t>((response_[0] << 8) | response_[1]);
    return announced == received_ && received != transactionId;
}

void SinglePacketOperation::ExplainException(CuratedConnection& connection, int error,
                                             int timeoutMs, uint16_t transactionId, uint8_t unitId,
                                             int* errorAddress, bool feedback) {
    // Only a real exception response is explained; a short normal reply stays what it is.
    if ((error == DQXE_MODBUS_EXCEPTION_RESPONSE || error == DQXE_INCORRECT_NUM_RESPONSE_BYTES) &&
        modbus::IsExceptionResponse(response_.data(), received_)) {
        modbus::RetrieveDeviceError(connection, timeoutMs, response_[8], transactionId, unitId,
                                    errorAddress, feedback);
    }
}

}  // namespace dqx
