#ifndef DQX_TRANSPORT_NIXTCPAUTORESPONSECONNECTION_H
#define DQX_TRANSPORT_NIXTCPAUTORESPONSECONNECTION_H

#include <atomic>

#include "transport/AutoResponseConnection.h"

namespace dqx {

// Stream packets pushed by a network device on its own TCP connection to the
// device's stream port.
class NixTCPAutoResponseConnection : public AutoResponseConnection {
public:
    // Takes over a connected socket.
    NixTCPAutoResponseConnection(int socket, int userHandle);
    ~NixTCPAutoResponseConnection() override;

    int ReadStream(uint8_t* buffer, int maxBytes, int packetBytes) override;
    // A read returns as soon as one whole packet is there (the low-water
    // mark), with whatever else has come: one system call for what piled up
    // while the thread was away, not one per packet.
    int MaxPacketsPerRead() const override { return 64; }
    void SetTimeout(int ms) override;
    int GetTimeout() const override { return timeoutMs_; }
    void Close() override;
    void PrepareForStreaming(int packetBytes) override;
    void EndStreaming() override;
    void GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) override;

private:
    std::atomic<int> socket_;
    int timeoutMs_ = 0;
    std::atomic<bool> ended_{false};
};

}  // namespace dqx

#endif
