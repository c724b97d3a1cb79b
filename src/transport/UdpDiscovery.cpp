/*
 * Checks over UDP whether a device of an expected product type answers at an address. The caller
 * makes a socket with CreateUdpSocket and picks the port for the medium with UdpPort.
 * SendDiscoveryRequest sends a Modbus-style feedback read of the product ID register, built by
 * DiscoveryRequest. ReceiveUDPResponse then waits until the deadline for a well-formed reply from
 * that same address, and DiscoveryReplyProduct decodes the product ID from it. Socket and send
 * failures raise DQXE_NETWORK_ERROR; a wait that runs out returns false.
 */
#include "transport/UdpDiscovery.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/TevorakM.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"
#include "modbus/FeedbackModbusOperation.h"
#include "modbus/TransactionIDGenerator.h"
#include "transport/Connection.h"

namespace dqx::udp {

int CreateUdpSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int e = errno;
        Logger::GetInstance()->Log(DQX_ERROR, "UDP socket failed with errno: " + std::to_string(e) +
                                                  " (" + std::strerror(e) + ")");
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    return fd;
}

int UdpPort(int medium) {
    if (medium == kMediumEthernet) return reg::kUdpEthernetPort;
    if (medium == kMediumWifi) return reg::kUdpWifiPort;
    throw static_cast<int>(DQXE_UNKNOWN_ERROR);
}

std::vector<uint8_t> DiscoveryRequest() {
    // The placeholder is never filled: only the request bytes are built here, and replies are
    // decoded by DiscoveryReplyProduct.
    uint8_t placeholder[2] = {0, 0};
    // A new generator is made on each call, so every request starts from the same generator state.
    TransactionIDGenerator generator(1);
    FeedbackModbusOperation request(generator.Next(), 0, 1,
                                    {Frame(reg::kProductId, placeholder, 1, DQX_READ)});
    std::vector<uint8_t> bytes(static_cast<size_t>(request.GetRequestSize()));
    request.BuildRequest(bytes.data());
    return bytes;
}

void SendDiscoveryRequest(int socket, int port, uint32_t address) {
    std::vector<uint8_t> request = DiscoveryRequest();
    sockaddr_in destination;
    std::memset(&destination, 0, sizeof(destination));
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<uint16_t>(port));
    // The address is already in network order; only the port needs converting.
    destination.sin_addr.s_addr = address;
    if (::sendto(socket, request.data(), request.size(), 0,
                 reinterpret_cast<sockaddr*>(&destination), sizeof(destination)) < 0) {
        int e = errno;
        Logger::GetInstance()->LogFormatted(DQX_ERROR, "sendto failed with errno: %d (%s)", e,
                                            std::strerror(e));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
}

int DiscoveryReplyProduct(const uint8_t* datagram, long length) {
    // In the Modbus TCP layout the 7-byte header ends before byte 7, the function byte, whose bit
    // 7 marks an exception. Bytes 8 and 9 hold the product ID, high byte first, so 0x01 0x2C gives
    // 300. The length test runs first, so indexes up to 9 are in range.
    if (length != kDiscoveryReplyBytes || (datagram[7] & 0x80) != 0) return -1;
    return (datagram[8] << 8) | datagram[9];
}

bool ReceiveUDPResponse(int socket, int timeoutMs, int expectedProductId, uint32_t source) {
    // A negative timeout becomes 0: only datagrams already queued can match.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // The time left is worked out again on each pass, so ignored datagrams do not lengthen the
        // wait. Once the deadline has passed, poll gets 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting;
        waiting.fd = socket;
        waiting.events = POLLIN;
        waiting.revents = 0;
        const int rc = ::poll(&waiting, 1, left.count() < 0 ? 0 : static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            std::perror("select in ReceiveUDPResponse");
            throw static_cast<int>(DQXE_NETWORK_ERROR);
        }
        // false is returned only when poll finds nothing within the time left.
        if (rc == 0) return false;
        uint8_t reply[kDiscoveryReplyBytes + 1];
        sockaddr_in from;
        socklen_t fromLength = sizeof(from);
        std::memset(&from, 0, sizeof(from));
        // One byte more than a reply: a longer datagram is then seen as longer.
        const ssize_t n = ::recvfrom(socket, reply, sizeof(reply), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            // An ICMP error from an earlier probe; the wait goes on.
            if (errno == ECONNREFUSED) continue;
            std::perror("recvfrom in ReceiveUDPResponse");
            throw static_cast<int>(DQXE_NETWORK_ERROR);
        }
        // Only the probed device may answer for itself; any other sender on
        // the network is ignored.
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != source) continue;
        // A wrong size, an exception reply or another product ID is skipped, and the wait goes on.
        if (DiscoveryReplyProduct(reply, static_cast<long>(n)) == expectedProductId) return true;
    }
}

}  // namespace dqx::udp
