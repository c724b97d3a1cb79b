#include "transport/UdpDiscovery.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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
    uint8_t placeholder[2] = {0, 0};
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
    destination.sin_addr.s_addr = address;
    if (::sendto(socket, request.data(), request.size(), 0,
                 reinterpret_cast<sockaddr*>(&destination), sizeof(destination)) < 0) {
        int e = errno;
        Logger::GetInstance()->LogFormatted(DQX_ERROR, "sendto failed with errno: %d (%s)", e,
                                            std::strerror(e));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
}

bool ReceiveUDPResponse(int socket, int timeoutMs, int expectedProductId) {
    pollfd waiting;
    waiting.fd = socket;
    waiting.events = POLLIN;
    waiting.revents = 0;
    int rc;
    do {
        rc = ::poll(&waiting, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        std::perror("select in ReceiveUDPResponse");
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    if (rc == 0) return false;
    uint8_t reply[kDiscoveryReplyBytes + 1];
    // One byte more than a reply: a longer datagram is then seen as longer.
    ssize_t n = ::recv(socket, reply, sizeof(reply), MSG_TRUNC);
    if (n != kDiscoveryReplyBytes) return false;
    if (reply[7] & 0x80) return false;
    return ((reply[8] << 8) | reply[9]) == expectedProductId;
}

}  // namespace dqx::udp
