#ifndef DQX_TRANSPORT_NIXTCPCONNECTION_H
#define DQX_TRANSPORT_NIXTCPCONNECTION_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "transport/Connection.h"
#include "transport/NetworkReconnector.h"

namespace dqx {

// The command link to a device over Modbus TCP: one connected socket, one
// request and one reply at a time, each bounded by its time-out.
class NixTCPConnection : public Connection {
public:
    static constexpr int kScratchBytes = 1040;

    // ip in network order; socket already connected.
    NixTCPConnection(int port, uint32_t ip, int socket, int userHandle);
    ~NixTCPConnection() override;

    void CloseLowLevel() override;
    void Close() override { CloseLowLevel(); }
    int WriteBytes(const uint8_t* data, int length, int timeoutMs) override;
    void ReadBytes(uint8_t* buffer, int size, int* received, int timeoutMs) override;
    void PrepareForDevice(int) override {}
    bool ReadStaleBytes() override { return reconnector_->ReadStaleBytes(); }
    bool Reconnect() override;
    bool ShouldReconnect() override { return reconnector_->ShouldReconnect(); }
    bool ReconnectAttemptsExhausted() override {
        return reconnector_->ReconnectAttemptsExhausted();
    }

    NetworkReconnector& GetReconnector() { return *reconnector_; }
    int GetSocket() const { return static_cast<int>(GetLowLevelHandle()); }

private:
    // Sets a socket time-out only when it differs from the one in force on
    // this socket: a system call per request saved. false when it failed.
    bool SetTimeoutOption(int fd, int option, int timeoutMs, std::atomic<int>& current);
    // Receives into buffer until *want bytes are in, the device closes the
    // link or the deadline passes. Once the reply's header is in, *want
    // shrinks to the length it announces (never below what was read, nor above
    // size); headerSeen says the peek saw the header and *want already is that
    // length, so the reply is taken in one go. Returns the bytes received, or
    // the failed recv's result, with *error set: ETIMEDOUT when nothing came in
    // time, 0 when part of a reply came and the rest did not.
    static ssize_t ReceiveUntil(int fd, uint8_t* buffer, int size, int* want, bool headerSeen,
                                std::chrono::steady_clock::time_point deadline, int* error);

    std::unique_ptr<NetworkReconnector> reconnector_;
    // Time-outs in force on the current socket (-1: not set since it opened).
    // Used under the connection mutex; reset whenever the socket changes.
    std::atomic<int> sendTimeoutMs_{-1};
    std::atomic<int> receiveTimeoutMs_{-1};
};

}  // namespace dqx

#endif
