/*
 * Parses an IPv4 address with an optional port and probes it with one non-blocking TCP connect
 * bounded by a timeout, then maps the outcome's errno to a sentence of advice. FinishConnect waits
 * on poll for the socket to become writable and reads the connect result from SO_ERROR.
 */
#include "ConnectionCheck.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace dqxcli {

namespace {
// Waits for a non-blocking connect to finish; returns its errno, or
// ETIMEDOUT when the time ran out.
int FinishConnect(int fd, int timeoutMs) {
    // The deadline is fixed once, so an EINTR retry waits only for the time left rather than
    // restarting the full timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return ETIMEDOUT;
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        // Writable means the connect finished; SO_ERROR holds 0 on success or else its errno.
        return error;
    }
}
}  // namespace

bool ParseNetworkAddress(const std::string& identifier, NetworkAddress* address) {
    const size_t colon = identifier.find(':');
    // With no colon, npos takes the whole string as the address; inet_pton accepts only dotted
    // IPv4, not host names.
    const std::string ip = identifier.substr(0, colon);
    in_addr parsed{};
    if (::inet_pton(AF_INET, ip.c_str(), &parsed) != 1) return false;
    int port = 502;
    if (colon != std::string::npos) {
        const std::string text = identifier.substr(colon + 1);
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < 1 || value > 65535) return false;
        port = static_cast<int>(value);
    }
    address->ip = ip;
    address->port = port;
    return true;
}

std::string CheckTcpConnection(const NetworkAddress& address, int timeoutMs) {
    const std::string where = address.ip + " port " + std::to_string(address.port);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(address.port));
    // An empty string means no check could be made.
    if (::inet_pton(AF_INET, address.ip.c_str(), &target.sin_addr) != 1) return "";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    int error = 0;
    // A non-blocking connect usually returns EINPROGRESS, and only then is the wait used; a local
    // target may connect at once with 0.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0)
        error = errno == EINPROGRESS ? FinishConnect(fd, timeoutMs) : errno;
    ::close(fd);
    switch (error) {
        case 0:
            return where +
                   " accepts connections, so what answered there is not the device asked for "
                   "or did not answer as one: check the port, --type and --link.";
        case ECONNREFUSED:
            return where +
                   " refused the connection (nothing listens there): check the address and "
                   "the port, and that the device is on.";
        case ETIMEDOUT:
            return where + " did not answer within " + std::to_string(timeoutMs) +
                   " ms: check that the device is on and reachable from here (ping " + address.ip +
                   ") and that the address is right.";
        // Any other errno, such as an unreachable network, is named through strerror.
        default:
            return address.ip + " cannot be reached (" + std::strerror(error) +
                   "): check the address and this computer's network.";
    }
}

}  // namespace dqxcli
