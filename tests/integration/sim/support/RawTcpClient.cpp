/*
 * Implements the bounded TCP client on a nonblocking loopback socket, so every wait goes through
 * poll against a steady_clock deadline and no call blocks past its time-out. Connect always closes
 * any earlier socket before opening a new one. Send and Receive loop over partial transfers, and
 * Exchange and ExchangeFramed pair one send with one read. The only shared state is fd_, where -1
 * means closed, and every loop stops once it is -1.
 */
#include "support/RawTcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

namespace simtest {

namespace {
using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped at 0 so that a passed deadline makes poll return
// at once instead of passing a negative time-out, which poll reads as waiting forever.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}
}  // namespace

RawTcpClient::~RawTcpClient() {
    Close();
}

// Setting fd_ to -1 lets Close be called again, or by the destructor, without closing the same
// descriptor number twice.
void RawTcpClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawTcpClient::Connect(int port, int timeoutMs) {
    Close();
    // Nonblocking, so that connect returns EINPROGRESS and the wait for it can be bounded by poll.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result = ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where);
    if (result != 0 && errno != EINPROGRESS) {
        Close();
        return false;
    }
    // The connection is still in progress: writability marks its end, but only SO_ERROR tells
    // success from a refusal, and a poll time-out (0) fails as well.
    if (result != 0) {
        pollfd entry{fd_, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&entry, 1, timeoutMs) != 1 ||
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            Close();
            return false;
        }
    }
    // Small requests go out at once instead of being held back to coalesce; a failure here is
    // ignored.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool RawTcpClient::Send(const Bytes& bytes) {
    size_t sent = 0;
    // Send's limit is a fixed 3 seconds, independent of any time-out the caller passes to
    // Exchange.
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (fd_ >= 0 && sent < bytes.size()) {
        ssize_t result = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<size_t>(result);
        } else if (result < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd entry{fd_, POLLOUT, 0};
            if (::poll(&entry, 1, RemainingMs(deadline)) <= 0) return false;
        } else {
            return false;
        }
    }
    return fd_ >= 0;
}

bool RawTcpClient::SendText(const std::string& text) {
    return Send(Bytes(text.begin(), text.end()));
}

Bytes RawTcpClient::Receive(size_t count, int timeoutMs) {
    Bytes received;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd_ >= 0 && received.size() < count) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, RemainingMs(deadline)) <= 0) break;
        uint8_t chunk[4096];
        // Never asks for more than is still missing, so the bytes of a following answer stay in
        // the socket for the next call.
        size_t want =
            count - received.size() < sizeof chunk ? count - received.size() : sizeof chunk;
        ssize_t result = ::recv(fd_, chunk, want, 0);
        // EAGAIN after a positive poll is retried; 0 (peer closed) or a real error ends the read
        // with what has arrived.
        if (result < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (result <= 0) break;
        received.insert(received.end(), chunk, chunk + result);
    }
    return received;
}

Bytes RawTcpClient::ReceiveAll(int quietMs, int timeoutMs) {
    Bytes received;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd_ >= 0) {
        int wait = RemainingMs(deadline);
        // Each poll waits at most quietMs, so that much silence ends the collection, and never
        // past the overall deadline.
        if (wait > quietMs) wait = quietMs;
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, wait) <= 0) break;
        uint8_t chunk[4096];
        ssize_t result = ::recv(fd_, chunk, sizeof chunk, 0);
        if (result < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (result <= 0) break;
        received.insert(received.end(), chunk, chunk + result);
    }
    return received;
}

Bytes RawTcpClient::Exchange(const Bytes& request, size_t answerSize, int timeoutMs) {
    if (!Send(request)) return {};
    return Receive(answerSize, timeoutMs);
}

Bytes RawTcpClient::ExchangeFramed(const Bytes& request, int timeoutMs) {
    if (!Send(request)) return {};
    Bytes answer = Receive(6, timeoutMs);
    // A short header is handed back as it is, so the caller can see how much came.
    if (answer.size() != 6) return answer;
    // Bytes 4 and 5 of the Modbus TCP header are the big-endian count of the bytes that follow: 00
    // 06 means 6 more, 12 in all.
    size_t rest = (static_cast<size_t>(answer[4]) << 8) | answer[5];
    Bytes body = Receive(rest, timeoutMs);
    answer.insert(answer.end(), body.begin(), body.end());
    return answer;
}

bool RawTcpClient::PeerClosed(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd_ >= 0) {
        pollfd entry{fd_, POLLIN, 0};
        // No data within the time-out counts as still open.
        if (::poll(&entry, 1, RemainingMs(deadline)) <= 0) return false;
        uint8_t chunk[256];
        ssize_t result = ::recv(fd_, chunk, sizeof chunk, 0);
        // recv returning 0 is an orderly close, and an error other than EAGAIN or EINTR, such as a
        // reset, also counts as closed; data that does arrive is discarded and the wait goes on.
        if (result == 0) return true;
        if (result < 0 && errno != EAGAIN && errno != EINTR) return true;
    }
    // Reached only when fd_ was already -1, so a client that was never connected, or is closed,
    // reports the peer as closed.
    return true;
}

}  // namespace simtest
