#include "transport/NixTCPConnection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "transport/SocketTimeout.h"

namespace dqx {

namespace {

// The length of a Modbus TCP reply as its header announces it (the length
// field counts the bytes after the first six); 0 while the header is
// incomplete or announces no function code.
int AnnouncedLength(const uint8_t* bytes, ssize_t available) {
    if (available < 6) return 0;
    const int length = (bytes[4] << 8) | bytes[5];
    return length >= 2 ? 6 + length : 0;
}

}  // namespace

ssize_t NixTCPConnection::ReceiveUntil(int fd, uint8_t* buffer, int size, int* want,
                                       bool headerSeen,
                                       std::chrono::steady_clock::time_point deadline, int* error) {
    ssize_t total = 0;
    *error = 0;
    for (;;) {
        // Until the header is whole, no further than the header: what follows
        // may be the end of this reply and the next one.
        const ssize_t limit = !headerSeen && total < 6 && *want > 6 ? 6 - total : *want - total;
        errno = 0;
        const ssize_t got =
            ::recv(fd, buffer + total, static_cast<size_t>(limit), total == 0 ? 0 : MSG_DONTWAIT);
        if (got > 0) {
            const ssize_t before = total;
            total += got;
            // A header that came in pieces is read once it is whole.
            if (before < 6 && total >= 6) {
                const int announced = AnnouncedLength(buffer, total);
                if (announced > 0 && announced < size) *want = std::max<int>(announced, total);
            }
            if (total >= *want) return total;
        } else if (got == 0) {
            *error = 0;  // the device closed the link
            return total > 0 ? total : got;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            *error = errno;
            return total > 0 ? total : got;
        } else if (total == 0 && errno != EINTR) {
            // The first wait is the socket's own time-out.
            *error = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
            return got;
        }
        // The rest of the reply is on its way: wait for it, until the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Part of a reply and then silence: the link is out of step.
            *error = total > 0 ? 0 : ETIMEDOUT;
            return total;
        }
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            *error = errno;
            return total;
        }
    }
}

NixTCPConnection::NixTCPConnection(int port, uint32_t ip, int socket, int userHandle)
    : Connection(kMediumNetwork, kProtocolTcp, port, kConnected, ip, socket, userHandle),
      reconnector_(std::make_unique<NetworkReconnector>(*this)) {}

NixTCPConnection::~NixTCPConnection() {
    try {
        CloseLowLevel();
    } catch (...) {
    }
}

bool NixTCPConnection::SetTimeoutOption(int fd, int option, int timeoutMs,
                                        std::atomic<int>& current) {
    if (timeoutMs < 1) timeoutMs = 1;
    if (timeoutMs == current.load()) return true;
    const timeval timeout = ToSocketTimeout(timeoutMs);
    if (setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof(timeout)) != 0) {
        current.store(-1);
        return false;
    }
    current.store(timeoutMs);
    return true;
}

void NixTCPConnection::CloseLowLevel() {
    // Whatever socket comes next starts without our time-outs.
    sendTimeoutMs_.store(-1);
    receiveTimeoutMs_.store(-1);
    if (!IsOpen()) return;
    SetOpen(false);
    int fd = GetSocket();
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    if (::shutdown(fd, SHUT_RDWR) != 0 && errno != ENOTCONN)
        logger->LogFormatted(DQX_ERROR, "shutdown error: %s", std::strerror(errno));
    if (::close(fd) != 0) logger->LogFormatted(DQX_ERROR, "close error: %s", std::strerror(errno));
}

int NixTCPConnection::WriteBytes(const uint8_t* data, int length, int timeoutMs) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    if (!IsOpen()) {
        logger->Log(DQX_ERROR, "TCP device is not connected; cannot send");
        reconnector_->MarkTransferFailed();
        throw static_cast<int>(DQXE_PACKET_SEND_FAILED);
    }
    WaitForSendSlot();
    logger->LogPacket(GetUserHandle(), 1, data, length);

    const int fd = GetSocket();
    if (!SetTimeoutOption(fd, SO_SNDTIMEO, timeoutMs, sendTimeoutMs_)) {
        const timeval timeout = ToSocketTimeout(timeoutMs);
        reconnector_->MarkTransferFailed();
        logger->Log(DQX_ERROR, std::string("setsockopt errno: ") + std::strerror(errno) +
                                   ", failure to set SO_SNDTIMEO as " +
                                   std::to_string(timeout.tv_sec) + " sec, " +
                                   std::to_string(timeout.tv_usec) + " usec");
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }
    ssize_t sent = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent == length) {
        reconnector_->MarkTransferSucceeded();
        return static_cast<int>(sent);
    }
    if (sent < 1) throw static_cast<int>(DQXE_PACKET_SEND_FAILED);
    throw static_cast<int>(DQXE_PACKET_PARTIALLY_SENT);
}

void NixTCPConnection::ReadBytes(uint8_t* buffer, int size, int* received, int timeoutMs) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    *received = 0;
    if (!IsOpen()) {
        logger->Log(DQX_ERROR, "TCP device is not connected; cannot receive");
        reconnector_->MarkTransferFailed();
        throw static_cast<int>(DQXE_NO_RESPONSE_BYTES);
    }
    const int fd = GetSocket();
    if (!SetTimeoutOption(fd, SO_RCVTIMEO, timeoutMs, receiveTimeoutMs_)) {
        int e = errno;
        reconnector_->MarkTransferFailed();
        logger->LogFormatted(DQX_WARNING,
                             "NixTCPConnection::ReadBytes setsockopt returned: %d / %s", e,
                             std::strerror(e));
        throw static_cast<int>(DQXE_NETWORK_ERROR);
    }

    // One deadline for the whole reply, however many pieces it comes in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Peek first: it waits for the reply and shows whether more than expected came.
    uint8_t scratch[kScratchBytes];
    errno = 0;
    ssize_t peeked = ::recv(fd, scratch, sizeof(scratch), MSG_PEEK);
    int peekErrno = errno;
    ssize_t count = peeked;
    if (peeked > 0) {
        // No further than the end the reply announces: a second reply queued
        // behind it (a late answer, then the right one) stays for the next read.
        int want = size;
        const int announced = AnnouncedLength(scratch, peeked);
        if (announced > 0 && announced < want) want = announced;
        count = ReceiveUntil(fd, buffer, size, &want, announced > 0, deadline, &peekErrno);
        const ssize_t extra = peeked - want;
        if (count == want && extra >= 1 && extra <= 7) {
            std::string line = std::to_string(extra) + " extra bytes detected, full packet: 0x";
            char hex[4];
            for (ssize_t i = 0; i < peeked; ++i) {
                std::snprintf(hex, sizeof(hex), "%02X ", scratch[i]);
                line += hex;
            }
            ssize_t drained = ::recv(fd, scratch, sizeof(scratch), 0);
            line += "(read " + std::to_string(drained < 0 ? 0 : drained) + " more bytes)";
            logger->Log(DQX_WARNING, line);
        }
    }
    // A peek that timed out is not followed by a second wait of the same length.

    if (count < 1) {
        if (peekErrno != ETIMEDOUT) reconnector_->MarkTransferFailed();
        *received = 0;
        throw static_cast<int>(DQXE_NO_RESPONSE_BYTES);
    }
    *received = static_cast<int>(count);
    logger->LogPacket(GetUserHandle(), 0, buffer, static_cast<int>(count));
    if (count == size) {
        reconnector_->MarkTransferSucceeded();
        return;
    }
    if (count != 8) {
        logger->Log(DQX_ERROR, "TCP device read expected " + std::to_string(size) + " bytes, got " +
                                   std::to_string(count) +
                                   " bytes.  errno: " + std::strerror(peekErrno) + " (" +
                                   std::to_string(peekErrno) + ")");
    }
    if (peekErrno != ETIMEDOUT) reconnector_->MarkTransferFailed();
    throw static_cast<int>(DQXE_INCORRECT_NUM_RESPONSE_BYTES);
}

bool NixTCPConnection::Reconnect() {
    int fresh = -1;
    if (!reconnector_->Reconnect(&fresh)) return false;
    CloseLowLevel();
    SetLowLevelHandle(fresh);
    SetOpen(true);
    return true;
}

}  // namespace dqx
