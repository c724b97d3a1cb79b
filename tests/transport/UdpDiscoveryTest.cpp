// The reachability probe's wait for a discovery reply: only the probed
// address may answer, and anything else is waited past, not taken as "no".
#include "transport/UdpDiscovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "api/TevorakM.h"

namespace dqx {
namespace {

// Opens a UDP socket bound to address with port 0, so the system picks a free port; returns -1,
// closing any opened descriptor, when either the socket or the bind fails.
int BoundSocket(const char* address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ::inet_addr(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A discovery reply, or with extra bytes after it a longer datagram that
// begins like one.
void SendReply(int from, int to, int productId, bool error = false, size_t extra = 0) {
    sockaddr_in destination;
    socklen_t length = sizeof(destination);
    ::getsockname(to, reinterpret_cast<sockaddr*>(&destination), &length);
    // The error case differs from a normal reply only by the high bit of the byte at index 7, and
    // the product id fills the last two bytes, high byte first.
    const uint8_t reply[udp::kDiscoveryReplyBytes] = {0,
                                                      1,
                                                      0,
                                                      0,
                                                      0,
                                                      4,
                                                      1,
                                                      static_cast<uint8_t>(error ? 76 | 0x80 : 76),
                                                      static_cast<uint8_t>(productId >> 8),
                                                      static_cast<uint8_t>(productId)};
    std::vector<uint8_t> datagram(reply, reply + sizeof(reply));
    // extra zero bytes make the datagram longer than kDiscoveryReplyBytes while its start stays
    // the same.
    datagram.resize(datagram.size() + extra, 0);
    ::sendto(from, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&destination),
             length);
}

TEST(UdpDiscovery, ProbeTakesOnlyTheProbedAddressesReply) {
    enum Sender { kProbed, kOther };
    struct Datagram {
        Sender sender;
        int productId;
        bool error;
        size_t extra = 0;
    };
    struct Case {
        const char* what;
        std::vector<Datagram> datagrams;
        bool answered;
    };
    // Each case lists datagrams queued before the probe waits and whether the wait must report an
    // answer; true after a non-matching datagram shows that datagram was passed over, not taken as
    // no.
    const Case cases[] = {
        {"the device answers", {{kProbed, DQX_dtK5, false}}, true},
        {"another host answers for it", {{kOther, DQX_dtK5, false}}, false},
        {"another host first, then the device",
         {{kOther, DQX_dtK5, false}, {kProbed, DQX_dtK5, false}},
         true},
        {"another type, then the right one",
         {{kProbed, DQX_dtK2, false}, {kProbed, DQX_dtK5, false}},
         true},
        {"an error reply only", {{kProbed, DQX_dtK5, true}}, false},
        {"a longer datagram that begins like a reply", {{kProbed, DQX_dtK5, false, 2}}, false},
        {"a longer datagram, then the reply",
         {{kProbed, DQX_dtK5, false, 1}, {kProbed, DQX_dtK5, false}},
         true},
    };
    for (const Case& c : cases) {
        int probe = BoundSocket("127.0.0.1");
        int device = BoundSocket("127.0.0.1");
        int other = BoundSocket("127.0.0.2");
        ASSERT_GE(probe, 0);
        ASSERT_GE(device, 0);
        if (other < 0) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
        // All datagrams are sent before the receive starts, so they wait in the probe socket's
        // buffer in the order listed.
        for (const Datagram& d : c.datagrams)
            SendReply(d.sender == kProbed ? device : other, probe, d.productId, d.error, d.extra);
        EXPECT_EQ(udp::ReceiveUDPResponse(probe, 300, DQX_dtK5, ::inet_addr("127.0.0.1")),
                  c.answered)
            << c.what;
        ::close(probe);
        ::close(device);
        ::close(other);
    }
}

}  // namespace
}  // namespace dqx
