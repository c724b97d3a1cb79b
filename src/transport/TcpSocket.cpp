/*
 * Opens TCP client connections in two stages, with the connect step limited by a time-out.
 * TcpConnect resolves the host, makes a socket with TCP_NODELAY and an optional receive buffer
 * size, and starts a non-blocking connect. If the connect is still in progress, WaitForConnect
 * polls for it to finish, checks the socket's pending error and makes the socket blocking again.
 * ConnectWithTimeout chains the two stages and closes the socket on failure. LocalPort reads back
 * the port the kernel bound.
 */
#include "transport/TcpSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "platform/Platform.h"

namespace dqx::tcp {

namespace {
void LogError(const std::string& text) {
    Logger::GetInstance()->Log(DQX_ERROR, text);
}
}  // namespace

bool TcpConnect(const std::string& host, int port, int* socketOut, int receiveBufferSize) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    // AF_UNSPEC accepts IPv4 or IPv6 answers, but only the first address returned is tried.
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        LogError(std::string("getaddrinfo error: ") + gai_strerror(rc));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    // The address list is freed on every way out, including each throw below.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> results(found, freeaddrinfo);

    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        int e = errno;
        LogError("TCP socket failed with errno: " + std::to_string(e) + " (" + std::strerror(e) +
                 ")");
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    // Requests are whole packets written at once: sent at once, not held back
    // for an acknowledgement (as Modbus TCP clients do).
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    // A size of 0 keeps the kernel default. On failure the socket is closed before *socketOut has
    // been touched.
    if (receiveBufferSize != 0 &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof(receiveBufferSize)) != 0) {
        LogError(std::string("setsockopt(..., SO_RCVBUF, ...) failed with errno: ") +
                 std::strerror(errno));
        ::close(fd);
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }

    std::shared_ptr<Platform> platform = Platform::GetInstance();
    // *socketOut gets the descriptor before connect, so the caller holds it while the connect is
    // in progress; a failed connect puts back the previous value.
    const int previous = *socketOut;
    *socketOut = fd;
    platform->SetNonBlocking(fd);
    int result = ::connect(fd, found->ai_addr, found->ai_addrlen);
    if (result == 0) {
        platform->SetBlocking(fd);
        return true;
    }
    // The socket stays non-blocking here, and the caller must finish the connect with
    // WaitForConnect.
    if (platform->IsConnectInProgress(result)) return false;
    int e = errno;
    ::close(fd);
    *socketOut = previous;
    LogError(std::string("connect failed with errno: ") + std::strerror(e));
    throw static_cast<int>(DQXE_NETWORK_ERROR);
}

int WaitForConnect(int socket, int timeoutMs) {
    // poll rather than select: descriptors above 1023 are common in large applications.
    pollfd waiting;
    waiting.fd = socket;
    // Readiness means the connect has ended, successfully or not, so SO_ERROR below decides which.
    waiting.events = POLLIN | POLLOUT;
    waiting.revents = 0;
    errno = 0;
    int rc;
    do {
        // A negative timeout becomes 0, a single check that does not wait. Each EINTR restarts the
        // wait with the full timeout.
        rc = ::poll(&waiting, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        LogError(std::string("select failed with errno: ") + std::strerror(errno));
        return DQXE_NETWORK_CONNECT_TIMEOUT;
    }
    if (rc == 0) {
        LogError("select timed out, timeout was " + std::to_string(timeoutMs) + " milliseconds");
        return DQXE_NETWORK_CONNECT_TIMEOUT;
    }
    int pending = 0;
    socklen_t length = sizeof(pending);
    // SO_ERROR returns the connect's pending error; 0 means it connected.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        LogError(std::string("getsockopt failed with errno: ") + std::strerror(errno));
        return DQXE_NETWORK_ERROR;
    }
    if (pending != 0) {
        LogError(std::string("getsockopt detected error after select: ") + std::strerror(pending));
        return DQXE_NETWORK_ERROR;
    }
    Platform::GetInstance()->SetBlocking(socket);
    return 0;
}

int ConnectWithTimeout(const std::string& host, int port, int timeoutMs, int receiveBufferSize) {
    // If TcpConnect raises, it has already closed its own socket and fd is still -1, so nothing is
    // closed here.
    int fd = -1;
    if (TcpConnect(host, port, &fd, receiveBufferSize)) return fd;
    int code = WaitForConnect(fd, timeoutMs);
    if (code != 0) {
        ::close(fd);
        throw code;
    }
    return fd;
}

// Returns the bound port in host order for IPv4 or IPv6 sockets, and 0 when getsockname fails or
// the family is neither.
int LocalPort(int socket) {
    sockaddr_storage address;
    socklen_t length = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("getsockname");
        return 0;
    }
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

}  // namespace dqx::tcp
