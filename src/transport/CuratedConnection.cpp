/*
 * Packet-level wrappers around a shared Connection used by the Modbus operations. For picks the
 * padded variant when the link reports IsPadded and the undecorated one otherwise; a null
 * connection reaches the undecorated constructor, which raises DQXE_NULL_OBJECT. Sending checks
 * the length against the raw packet maximum before calling WriteBytes; receiving passes straight
 * to ReadBytes.
 */
#include "transport/CuratedConnection.h"

#include <cstring>
#include <vector>

#include "api/TevorakM.h"
#include "log/Logger.h"

namespace dqx {

CuratedConnection::CuratedConnection(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {
    if (!connection_) throw static_cast<int>(DQXE_NULL_OBJECT);
}

std::unique_ptr<CuratedConnection> CuratedConnection::For(std::shared_ptr<Connection> connection) {
    if (connection && connection->IsPadded())
        return std::make_unique<PaddedPacketConnection>(std::move(connection));
    return std::make_unique<UndecoratedPacketConnection>(std::move(connection));
}

void PaddedPacketConnection::SendPacket(const uint8_t* data, int length, int timeoutMs) {
    // Two bytes of padding count against the raw limit: with 64 raw bytes, 62 fits and 63 raises.
    if (length < 0 || connection_->GetAttributes().GetRawMaxPacketBytes() < length + 2)
        throw static_cast<int>(DQXE_PACKET_SIZE_TOO_LARGE);
    // Zero-filled, so the two leading bytes are the padding.
    std::vector<uint8_t> padded(static_cast<size_t>(length) + 2, 0);
    if (length > 0) std::memcpy(padded.data() + 2, data, static_cast<size_t>(length));
    connection_->WriteBytes(padded.data(), length + 2, timeoutMs);
}

void PaddedPacketConnection::ReceivePacket(uint8_t* buffer, int size, int* received,
                                           int timeoutMs) {
    // Replies are read as they come; no leading bytes are stripped here.
    connection_->ReadBytes(buffer, size, received, timeoutMs);
}

void UndecoratedPacketConnection::SendPacket(const uint8_t* data, int length, int timeoutMs) {
    if (length < 0 || connection_->GetAttributes().GetRawMaxPacketBytes() < length) {
        // A negative length is logged as an empty packet.
        Logger::GetInstance()->LogPacket(connection_->GetUserHandle(), 1, data,
                                         length < 0 ? 0 : length,
                                         "Packet is too large for the connection "
                                         "(DQXE_PACKET_SIZE_TOO_LARGE)");
        throw static_cast<int>(DQXE_PACKET_SIZE_TOO_LARGE);
    }
    connection_->WriteBytes(data, length, timeoutMs);
}

void UndecoratedPacketConnection::ReceivePacket(uint8_t* buffer, int size, int* received,
                                                int timeoutMs) {
    connection_->ReadBytes(buffer, size, received, timeoutMs);
}

}  // namespace dqx
