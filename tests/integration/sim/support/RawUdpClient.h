// A UDP socket on 127.0.0.1 that sends to one port and waits, bounded, for answers.
#pragma once

#include "support/Packets.h"

namespace simtest {

class RawUdpClient {
public:
    RawUdpClient();
    ~RawUdpClient();
    RawUdpClient(const RawUdpClient&) = delete;
    RawUdpClient& operator=(const RawUdpClient&) = delete;

    bool SendTo(int port, const Bytes& datagram);
    // One datagram, or nothing at the time-out; fromPort receives the sender's port.
    Bytes Receive(int timeoutMs = 2000, int* fromPort = nullptr);

private:
    int fd_ = -1;
};

}  // namespace simtest
