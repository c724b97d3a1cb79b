// UDP: the discovery request and its 10-byte reply on the Ethernet and WiFi
// ports, and Modbus requests carried as datagrams.
#include <gtest/gtest.h>

#include "support/Packets.h"
#include "support/RawUdpClient.h"
#include "support/SimHarness.h"

using simtest::Bytes;
using simtest::FeedbackFrame;
using simtest::Packets;
using simtest::RawUdpClient;
using simtest::SimHarness;

TEST(SimUdp, DiscoveryReplyIsTenBytesFromThePortAsked) {
    // Two local devices with product ids 4 and 7, each with its own Ethernet and WiFi UDP ports.
    SimHarness sim({SimHarness::LocalDevice(4, 350000001), SimHarness::LocalDevice(7, 470000002)});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    struct Case {
        int device;
        int port;
        uint16_t productId;
        uint16_t activeInterface;
    };
    // The Ethernet port should report interface 11 and the WiFi port 12 when register 49600 is
    // read through it.
    const Case cases[] = {
        {0, sim.UdpEthernetPort(0), 4, 11},
        {0, sim.UdpWifiPort(0), 4, 12},
        {1, sim.UdpEthernetPort(1), 7, 11},
        {1, sim.UdpWifiPort(1), 7, 12},
    };
    RawUdpClient client;
    // Starting at 0xFFF0 gives ids 0xFFF1 to 0xFFF4, whose high byte is not zero, so both echoed
    // tid bytes are checked.
    uint16_t tid = 0xFFF0;
    for (const Case& c : cases) {
        SCOPED_TRACE("device " + std::to_string(c.device) + " port " + std::to_string(c.port));
        ASSERT_GT(c.port, 0);
        ++tid;
        Bytes request = Packets::Discovery(tid);
        // Discovery is a feedback read of one register at 65000: 7 header bytes, the function code
        // and a 4-byte frame make 12.
        ASSERT_EQ(request.size(), 12u);
        ASSERT_TRUE(client.SendTo(c.port, request));
        int from = 0;
        Bytes reply = client.Receive(2000, &from);
        // Ten bytes: the tid echoed, protocol 0, length 4, unit 1, function 76, a zero byte and
        // the low byte of the product id.
        const Bytes expected = {static_cast<uint8_t>(tid >> 8),
                                static_cast<uint8_t>(tid & 0xFF),
                                0,
                                0,
                                0,
                                4,
                                1,
                                76,
                                0,
                                static_cast<uint8_t>(c.productId)};
        EXPECT_EQ(reply, expected);
        EXPECT_EQ(from, c.port);

        // The interface a datagram arrives on is the one the device reports.
        ASSERT_TRUE(client.SendTo(c.port, Packets::Feedback(tid, {FeedbackFrame::Read(49600, 2)})));
        Bytes interface = client.Receive();
        ASSERT_EQ(interface.size(), 12u);
        EXPECT_EQ(Packets::U32(interface, 8), c.activeInterface);
    }
    // Device 0 answered one discovery per port; device 1 counted all four datagrams it got, two
    // discoveries and two feedback reads.
    EXPECT_EQ(sim.Device(0).Counters().Get(dqxsim::Counter::DiscoveryReplies), 2u);
    EXPECT_EQ(sim.Device(1).Counters().Get(dqxsim::Counter::UdpDatagrams), 4u);
}

TEST(SimUdp, ModbusRequestsTravelAsDatagrams) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawUdpClient client;
    const int port = sim.UdpEthernetPort();

    ASSERT_TRUE(client.SendTo(port, Packets::WriteMultiple(0x0A01, 1500, {11, 22})));
    // The write-multiple answer echoes address 1500 (0x05DC) and count 2, with length 6.
    const Bytes echo = {0x0A, 0x01, 0, 0, 0, 6, 1, 16, 0x05, 0xDC, 0, 2};
    EXPECT_EQ(client.Receive(), echo);

    ASSERT_TRUE(client.SendTo(port, Packets::ReadHolding(0x0A02, 1500, 2)));
    const Bytes read = {0x0A, 0x02, 0, 0, 0, 7, 1, 3, 4, 0, 11, 0, 22};
    EXPECT_EQ(client.Receive(), read);

    ASSERT_TRUE(client.SendTo(port, Packets::Feedback(0x0A03, {FeedbackFrame::Read(65000, 1),
                                                               FeedbackFrame::Read(1501, 1)})));
    // Frame answers are joined in request order: 7 for 65000, then the 22 written to 1501 above.
    const Bytes feedback = {0x0A, 0x03, 0, 0, 0, 6, 1, 76, 0, 7, 0, 22};
    EXPECT_EQ(client.Receive(), feedback);
}

TEST(SimUdp, DatagramWhoseLengthFieldDisagreesIsDropped) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawUdpClient client;
    Bytes lying = Packets::Discovery(5);
    // The extra byte makes the datagram disagree with its length field, so it gets no answer.
    lying.push_back(0);  // 13 bytes, length field still says 6
    ASSERT_TRUE(client.SendTo(sim.UdpEthernetPort(), lying));
    EXPECT_TRUE(client.Receive(300).empty());
    // Three bytes are shorter than a header and are dropped too.
    ASSERT_TRUE(client.SendTo(sim.UdpEthernetPort(), {1, 2, 3}));
    EXPECT_TRUE(client.Receive(300).empty());

    ASSERT_TRUE(client.SendTo(sim.UdpEthernetPort(), Packets::Discovery(6)));
    // A valid discovery is still answered afterwards; only the two bad datagrams count as
    // malformed.
    EXPECT_EQ(client.Receive().size(), 10u);
    EXPECT_EQ(sim.Device().Counters().Get(dqxsim::Counter::Malformed), 2u);
}
