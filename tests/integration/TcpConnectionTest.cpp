// The TCP command link against a real socket on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "api/TevorakM.h"
#include "support/LoopbackServer.h"
#include "transport/NixTCPConnection.h"
#include "transport/TcpSocket.h"

namespace dqx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::LoopbackServer;

// The loopback address in network byte order, the form both the connection constructor and
// `sockaddr_in::sin_addr` take here.
uint32_t Loopback() {
    return htonl(INADDR_LOOPBACK);
}

// Opens the socket with a 1000 ms connect timeout, then passes the descriptor to the connection,
// which from then on does all I/O on it.
std::unique_ptr<NixTCPConnection> Connect(int port) {
    int socket = tcp::ConnectWithTimeout("127.0.0.1", port, 1000, 0);
    return std::make_unique<NixTCPConnection>(port, Loopback(), socket, 1);
}

// `code` stays 0 unless `ReadBytes` throws, and `received` keeps whatever count the read reported
// even when it throws.
struct Read {
    int code = 0;
    int received = 0;
    Bytes bytes;
};

// The buffer is zero-filled to `size` so a test can compare the whole buffer with what was sent,
// and the thrown `int` is caught so checks can inspect both code and count.
Read Receive(NixTCPConnection& connection, int size, int timeoutMs = 500) {
    Read read;
    read.bytes.assign(static_cast<size_t>(size), 0);
    try {
        connection.ReadBytes(read.bytes.data(), size, &read.received, timeoutMs);
    } catch (int code) {
        read.code = code;
    }
    return read;
}

TEST(TcpConnection, WholeRepliesShortRepliesAndExtraBytes) {
    // The reply to each request is the request's first byte times 1..n bytes.
    LoopbackServer server([](const Bytes& request) { return Bytes(request[0], 0xAB); });
    auto connection = Connect(server.port());

    struct Case {
        uint8_t replyBytes;
        int expected;
        int code;
        int received;
    };
    // Each request is four copies of `replyBytes`, so the server sends `replyBytes` bytes back.
    // For example, {8, 14, ...} gets 8 of 14 bytes and must report the error with `received` 8,
    // while {15, 12, ...} succeeds with 12.
    const Case cases[] = {
        {12, 12, 0, 12},
        {15, 12, 0, 12},  // 3 extra bytes are drained...
        {12, 12, 0, 12},  // ...so the next request starts clean
        {8, 14, DQXE_INCORRECT_NUM_RESPONSE_BYTES, 8},
        {6, 14, DQXE_INCORRECT_NUM_RESPONSE_BYTES, 6},
    };
    for (const Case& c : cases) {
        const Bytes request(4, c.replyBytes);
        connection->WriteBytes(request.data(), 4, 500);
        Read read = Receive(*connection, c.expected);
        EXPECT_EQ(read.code, c.code) << int(c.replyBytes);
        EXPECT_EQ(read.received, c.received) << int(c.replyBytes);
    }
    // The two short replies leave the reconnector marked failed, and the single full exchange
    // after them clears the mark.
    EXPECT_TRUE(connection->GetReconnector().TransferFailed());  // the short replies
    const Bytes request(4, 12);
    connection->WriteBytes(request.data(), 4, 500);
    EXPECT_EQ(Receive(*connection, 12).code, 0);
    EXPECT_FALSE(connection->GetReconnector().TransferFailed());

    // Eight or more extra bytes are left for the next read.
    const Bytes longer(4, 20);
    // A request of 20 with a read of 12 leaves 20 - 12 = 8 bytes, which the following 8-byte read
    // takes without sending a new request.
    connection->WriteBytes(longer.data(), 4, 500);
    EXPECT_EQ(Receive(*connection, 12).code, 0);
    EXPECT_EQ(Receive(*connection, 8).code, 0);
}

TEST(TcpConnection, SilenceTimesOutWithinTheTimeout) {
    LoopbackServer server([](const Bytes&) { return Bytes(); });
    auto connection = Connect(server.port());
    const Bytes request(4, 1);
    connection->WriteBytes(request.data(), 4, 500);
    // Only the read is timed, so the write's own timeout cannot inflate `took`.
    auto start = std::chrono::steady_clock::now();
    Read read = Receive(*connection, 12, 200);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(read.code, DQXE_NO_RESPONSE_BYTES);
    EXPECT_EQ(read.received, 0);
    EXPECT_LT(took, std::chrono::milliseconds(1500));  // one wait, not two
    EXPECT_TRUE(connection->GetReconnector().TransferFailed());
}

TEST(TcpConnection, ClosedLinksAndRefusedConnects) {
    LoopbackServer server([](const Bytes& request) { return request; });
    auto connection = Connect(server.port());
    connection->CloseLowLevel();
    // A second close on an already closed link must not throw or fail.
    connection->CloseLowLevel();  // once only
    const Bytes request(4, 1);
    // The inner catch checks the code and rethrows it, so `EXPECT_THROW` still sees an `int` leave
    // the statement.
    EXPECT_THROW(
        try { connection->WriteBytes(request.data(), 4, 100); } catch (int code) {
            EXPECT_EQ(code, DQXE_PACKET_SEND_FAILED);
            throw;
        },
        int);
    // Reading from the closed link reports no response bytes instead of a send or socket error.
    EXPECT_EQ(Receive(*connection, 4).code, DQXE_NO_RESPONSE_BYTES);

    // A port where nothing listens: refused at once, never a hang.
    int unused = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in a zeroed address lets the kernel pick a free port; `getsockname` reads it back,
    // and closing the socket leaves that port with no listener.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = Loopback();
    ::bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(unused, reinterpret_cast<sockaddr*>(&address), &length);
    const int closedPort = ntohs(address.sin_port);
    ::close(unused);
    int code = 0;
    try {
        tcp::ConnectWithTimeout("127.0.0.1", closedPort, 500, 0);
    } catch (int e) {
        code = e;
    }
    // Either a refusal or a connect timeout is accepted, as long as the call returns within its
    // 500 ms bound.
    EXPECT_TRUE(code == DQXE_NETWORK_ERROR || code == DQXE_NETWORK_CONNECT_TIMEOUT) << code;
}

TEST(TcpConnection, DescriptorsAbove1024) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A hard limit of 1200 leaves room for the 1100 fillers plus the descriptors already open.
    if (limit.rlim_max < 1200) GTEST_SKIP() << "cannot open more than 1024 files here";
    rlimit raised = limit;
    // The soft limit is raised to the hard limit, capped at 2048.
    raised.rlim_cur = limit.rlim_max < 2048 ? limit.rlim_max : 2048;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> fillers;
    int null = ::open("/dev/null", O_RDONLY);
    while (fillers.size() < 1100) fillers.push_back(::dup(null));

    LoopbackServer server([](const Bytes& request) { return request; });
    auto connection = Connect(server.port());
    EXPECT_GT(connection->GetSocket(), 1024);
    const Bytes request = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    connection->WriteBytes(request.data(), 9, 500);
    Read read = Receive(*connection, 9);
    EXPECT_EQ(read.code, 0);
    // The echo server returns the 9 bytes unchanged, so the whole buffer must match the request.
    EXPECT_EQ(read.bytes, request);

    // The connection is destroyed before the fillers close and the original limit is restored.
    connection.reset();
    for (int fd : fillers) ::close(fd);
    ::close(null);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
}  // namespace dqx
