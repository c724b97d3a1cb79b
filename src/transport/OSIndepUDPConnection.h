#ifndef DQX_TRANSPORT_OSINDEPUDPCONNECTION_H
#define DQX_TRANSPORT_OSINDEPUDPCONNECTION_H

#include <atomic>

#include "transport/Connection.h"

namespace dqx {

// A command link over UDP: each request one datagram, each reply one datagram.
// The socket is connected to the device's address and port, so the kernel
// drops datagrams from anyone else.
class OSIndepUDPConnection : public Connection {
public:
    static constexpr int kDrainBytes = 1040;

    // ip in network order. Raises DQXE_NETWORK_ERROR when no socket can be made.
    OSIndepUDPConnection(int port, uint32_t ip, int timeoutMs, int userHandle);
    ~OSIndepUDPConnection() override;

    void CloseLowLevel() override {}
    void Close() override {}
    int WriteBytes(const uint8_t* data, int length, int timeoutMs) override;
    void ReadBytes(uint8_t* buffer, int size, int* received, int timeoutMs) override;
    void PrepareForDevice(int) override {}
    bool ReadStaleBytes() override;
    bool Reconnect() override;
    bool ShouldReconnect() override { return true; }
    bool ReconnectAttemptsExhausted() override { return staleReads_.load() > 2; }

    // The local port the replies come to.
    int GetLocalPort() const;
    int StaleReads() const { return staleReads_.load(); }
    bool SocketFailed() const { return socketFailed_.load(); }

private:
    int OpenSocket();
    bool Drain();

    std::atomic<int> socket_{-1};
    std::atomic<int> timeoutMs_;
    std::atomic<int> staleReads_{0};
    std::atomic<bool> socketFailed_{false};
};

}  // namespace dqx

#endif
