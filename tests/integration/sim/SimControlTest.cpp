// The control channel: counters of the traffic the device saw, and the
// commands that read, write and change the device at run time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ControlClient.h"
#include "support/Packets.h"
#include "support/RawTcpClient.h"
#include "support/RawUdpClient.h"
#include "support/SimHarness.h"

using simtest::Bytes;
using simtest::ControlClient;
using simtest::FeedbackFrame;
using simtest::Packets;
using simtest::RawTcpClient;
using simtest::SimHarness;

// Device 0 gets all the traffic. Device 1, built with product type 4 and its own serial, receives
// none, so its counters must stay at zero while "total" equals device 0.
TEST(SimControl, CountersCountConnectionsPacketsAndBytes) {
    SimHarness sim({SimHarness::LocalDevice(), SimHarness::LocalDevice(4, 350000009)});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    ControlClient control;
    ASSERT_TRUE(control.Connect(sim.ControlPort()));

    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort(0)));
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    // Adds up exactly the bytes sent and received so they can be compared with bytes_in and
    // bytes_out. answerSize is how many bytes to wait for.
    auto exchange = [&](const Bytes& request, size_t answerSize) {
        Bytes answer = client.Exchange(request, answerSize);
        EXPECT_EQ(answer.size(), answerSize);
        bytesIn += request.size();
        bytesOut += answer.size();
    };
    // Function 3 answers take 9 header bytes plus 2 per register: 11 for one register, 13 for two.
    // The function 16 echo is always 12 bytes, and a one-register feedback read answers in 8 + 2 =
    // 10.
    exchange(Packets::ReadHolding(1, 65000, 1), 11);
    exchange(Packets::ReadHolding(2, 60028, 2), 13);
    exchange(Packets::WriteMultiple(3, 1000, {1, 2, 3}), 12);
    for (uint16_t tid = 4; tid < 7; ++tid) {
        exchange(Packets::Feedback(tid, {FeedbackFrame::Read(65000, 1)}), 10);
    }
    // A function 3 read of zero registers gets a 9-byte exception. It still counts as fc3 (3 in
    // all) and adds the single exception.
    exchange(Packets::ReadHolding(7, 65000, 0), 9);
    simtest::RawUdpClient udp;
    ASSERT_TRUE(udp.SendTo(sim.UdpEthernetPort(0), Packets::Discovery(8)));
    ASSERT_EQ(udp.Receive().size(), 10u);
    // The discovery datagram goes through the UDP client, not the lambda, so its 12 bytes out and
    // 10 back are added by hand.
    bytesIn += 12;
    bytesOut += 10;

    auto stats = control.Stats("0");
    // Only the one Modbus client counts as a TCP connection; the control session is not counted
    // here. The expected 4 fc76 and 8 requests mean the discovery datagram is counted as one
    // feedback request: 3 fc3 + 1 fc16 + 3 TCP feedback + 1 discovery = 8.
    EXPECT_EQ(stats["tcp_connections"], 1u);
    EXPECT_EQ(stats["fc3"], 3u);
    EXPECT_EQ(stats["fc16"], 1u);
    EXPECT_EQ(stats["fc76"], 4u);
    EXPECT_EQ(stats["requests"], 8u);
    EXPECT_EQ(stats["exceptions"], 1u);
    EXPECT_EQ(stats["udp_datagrams"], 1u);
    EXPECT_EQ(stats["discovery_replies"], 1u);
    EXPECT_EQ(stats["bytes_in"], bytesIn);
    EXPECT_EQ(stats["bytes_out"], bytesOut);
    EXPECT_EQ(control.Stats("1")["requests"], 0u);
    EXPECT_EQ(control.Stats("total")["requests"], 8u);

    // "reset all" must zero the counters; device 0's request and byte counts are checked
    // afterwards.
    EXPECT_EQ(control.Command("reset all"), "OK");
    stats = control.Stats("0");
    EXPECT_EQ(stats["requests"], 0u);
    EXPECT_EQ(stats["bytes_in"], 0u);
}

// The cases run in order on one session and build on each other. The write makes the later read
// give "5 6", and a fault set with a count is listed until it is cleared. rfind at position 0 is a
// prefix test, so answers may carry more fields after the expected start. Writing the product ID
// fails with device error 2305, the same code Modbus gets for that write.
TEST(SimControl, CommandsAnswerWithOneLine) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    ControlClient control;
    ASSERT_TRUE(control.Connect(sim.ControlPort()));
    struct Case {
        const char* command;
        const char* answerStart;
    };
    const Case cases[] = {
        {"ping", "OK pong"},
        {"devices", "OK count=1"},
        {"info 0", "OK index=0 type=7 model=K5 serial=470012345"},
        {"read 0 65000", "OK 7"},
        {"write 0 1000 5 6", "OK"},
        {"read 0 1000 2", "OK 5 6"},
        {"write 0 65000 5", "ERR device error 2305"},
        {"faults 0", "OK none"},
        {"fault 0 delay 25 3", "OK"},
        {"faults 0", "OK delay=25,x3"},
        {"clear 0 delay", "OK"},
        {"faults 0", "OK none"},
        {"fault 0 nonsense", "ERR unknown fault 'nonsense'"},
        {"fault 0 delay x", "ERR fault 'delay': 'x' is not a number"},
        {"stats 3", "ERR no device '3'"},
        {"stream 0", "OK running=0"},
        {"", "ERR empty command"},
        {"bogus", "ERR unknown command 'bogus'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::string answer = control.Command(c.command);
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << answer;
    }
    // The control channel and Modbus see the same registers.
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));
    // Feedback answer: tid 1, protocol 0, length 6 (unit, function and two registers), unit 1,
    // function 76, then the values 5 and 6 written earlier through the control channel.
    const Bytes expected = {0, 1, 0, 0, 0, 6, 1, 76, 0, 5, 0, 6};
    EXPECT_EQ(client.Exchange(Packets::Feedback(1, {FeedbackFrame::Read(1000, 2)}), 12), expected);
}

TEST(SimControl, ShutdownIsRequestedAndQuitEndsTheSession) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient raw;
    ASSERT_TRUE(raw.Connect(sim.ControlPort()));
    ASSERT_TRUE(raw.SendText("ping\nquit\n"));
    // Everything until the session closes; a pause between the lines is no end.
    Bytes answer = raw.ReceiveAll(2000, 5000);
    // Both commands are answered on their own lines before the server closes the session.
    EXPECT_EQ(std::string(answer.begin(), answer.end()), "OK pong\nOK bye\n");
    EXPECT_TRUE(raw.PeerClosed(2000));

    // After quit the shutdown flag is still unset, so quit only ends the session; the shutdown
    // command sets it.
    EXPECT_FALSE(sim.Sim().ShutdownRequested());
    ControlClient control;
    ASSERT_TRUE(control.Connect(sim.ControlPort()));
    EXPECT_EQ(control.Command("shutdown"), "OK shutting down");
    EXPECT_TRUE(sim.Sim().ShutdownRequested());
}
