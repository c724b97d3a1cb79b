#ifndef DQX_TRANSPORT_CURATEDCONNECTION_H
#define DQX_TRANSPORT_CURATEDCONNECTION_H

#include <memory>

#include "transport/Connection.h"

namespace dqx {

// The packet-level view of a connection used by the Modbus operations: it
// enforces the link's packet-size limit and adds the link's decoration.
class CuratedConnection {
public:
    explicit CuratedConnection(std::shared_ptr<Connection> connection);
    virtual ~CuratedConnection() = default;

    virtual void SendPacket(const uint8_t* data, int length, int timeoutMs) = 0;
    virtual void ReceivePacket(uint8_t* buffer, int size, int* received, int timeoutMs) = 0;

    Connection& GetConnection() const { return *connection_; }

    // The decorator a link needs: padded or undecorated.
    static std::unique_ptr<CuratedConnection> For(std::shared_ptr<Connection> connection);

protected:
    std::shared_ptr<Connection> connection_;
};

// Links of the older models over USB: every packet is sent after two zero bytes.
class PaddedPacketConnection : public CuratedConnection {
public:
    using CuratedConnection::CuratedConnection;
    void SendPacket(const uint8_t* data, int length, int timeoutMs) override;
    void ReceivePacket(uint8_t* buffer, int size, int* received, int timeoutMs) override;
};

// Every other link: packets go out as they are.
class UndecoratedPacketConnection : public CuratedConnection {
public:
    using CuratedConnection::CuratedConnection;
    void SendPacket(const uint8_t* data, int length, int timeoutMs) override;
    void ReceivePacket(uint8_t* buffer, int size, int* received, int timeoutMs) override;
};

}  // namespace dqx

#endif
