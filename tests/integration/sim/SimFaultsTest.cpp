// Faults the device commits on request: dropped and refused connections,
// swallowed, late, stale, short and long answers, and a chosen exception.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/ControlClient.h"
#include "support/Packets.h"
#include "support/RawTcpClient.h"
#include "support/SimHarness.h"

using simtest::Bytes;
using simtest::ControlClient;
using simtest::FeedbackFrame;
using simtest::Packets;
using simtest::RawTcpClient;
using simtest::SimHarness;

namespace {
// A 12-byte feedback request reading one register at 65000, the product ID.
Bytes ProductIdRequest(uint16_t tid) {
    return Packets::Feedback(tid, {FeedbackFrame::Read(65000, 1)});
}

// The 10-byte answer expected for it: tid high and low byte, protocol 0, length 4, unit 1,
// function 76, and the value 7. For example, tid 0x0F00 gives 0x0F, 0x00 first.
Bytes ProductIdAnswer(uint16_t tid) {
    return {
        static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid & 0xFF), 0, 0, 0, 4, 1, 76, 0, 7};
}

// Each test gets its own simulator, a control session and a Modbus client whose connection has
// already answered once.
class SimFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Started()) << sim_.Error();
        ASSERT_TRUE(control_.Connect(sim_.ControlPort()));
        ASSERT_TRUE(client_.Connect(sim_.ModbusPort()));
        // One answer shows the connection was accepted before any fault is set.
        ASSERT_EQ(client_.Exchange(ProductIdRequest(0x0F00), 10), ProductIdAnswer(0x0F00));
    }
    // Faults always target device 0. The text is appended to "fault 0 ", and anything other than
    // the exact answer "OK" ends the test.
    void Fault(const std::string& faultText) {
        ASSERT_EQ(control_.Command("fault 0 " + faultText), "OK");
    }

    SimHarness sim_;
    ControlClient control_;
    RawTcpClient client_;
};
}  // namespace

// With drop_after 2 the next two requests are answered, and the third closes the connection
// without being carried out. The counts then hold one drop and two connections. Requests total 4:
// the one from SetUp, the two answered, and the one on the new connection. Once used, the fault is
// gone from the fault list.
TEST_F(SimFaultsTest, DropAfterAnswersNThenClosesOnce) {
    Fault("drop_after 2");
    EXPECT_EQ(client_.Exchange(ProductIdRequest(1), 10), ProductIdAnswer(1));
    EXPECT_EQ(client_.Exchange(ProductIdRequest(2), 10), ProductIdAnswer(2));
    ASSERT_TRUE(client_.Send(ProductIdRequest(3)));
    EXPECT_TRUE(client_.PeerClosed());

    RawTcpClient again;
    ASSERT_TRUE(again.Connect(sim_.ModbusPort()));
    EXPECT_EQ(again.Exchange(ProductIdRequest(4), 10), ProductIdAnswer(4));
    auto stats = control_.Stats();
    EXPECT_EQ(stats["tcp_dropped"], 1u);
    EXPECT_EQ(stats["tcp_connections"], 2u);
    EXPECT_EQ(stats["requests"], 4u);  // the request that met the drop was not carried out
    EXPECT_EQ(control_.Command("faults 0"), "OK none");
}

TEST_F(SimFaultsTest, RefusedConnectionsAreReset) {
    Fault("refuse 1");
    // Only the next single connection is refused. The connect itself may succeed or fail, so
    // PeerClosed is checked only when it succeeds.
    RawTcpClient refused;
    // The reset may already arrive while the connect completes.
    if (refused.Connect(sim_.ModbusPort())) {
        EXPECT_TRUE(refused.PeerClosed());
    }
    RawTcpClient accepted;
    ASSERT_TRUE(accepted.Connect(sim_.ModbusPort()));
    EXPECT_EQ(accepted.Exchange(ProductIdRequest(9), 10), ProductIdAnswer(9));
    EXPECT_EQ(control_.Stats()["tcp_refused"], 1u);
}

// stale_tid sends an answer carrying the tid one lower, then the right answer. wrong_tid sends
// only the stale one. "short 1 3" gives the answer minus its last 3 bytes, which is 7 bytes. "long
// 1 5" appends five zero bytes, which is 15. no_reply sends nothing, so zero bytes are awaited.
TEST_F(SimFaultsTest, AnswerShapes) {
    struct Case {
        const char* fault;
        Bytes expected;  // everything that arrives for transaction 0x0102
    };
    const Bytes right = ProductIdAnswer(0x0102);
    const Bytes stale = ProductIdAnswer(0x0101);
    Bytes both = stale;
    both.insert(both.end(), right.begin(), right.end());
    Bytes longer = right;
    longer.insert(longer.end(), {0, 0, 0, 0, 0});
    const Case cases[] = {
        {"stale_tid", both},
        {"wrong_tid", stale},
        {"short 1 3", Bytes(right.begin(), right.end() - 3)},
        {"long 1 5", longer},
        {"no_reply", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Fault(c.fault);
        ASSERT_TRUE(client_.Send(ProductIdRequest(0x0102)));
        // What the fault lets through, however late it comes; anything more
        // would arrive ahead of the next answer and spoil it.
        EXPECT_EQ(client_.Receive(c.expected.size(), 5000), c.expected);
        // Each fault is used up by one answer.
        EXPECT_EQ(client_.Exchange(ProductIdRequest(0x0200), 10), ProductIdAnswer(0x0200));
        // Waiting 50 ms for a single byte proves that no part of the faulty answer is still queued
        // behind the normal one.
        EXPECT_TRUE(client_.Receive(1, 50).empty());
    }
}

TEST_F(SimFaultsTest, DelayHoldsTheAnswerBack) {
    Fault("delay 400 1");
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_.Send(ProductIdRequest(5)));
    // delay 400 1 holds this one answer for at least 400 ms. The clock starts before the send, so
    // any scheduling lag can only lengthen the measured time.
    EXPECT_EQ(client_.Receive(10, 5000), ProductIdAnswer(5));
    // However late this thread runs, the answer cannot have come sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(400));
}

// The fault makes every request that touches address 1000 fail with exception code 3; the error
// record then shows 2999 as the device error. Function 3 at 999 for three registers covers 999 to
// 1001, and the feedback write hits 1000 itself. The function 16 write at 1001 and the feedback
// read of 998 to 999 both miss it.
TEST_F(SimFaultsTest, ExceptionForAChosenAddress) {
    Fault("exception 1000 2999 3");
    struct Case {
        const char* what;
        Bytes request;
        size_t normalSize;
        bool fails;
    };
    const Case cases[] = {
        {"function 3 across it", Packets::ReadHolding(0x0501, 999, 3), 15, true},
        {"feedback write to it", Packets::Feedback(0x0501, {FeedbackFrame::Write(1000, {1})}), 8,
         true},
        {"function 16 next to it", Packets::WriteMultiple(0x0501, 1001, {1}), 12, false},
        {"feedback read before it", Packets::Feedback(0x0501, {FeedbackFrame::Read(998, 2)}), 12,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ExchangeFramed reads as many bytes as the answer's own length field gives, so one call
        // takes both normal and exception answers.
        Bytes answer = client_.ExchangeFramed(c.request);
        if (!c.fails) {
            ASSERT_EQ(answer.size(), c.normalSize);
            EXPECT_EQ(answer[7] & 0x80, 0);
            continue;
        }
        // An exception is 9 bytes: the 7-byte header, the request function with bit 0x80 set, and
        // one code byte. Its low nibble is the Modbus code, and its high nibble picks the error
        // record at 55000 + 4 × slot, four registers long.
        ASSERT_EQ(answer.size(), 9u);
        EXPECT_EQ(answer[7], c.request[7] | 0x80);
        EXPECT_EQ(answer[8] & 0x0F, 3);
        Bytes record = client_.Exchange(
            Packets::Feedback(0x22, {FeedbackFrame::Read(
                                        static_cast<uint16_t>(55000 + 4 * (answer[8] >> 4)), 4)}),
            16);
        ASSERT_EQ(record.size(), 16u);
        // The record holds the device error, the Modbus code, the address hit and the failing
        // request's tid, read from byte 8 of the answer.
        EXPECT_EQ(Packets::Registers(record, 8), (std::vector<uint16_t>{2999, 3, 1000, 0x0501}));
    }
    // Once the exception fault is cleared, the same three-register read across 1000 gets its
    // normal 15-byte answer.
    ASSERT_EQ(control_.Command("clear 0 exception"), "OK");
    EXPECT_EQ(client_.Exchange(Packets::ReadHolding(6, 999, 3), 15).size(), 15u);
}
