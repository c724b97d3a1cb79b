/*
 * Exercises the connection base through ScriptedConnection, whose medium, protocol, device type,
 * port, state and send slots the tests set directly. It covers how medium and protocol map to the
 * public connection types, padding and packet limits, the size limit CuratedConnection enforces
 * before bytes reach the link, identity and equality, waiting for a send slot, and the per-medium
 * timeouts. Failures are checked as the code Raised gives for a call, so each expectation names
 * the DQXE_ code a call must throw.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "api/TevorakM.h"
#include "support/Raised.h"
#include "support/ScriptedConnection.h"
#include "transport/CuratedConnection.h"

namespace dqx {
namespace {

using test::ScriptedConnection;

using test::Raised;

TEST(Connection, PublicConnectionTypes) {
    // Each row is a medium and protocol and the public type they must map to; -1 marks pairs that
    // must raise instead: a network medium with the USB protocol, kMediumNull, and the unknown
    // medium 7.
    struct Case {
        int medium, protocol, expected;
    };
    const Case cases[] = {
        {kMediumAny, kProtocolUdp, DQX_ctANY},
        {kMediumUsb, kProtocolUsb, DQX_ctUSB},
        {kMediumNetwork, kProtocolTcp, DQX_ctTCP},
        {kMediumNetwork, kProtocolUdp, DQX_ctNETWORK_UDP},
        {kMediumEthernet, kProtocolUsbOrTcp, DQX_ctETHERNET},
        {kMediumEthernet, kProtocolAnyUdp, DQX_ctETHERNET_UDP},
        {kMediumWifi, kProtocolAny, DQX_ctWIFI_ANY},
        {kMediumWifi, kProtocolUdp, DQX_ctWIFI_UDP},
        {kMediumNetwork, kProtocolUsb, -1},
        {kMediumNull, kProtocolTcp, -1},
        {7, kProtocolTcp, -1},
    };
    for (const Case& c : cases) {
        // A fresh connection per row, so no medium or protocol set for an earlier row carries
        // over.
        ScriptedConnection connection;
        connection.SetMedium(c.medium);
        connection.SetProtocol(c.protocol);
        if (c.expected < 0)
            EXPECT_EQ(Raised([&] { connection.GetPublicConnectionType(); }), DQXE_UNKNOWN_ERROR)
                << c.medium << "/" << c.protocol;
        else
            EXPECT_EQ(connection.GetPublicConnectionType(), c.expected)
                << c.medium << "/" << c.protocol;
    }
}

TEST(Connection, PaddingAndPacketMaxima) {
    struct Case {
        int deviceType, medium;
        bool padded;
    };
    // Padding depends on device type and medium together: V1 and V2 pad over USB but V2 does not
    // over Ethernet, and the negative types split the same way.
    const Case cases[] = {
        {DQX_dtV2, kMediumUsb, true},
        {DQX_dtV1, kMediumUsb, true},
        {DQX_dtV2, kMediumEthernet, false},
        {DQX_dtK5, kMediumUsb, false},
        {-3, kMediumEthernet, true},
        {-2, kMediumUsb, false},
        {-4, kMediumUsb, false},
    };
    for (const Case& c : cases) {
        ScriptedConnection connection(c.deviceType, c.medium, 62);
        EXPECT_EQ(connection.IsPadded(), c.padded) << c.deviceType << "/" << c.medium;
        EXPECT_EQ(connection.GetAttributes().GetRawMaxPacketBytes(), 62);
        // A padded link gives up two of its 62 raw bytes, leaving 60 usable; an unpadded one keeps
        // all 62.
        EXPECT_EQ(connection.GetAttributes().GetUsableMaxPacketBytes(), c.padded ? 60 : 62);
    }
}

TEST(Connection, DecoratorsEnforceTheLinkLimit) {
    auto padded = std::make_shared<ScriptedConnection>(DQX_dtV2, kMediumUsb, 62);
    std::unique_ptr<CuratedConnection> link = CuratedConnection::For(padded);
    std::vector<uint8_t> packet(61, 0xAA);
    // 61 bytes exceed the 60 usable ones, so the decorator refuses the packet before anything
    // reaches the link, as the empty sent list confirms.
    EXPECT_EQ(Raised([&] { link->SendPacket(packet.data(), 61, 100); }),
              DQXE_PACKET_SIZE_TOO_LARGE);
    EXPECT_TRUE(padded->sent.empty());
    EXPECT_EQ(Raised([&] { link->SendPacket(packet.data(), 60, 100); }), 0);
    ASSERT_EQ(padded->sent.size(), 1u);
    // The 60 bytes go out as 62: two zero bytes are put in front, so the first data byte 0xAA
    // lands at index 2.
    EXPECT_EQ(padded->sent[0].size(), 62u);
    EXPECT_EQ(padded->sent[0][0], 0);
    EXPECT_EQ(padded->sent[0][1], 0);
    EXPECT_EQ(padded->sent[0][2], 0xAA);

    auto plain = std::make_shared<ScriptedConnection>(DQX_dtK5, kMediumEthernet, 62);
    link = CuratedConnection::For(plain);
    std::vector<uint8_t> full(62, 1);
    // On an unpadded link the limit is the full 62, so 62 bytes pass and 63 are refused; only the
    // first packet is recorded.
    EXPECT_EQ(Raised([&] { link->SendPacket(full.data(), 62, 100); }), 0);
    full.push_back(2);
    EXPECT_EQ(Raised([&] { link->SendPacket(full.data(), 63, 100); }), DQXE_PACKET_SIZE_TOO_LARGE);
    EXPECT_EQ(plain->sent.size(), 1u);
}

TEST(Connection, IdentityAndEquality) {
    ScriptedConnection a, b;
    EXPECT_EQ(a.GetIdentifierString(), "127.0.0.1");
    EXPECT_EQ(a.GetIPAddress(), 0x7F000001u);
    // Two default connections compare equal; a different port, or only a different serial number
    // once the port is back at 502, makes them differ.
    EXPECT_TRUE(a == b);
    b.SetPort(503);
    EXPECT_FALSE(a == b);
    b.SetPort(502);
    b.GetAttributes().SetSerialNumber(470012345);
    EXPECT_FALSE(a == b);

    ScriptedConnection usb(DQX_dtK5, kMediumUsb);
    // Over USB the identifier string is the numeric identifier and the IP address reads 0.
    usb.SetIdentifier(2);
    EXPECT_EQ(usb.GetIdentifierString(), "2");
    EXPECT_EQ(usb.GetIPAddress(), 0u);
    EXPECT_FALSE(usb.IsNetwork());
    usb.SetMedium(kMediumNull);
    // With kMediumNull, IsNetwork raises rather than answering.
    EXPECT_EQ(Raised([&] { usb.IsNetwork(); }), DQXE_UNKNOWN_ERROR);

    a.SetState(kLost);
    EXPECT_TRUE(a.IsDisconnected());
    a.SetState(kConnected);
    EXPECT_FALSE(a.IsDisconnected());
}

TEST(Connection, SendsWaitForTheirSlot) {
    ScriptedConnection connection;
    // Taken before the slot is made: the wait is then at least the slot's
    // 30 ms from here, however late the call itself runs.
    auto start = std::chrono::steady_clock::now();
    timespec when;
    clock_gettime(CLOCK_MONOTONIC, &when);
    when.tv_nsec += 30 * 1000000L;
    // Carry the nanoseconds into seconds: 990000000 plus 30000000 is 1020000000, which becomes one
    // more second and 20000000 ns.
    if (when.tv_nsec >= 1000000000L) {
        when.tv_sec += 1;
        when.tv_nsec -= 1000000000L;
    }
    connection.ReplaceSendNotBefore(when);
    connection.WaitForSendSlot();
    // The 25 ms bound sits 5 ms below the 30 ms slot; once waited for, the slot no longer counts
    // as pending.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    EXPECT_EQ(connection.PendingSendSlots(), 0u);
    // Nothing queued: the next call has no slot to sleep until. The bound is
    // far above what the call takes, so only a stall fails it, not a busy machine.
    start = std::chrono::steady_clock::now();
    connection.WaitForSendSlot();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(connection.PendingSendSlots(), 0u);
}

TEST(Connection, TimeoutsByMedium) {
    EXPECT_EQ(SendReceiveTimeoutForMedium(kMediumUsb), 2600);
    EXPECT_EQ(SendReceiveTimeoutForMedium(kMediumEthernet), 2600);
    EXPECT_EQ(SendReceiveTimeoutForMedium(kMediumNetwork), 4000);
    EXPECT_EQ(OpenTimeoutForMedium(kMediumWifi), 1000);
    // A medium outside the known ones, here 5, raises DQXE_INVALID_CONNECTION_TYPE.
    EXPECT_EQ(Raised([] { SendReceiveTimeoutForMedium(5); }), DQXE_INVALID_CONNECTION_TYPE);
}

}  // namespace
}  // namespace dqx
