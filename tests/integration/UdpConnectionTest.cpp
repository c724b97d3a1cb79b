// The UDP command link against real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "transport/OSIndepUDPConnection.h"

namespace dqx {
namespace {

using Bytes = std::vector<uint8_t>;

// Answers each datagram with as many bytes as its first byte says.
class UdpResponder {
public:
    // Binds a loopback UDP socket to a kernel-chosen port, records the port, and starts a thread
    // that answers until `stop_` is set.
    UdpResponder() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 10 ms poll timeout makes the loop recheck `stop_` often, so the destructor's
                // `join` returns promptly.
                if (::poll(&p, 1, 10) <= 0) continue;
                uint8_t buffer[64];
                sockaddr_in from{};
                socklen_t fromLength = sizeof(from);
                ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n < 1) continue;
                // A first byte of 0 gives an empty reply and nothing is sent, which is how the
                // tests simulate silence.
                Bytes reply(buffer[0], 0x55);
                if (!reply.empty())
                    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                             fromLength);
            }
        });
    }
    ~UdpResponder() {
        // The flag is set and the thread joined before the descriptor is closed, so the thread
        // never uses a closed socket.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_;
    int port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends a 4-byte request whose first byte sets the reply length, then reads `expected` bytes with
// a 200 ms timeout. Returns the thrown code or 0, and in both cases stores the count read in
// `received` when given.
int Exchange(OSIndepUDPConnection& connection, uint8_t replyBytes, int expected,
             int* received = nullptr) {
    const Bytes request = {replyBytes, 0, 0, 0};
    connection.WriteBytes(request.data(), 4, 200);
    Bytes buffer(static_cast<size_t>(expected));
    int got = 0;
    try {
        connection.ReadBytes(buffer.data(), expected, &got, 200);
    } catch (int code) {
        if (received) *received = got;
        return code;
    }
    if (received) *received = got;
    return 0;
}

TEST(UdpConnection, DatagramsOfTheExpectedLengthOnly) {
    UdpResponder device;
    OSIndepUDPConnection connection(device.port(), htonl(INADDR_LOOPBACK), 200, 1);
    int received = 0;
    EXPECT_EQ(Exchange(connection, 10, 10, &received), 0);
    EXPECT_EQ(received, 10);
    // Longer than expected is not "exactly the expected size".
    EXPECT_EQ(Exchange(connection, 12, 10, &received), DQXE_INCORRECT_NUM_RESPONSE_BYTES);
    EXPECT_EQ(Exchange(connection, 8, 10, &received), DQXE_INCORRECT_NUM_RESPONSE_BYTES);
    // A short 8-byte datagram is reported as an error, but its 8 bytes still count as received.
    EXPECT_EQ(received, 8);
    EXPECT_EQ(Exchange(connection, 0, 10), DQXE_NO_RESPONSE_BYTES);  // no answer at all

    // After the failed exchanges, three stale reads must leave reconnect attempts exhausted, and
    // one good exchange resets that state.
    for (int i = 0; i < 3; ++i) connection.ReadStaleBytes();
    EXPECT_TRUE(connection.ReconnectAttemptsExhausted());
    EXPECT_EQ(Exchange(connection, 10, 10), 0);
    EXPECT_FALSE(connection.ReconnectAttemptsExhausted());
}

TEST(UdpConnection, AnswersFromOtherSendersAreNotTaken) {
    UdpResponder device;
    OSIndepUDPConnection connection(device.port(), htonl(INADDR_LOOPBACK), 200, 1);
    // The unbound sender is given its own ephemeral port when it sends, so the forged datagram
    // reaches the connection's local port from an address other than the device's.
    int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(connection.GetLocalPort()));
    const Bytes forged(10, 0xEE);
    ::sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&target),
             sizeof(target));
    ::close(stranger);
    Bytes buffer(10);
    int received = 0;
    int code = 0;
    try {
        connection.ReadBytes(buffer.data(), 10, &received, 100);
    } catch (int e) {
        code = e;
    }
    // The 10 forged bytes match the expected length, yet the read must still time out with nothing
    // taken.
    EXPECT_EQ(code, DQXE_NO_RESPONSE_BYTES);
}

TEST(UdpConnection, NobodyListeningIsATimeoutNotAHang) {
    // Binding and then closing a probe socket yields a loopback port where nothing listens.
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    OSIndepUDPConnection connection(ntohs(address.sin_port), htonl(INADDR_LOOPBACK), 100, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange(connection, 10, 10), DQXE_NO_RESPONSE_BYTES);
    // The read waits 200 ms at most; many times that is still no hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace dqx
