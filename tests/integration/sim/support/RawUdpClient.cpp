#include "support/RawUdpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simtest {

RawUdpClient::RawUdpClient() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port stays 0 from the value initialisation, so the system picks the local port.
    if (fd_ >= 0) ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
}

RawUdpClient::~RawUdpClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawUdpClient::SendTo(int port, const Bytes& datagram) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds only when the whole datagram was accepted in one call.
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&where),
                    sizeof where) == static_cast<ssize_t>(datagram.size());
}

Bytes RawUdpClient::Receive(int timeoutMs, int* fromPort) {
    pollfd entry{fd_, POLLIN, 0};
    // Both a time-out and a poll error give empty bytes.
    if (::poll(&entry, 1, timeoutMs) <= 0) return {};
    // A datagram longer than 4096 bytes is cut to this size by recvfrom.
    uint8_t datagram[4096];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t result =
        ::recvfrom(fd_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (result < 0) return {};
    // The port arrives in network byte order.
    if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
    return Bytes(datagram, datagram + result);
}

}  // namespace simtest
