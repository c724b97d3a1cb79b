#ifndef DQX_TRANSPORT_NIXUSBAUTORESPONSECONNECTION_H
#define DQX_TRANSPORT_NIXUSBAUTORESPONSECONNECTION_H

#include <atomic>
#include <memory>

#include "transport/AutoResponseConnection.h"
#include "transport/NixUSBConnection.h"

namespace dqx {

// The stream endpoint of a device attached by USB, read through the device's
// own USB link.
class NixUSBAutoResponseConnection : public AutoResponseConnection {
public:
    NixUSBAutoResponseConnection(std::shared_ptr<NixUSBConnection> connection, int timeoutMs);

    int ReadStream(uint8_t* buffer, int maxBytes, int packetBytes) override;
    void SetTimeout(int ms) override { timeoutMs_.store(ms); }
    int GetTimeout() const override { return timeoutMs_.load(); }
    void Close() override {}
    // Drains what an earlier stream left on the endpoint.
    void PrepareForStreaming(int packetBytes) override;
    void EndStreaming() override;
    void GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) override;

private:
    std::shared_ptr<NixUSBConnection> connection_;
    std::atomic<int> timeoutMs_;
};

}  // namespace dqx

#endif
