#ifndef DQX_DEMO_DEMOUSBCONNECTION_H
#define DQX_DEMO_DEMOUSBCONNECTION_H

#include "transport/Connection.h"

namespace dqx {

// The link of the software-only demo device: no byte ever reaches a transport.
// Requests never come here (the demo operation answers them); raw transfers
// that bypass the operation fail.
class DemoUSBConnection : public Connection {
public:
    DemoUSBConnection(int pipe, int userHandle);

    void CloseLowLevel() override {}
    void Close() override {}
    int WriteBytes(const uint8_t* data, int length, int timeoutMs) override;
    void ReadBytes(uint8_t* buffer, int size, int* received, int timeoutMs) override;
    void PrepareForDevice(int) override {}
    bool ReadStaleBytes() override { return true; }
    bool Reconnect() override { return true; }
    bool ShouldReconnect() override { return false; }
    bool ReconnectAttemptsExhausted() override { return false; }
};

}  // namespace dqx

#endif
