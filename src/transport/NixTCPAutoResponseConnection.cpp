/*
 * Reads the stream packets a device pushes over its own TCP socket, and controls that socket's
 * receive time-out, low-water mark and shutdown. ReadStream turns each failure into -1, with the
 * error passed to RecordError. PrepareForStreaming sets the low-water mark before reads begin,
 * EndStreaming shuts the socket down to wake a blocked read, and Close then releases the
 * descriptor. The descriptor is atomic, so Close on one thread and a read on another each see
 * either -1 or the open socket.
 */
#include "transport/NixTCPAutoResponseConnection.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "transport/SocketTimeout.h"

namespace dqx {

NixTCPAutoResponseConnection::NixTCPAutoResponseConnection(int socket, int userHandle)
    : AutoResponseConnection(userHandle), socket_(socket) {}

NixTCPAutoResponseConnection::~NixTCPAutoResponseConnection() {
    Close();
}

int NixTCPAutoResponseConnection::ReadStream(uint8_t* buffer, int maxBytes, int packetBytes) {
    const int fd = socket_.load();
    if (fd < 0 || maxBytes < 1) {
        RecordError(EBADF, false);
        return -1;
    }
    ssize_t got;
    do {
        got = ::recv(fd, buffer, static_cast<size_t>(maxBytes), 0);
    } while (got < 0 && errno == EINTR && !ended_.load());
    if (got < 0) {
        const int error = errno;
        // The second argument is true only for EAGAIN or EWOULDBLOCK, which is what recv gives
        // when the SO_RCVTIMEO time-out runs out with nothing read.
        RecordError(error, error == EAGAIN || error == EWOULDBLOCK);
        return -1;
    }
    if (got == 0) {
        // The device (or EndStreaming) closed the connection.
        RecordError(ECONNRESET, false);
        return -1;
    }
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    if (logger->WouldLog(DQX_STREAM_PACKET)) {
        // Logging goes packet by packet: with 100 bytes read and packetBytes 32 the pieces are 32,
        // 32, 32 and 4; a packetBytes of 0 or less logs byte by byte.
        const int piece = std::max(1, packetBytes);
        for (ssize_t at = 0; at < got; at += piece)
            logger->LogStreamPacket(GetUserHandle(), 0, buffer + at,
                                    static_cast<int>(std::min<ssize_t>(piece, got - at)));
    }
    return static_cast<int>(got);
}

void NixTCPAutoResponseConnection::SetTimeout(int ms) {
    const timeval t = ToSocketTimeout(ms);
    if (setsockopt(socket_.load(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t)) != 0) {
        std::fprintf(stderr, "SetTimeout setsockopt: %s\n", std::strerror(errno));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    // Stored only after setsockopt succeeded, and never below 1: after SetTimeout(0), GetTimeout
    // reports 1.
    timeoutMs_ = ms < 1 ? 1 : ms;
}

void NixTCPAutoResponseConnection::PrepareForStreaming(int packetBytes) {
    // A read then wakes once a whole packet is there (or on time-out), not
    // for every piece of one: one system call per packet, and no pacing of
    // the reading thread needed.
    if (packetBytes > 0)
        setsockopt(socket_.load(), SOL_SOCKET, SO_RCVLOWAT, &packetBytes, sizeof(packetBytes));
}

void NixTCPAutoResponseConnection::EndStreaming() {
    // The exchange makes a second call return at once. The shutdown wakes any recv blocked on the
    // socket, which then returns 0 and is reported as ECONNRESET.
    if (ended_.exchange(true)) return;
    const int fd = socket_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void NixTCPAutoResponseConnection::Close() {
    EndStreaming();
    // EndStreaming runs first, so readers are woken before the descriptor goes. Swapping in -1
    // lets only one caller close it, and a Close after an earlier one does nothing.
    const int fd = socket_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void NixTCPAutoResponseConnection::GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) {
    const int fd = socket_.load();
    int size = 0;
    socklen_t length = sizeof(size);
    // Throws the int DQXE_NETWORK_ERROR on a closed socket or a failed query, before either output
    // is written.
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) {
        Logger::GetInstance()->Log(
            DQX_ERROR, std::string("getsockopt(..., SO_RCVBUF, ...) failed with errno: ") +
                           std::strerror(fd < 0 ? EBADF : errno));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    // The kernel says how much waits; nothing is copied out to count it.
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0) {
        Logger::GetInstance()->Log(
            DQX_ERROR,
            std::string("recv(..., MSG_PEEK) failed with errno: ") + std::strerror(errno));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    *bufferSize = size;
    *bytesQueued = queued;
}

}  // namespace dqx
