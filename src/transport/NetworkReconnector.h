#ifndef DQX_TRANSPORT_NETWORKRECONNECTOR_H
#define DQX_TRANSPORT_NETWORKRECONNECTOR_H

#include <atomic>

namespace dqx {

class NixTCPConnection;

// Tracks the transfer failures of one TCP link and repairs it: drains a late
// reply, or reconnects to the same endpoint after a reachability probe.
class NetworkReconnector {
public:
    explicit NetworkReconnector(NixTCPConnection& connection) : connection_(connection) {}
    virtual ~NetworkReconnector();

    // Reads a late reply with a short time-out; true when anything came.
    virtual bool ReadStaleBytes();
    // A new connected socket to the same endpoint in *socket, or false.
    virtual bool Reconnect(int* socket);
    virtual bool ShouldReconnect();
    virtual bool ReconnectAttemptsExhausted() { return reconnects_.load() > 1; }
    virtual void MarkTransferSucceeded() { transferFailed_.store(false); }
    virtual void MarkTransferFailed() { transferFailed_.store(true); }

    bool TransferFailed() const { return transferFailed_.load(); }
    int StaleReads() const { return staleReads_.load(); }

private:
    NixTCPConnection& connection_;
    std::atomic<int> staleReads_{0};
    std::atomic<int> reconnects_{0};
    std::atomic<bool> transferFailed_{false};
    int pendingSocket_ = 0;
};

}  // namespace dqx

#endif
