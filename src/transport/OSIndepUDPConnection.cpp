/*
 * Talks to a device over a UDP socket connected to its address and port, one datagram per request
 * and one per reply. Send and poll failures set socketFailed_, and successful transfers clear it.
 * Reconnect reads that flag to decide whether a new socket is needed, then sends a discovery
 * request and waits briefly for an answer. The descriptor is atomic, so Reconnect can swap it
 * while other calls load it.
 */
#include "transport/OSIndepUDPConnection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "transport/TcpSocket.h"
#include "transport/UdpDiscovery.h"

namespace dqx {

OSIndepUDPConnection::OSIndepUDPConnection(int port, uint32_t ip, int timeoutMs, int userHandle)
    : Connection(kMediumNetwork, kProtocolUdp, port, kConnected, ip, ip, userHandle),
      timeoutMs_(timeoutMs) {
    // OpenSocket reads the port and identifier that the base constructor stored, and throws when
    // the connect fails, so construction fails with it.
    socket_.store(OpenSocket());
}

OSIndepUDPConnection::~OSIndepUDPConnection() {
    int fd = socket_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

int OSIndepUDPConnection::GetLocalPort() const {
    return tcp::LocalPort(socket_.load());
}

int OSIndepUDPConnection::OpenSocket() {
    int fd = udp::CreateUdpSocket();
    sockaddr_in destination;
    std::memset(&destination, 0, sizeof(destination));
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<uint16_t>(GetPort()));
    destination.sin_addr.s_addr = GetIdentifier();
    // Only the device may answer on this link.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&destination), sizeof(destination)) != 0) {
        int e = errno;
        ::close(fd);
        Logger::GetInstance()->Log(
            DQX_ERROR, std::string("UDP connect failed with errno: ") + std::strerror(e));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    return fd;
}

int OSIndepUDPConnection::WriteBytes(const uint8_t* data, int length, int timeoutMs) {
    timeoutMs_.store(timeoutMs);
    ssize_t sent = ::send(socket_.load(), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0) {
        socketFailed_.store(true);
        Logger::GetInstance()->Log(
            DQX_ERROR, std::string("UDP sendto failed with errno: ") + std::strerror(errno));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    socketFailed_.store(false);
    return static_cast<int>(sent);
}

void OSIndepUDPConnection::ReadBytes(uint8_t* buffer, int size, int* received, int timeoutMs) {
    timeoutMs_.store(timeoutMs);
    *received = 0;
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    const int fd = socket_.load();
    pollfd waiting;
    waiting.fd = fd;
    waiting.events = POLLIN;
    waiting.revents = 0;
    int rc;
    do {
        // A negative time-out polls without waiting instead of blocking; an interrupted poll
        // starts again with the full time-out.
        rc = ::poll(&waiting, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        socketFailed_.store(true);
        logger->Log(DQX_ERROR, std::string("select errno: ") + std::strerror(errno));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    // A time-out leaves socketFailed_ as it was.
    if (rc == 0) {
        logger->Log(DQX_ERROR, "UDP select() timed out during UDP read -- no response.");
        throw static_cast<int>(DQXE_NO_RESPONSE_BYTES);
    }
    // MSG_TRUNC reports a datagram's real length, so a longer one is seen as longer.
    ssize_t n = ::recv(fd, buffer, static_cast<size_t>(size), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
        // A refused datagram (nothing listening at the device) counts as no answer.
        logger->Log(DQX_ERROR, "UDP select() timed out during UDP read -- no response.");
        throw static_cast<int>(DQXE_NO_RESPONSE_BYTES);
    }
    *received = n > size ? size : static_cast<int>(n);
    if (n == size) {
        socketFailed_.store(false);
        // A full reply resets the count that ReadStaleBytes raises.
        staleReads_.store(0);
        return;
    }
    logger->Log(DQX_ERROR, "UDP recv: retVal != EXPECTED_NUM_RESPONSE_BYTES.");
    throw static_cast<int>(DQXE_INCORRECT_NUM_RESPONSE_BYTES);
}

bool OSIndepUDPConnection::Drain() {
    std::vector<uint8_t> scratch(kDrainBytes);
    int received = 0;
    try {
        // True for any non-empty datagram within 10 ms: one of exactly kDrainBytes returns
        // normally, and any other length throws the count error with received above 0. Silence,
        // errors and an empty datagram give false.
        ReadBytes(scratch.data(), kDrainBytes, &received, 10);
        return true;
    } catch (int code) {
        return code == DQXE_INCORRECT_NUM_RESPONSE_BYTES && received > 0;
    }
}

bool OSIndepUDPConnection::ReadStaleBytes() {
    // When Drain reads exactly kDrainBytes, ReadBytes resets staleReads_ right after this
    // increment.
    ++staleReads_;
    return Drain();
}

bool OSIndepUDPConnection::Reconnect() {
    if (socketFailed_.load()) {
        // A new socket is opened only after a send or poll failure. The old one is closed after
        // the swap, so a call that loads socket_ afterwards gets the new one. OpenSocket may throw
        // out of here.
        int fresh = OpenSocket();
        int old = socket_.exchange(fresh);
        if (old >= 0) ::close(old);
        socketFailed_.store(false);
    }
    udp::SendDiscoveryRequest(socket_.load(), GetPort(), GetIdentifier());
    // True when any answer came within Drain's 10 ms.
    return Drain();
}

}  // namespace dqx
