/*
 * Thin wrappers over POSIX sockets. Bind does the shared work for TCP listeners and UDP sockets
 * and reports the port actually bound. Wait polls a single descriptor. SendAll loops over send
 * until every byte is written or it gives up. SleepUnlessStopped waits in short slices so that a
 * stop flag cuts the wait short.
 */
#include "NetUtil.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace dqxsim {
namespace net {

namespace {
// socketOut and boundPort are assigned only on success; every failure fills error and returns
// false.
bool Bind(int type, const std::string& address, int port, UniqueFd& socketOut, int& boundPort,
          std::string& error) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    // The port range is checked before the address text is parsed.
    if (port < 0 || port > 65535) {
        error = "port " + std::to_string(port) + " out of range";
        return false;
    }
    where.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton returns 1 only for dotted IPv4 text, so host names such as "localhost" are
    // rejected.
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        error = "'" + address + "' is not an IPv4 address";
        return false;
    }
    UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Lets a restarted simulator bind a port still held in TIME_WAIT; the result is not checked.
    int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        error = "bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // Only stream sockets listen, with a backlog of 64.
    if (type == SOCK_STREAM && ::listen(fd.Get(), 64) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    // Reads back the port, which is the one the system chose when port 0 was asked for.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        error = std::string("getsockname: ") + std::strerror(errno);
        return false;
    }
    boundPort = ntohs(bound.sin_port);
    socketOut = std::move(fd);
    return true;
}
}  // namespace

bool OpenTcpListener(const std::string& address, int port, UniqueFd& socket, int& boundPort,
                     std::string& error) {
    return Bind(SOCK_STREAM, address, port, socket, boundPort, error);
}

bool OpenUdpSocket(const std::string& address, int port, UniqueFd& socket, int& boundPort,
                   std::string& error) {
    return Bind(SOCK_DGRAM, address, port, socket, boundPort, error);
}

int Wait(int fd, short events, int timeoutMs) {
    pollfd entry{};
    entry.fd = fd;
    entry.events = events;
    int result = ::poll(&entry, 1, timeoutMs);
    // Mapping EINTR to 0 makes callers treat an interrupted poll as a time-out and simply loop.
    if (result < 0) return errno == EINTR ? 0 : -1;
    if (result == 0) return 0;
    // revents may hold POLLERR or POLLHUP as well as the requested events.
    return entry.revents;
}

bool SendAll(int fd, const uint8_t* data, size_t length) {
    size_t sent = 0;
    int stalls = 0;
    while (sent < length) {
        // With MSG_NOSIGNAL, a closed peer makes send fail with EPIPE instead of raising SIGPIPE.
        ssize_t result = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) continue;
        // Stalls are counted over the whole call and never reset. After 49 waits of up to 100 ms
        // each, roughly 5 s, the send gives up. A send returning 0 also fails.
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ++stalls < 50) {
            Wait(fd, POLLOUT, 100);
            continue;
        }
        return false;
    }
    return true;
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void SleepUnlessStopped(const std::atomic<bool>& stop, int milliseconds) {
    // A steady clock keeps wall-clock changes from lengthening or shortening the sleep.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stop.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        // Slices are at most 10 ms. The extra 100 µs makes progress when the remaining time
        // truncates to 0 ms: with 0.6 ms left the cast gives 0, and the sleep still lasts 0.1 ms
        // instead of spinning.
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)) +
                                    std::chrono::microseconds(100));
    }
}

}  // namespace net
}  // namespace dqxsim
