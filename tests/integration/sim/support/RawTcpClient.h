// A blocking TCP client on 127.0.0.1 whose every wait is bounded.
#pragma once

#include <cstddef>
#include <string>

#include "support/Packets.h"

namespace simtest {

class RawTcpClient {
public:
    RawTcpClient() = default;
    ~RawTcpClient();
    RawTcpClient(const RawTcpClient&) = delete;
    RawTcpClient& operator=(const RawTcpClient&) = delete;

    bool Connect(int port, int timeoutMs = 3000);
    void Close();
    bool Send(const Bytes& bytes);
    bool SendText(const std::string& text);
    // Up to count bytes: returns early only at the time-out or when the peer closes.
    Bytes Receive(size_t count, int timeoutMs = 3000);
    // Whatever arrives until nothing more comes for quietMs (at most timeoutMs in all).
    Bytes ReceiveAll(int quietMs, int timeoutMs = 3000);
    // One request and an answer of the expected size.
    Bytes Exchange(const Bytes& request, size_t answerSize, int timeoutMs = 3000);
    // One request and the answer its own length field announces (an 8-byte
    // answer and a 9-byte exception alike).
    Bytes ExchangeFramed(const Bytes& request, int timeoutMs = 3000);
    // True when the peer closes or resets the connection within the time-out.
    bool PeerClosed(int timeoutMs = 3000);

private:
    int fd_ = -1;
};

}  // namespace simtest
