/*
 * Drives FeedbackModbusOperation, whose requests carry function 76, against replies scripted on a
 * ScriptedConnection. It checks request layout and sizes, response checks, stale-reply recovery,
 * exception handling with a second request that reads the device's error record, and construction
 * limits. The fixture keeps each frame's bytes alive in kept_ and builds replies with Header and
 * Reply. Run executes one operation into a StandardBuffer and catches the int the operation
 * throws. Tests that need another device type or a clean script replace connection_ and link_
 * together, because link_ wraps the connection it was made for.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api/TevorakM.h"
#include "modbus/FeedbackModbusOperation.h"
#include "modbus/StandardBuffer.h"
#include "support/Raised.h"
#include "support/ScriptedConnection.h"
#include "transport/CuratedConnection.h"

namespace dqx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ScriptedConnection;

// Lays out the 8-byte header: transaction, protocol and length field as big-endian 16-bit values,
// then unit and function, with defaults matching what the operations under test send.
Bytes Header(uint16_t transaction, uint16_t lengthField, uint8_t function = 76,
             uint16_t protocol = 0, uint8_t unit = 1) {
    return {static_cast<uint8_t>(transaction >> 8),
            static_cast<uint8_t>(transaction),
            static_cast<uint8_t>(protocol >> 8),
            static_cast<uint8_t>(protocol),
            static_cast<uint8_t>(lengthField >> 8),
            static_cast<uint8_t>(lengthField),
            unit,
            function};
}

Bytes Reply(uint16_t transaction, const Bytes& data) {
    // The length field counts the unit and function bytes as well as the data: 6 data bytes give a
    // field of 8 and a 14-byte reply.
    Bytes reply = Header(transaction, static_cast<uint16_t>(data.size() + 2));
    for (uint8_t b : data) reply.push_back(b);
    return reply;
}

// The fixture keeps the frames' data and a connection to a K5 over Ethernet.
class FeedbackTest : public testing::Test {
protected:
    FeedbackTest()
        : connection_(std::make_shared<ScriptedConnection>()),
          link_(CuratedConnection::For(connection_)) {}

    // A read frame is given 2 zeroed bytes per register.
    Frame Read(int address, int registers) {
        return Frame(address, Keep(2 * registers), registers, DQX_READ);
    }
    Frame Write(int address, Bytes data) {
        uint8_t* bytes = Keep(static_cast<int>(data.size()));
        std::copy(data.begin(), data.end(), bytes);
        // The register count is the byte count halved, so {1, 2, 3, 4} is a 2-register write.
        return Frame(address, bytes, static_cast<int>(data.size()) / 2, DQX_WRITE);
    }
    // Each block is its own vector inside kept_. When kept_ grows, the inner vectors are moved and
    // keep their heap storage, so pointers handed to earlier frames stay valid for the fixture's
    // life.
    uint8_t* Keep(int n) {
        kept_.emplace_back(static_cast<size_t>(n), 0);
        return kept_.back().data();
    }
    // Runs the operation; returns the code raised (0 for none) and the output.
    int Run(FeedbackModbusOperation& op, Bytes* output = nullptr, bool retry = true,
            int* errorAddress = nullptr) {
        // The output is one byte larger than the response data and filled with 0xEE. After the run
        // it is cut back to the buffer position, so it holds exactly the bytes the operation
        // wrote, and it is empty when the operation failed before writing.
        Bytes out(static_cast<size_t>(op.GetResponseDataSize()) + 1, 0xEE);
        StandardBuffer buffer(out.data(), static_cast<int>(out.size()));
        int code = 0;
        try {
            op.Execute(*link_, 100, retry, buffer, errorAddress);
        } catch (int e) {
            code = e;
        }
        out.resize(static_cast<size_t>(buffer.GetPosition()));
        if (output) *output = out;
        return code;
    }

    std::vector<Bytes> kept_;
    std::shared_ptr<ScriptedConnection> connection_;
    std::unique_ptr<CuratedConnection> link_;
};

// The request is 8 header bytes, plus 4 per frame (direction, 16-bit address, register count),
// plus the 4 write data bytes: 8 + 12 + 4 = 24, with length field 24 - 6 = 18. The response is 8
// header bytes plus 2 + 4 bytes read, 14 in all, with length field 8.
TEST_F(FeedbackTest, SizesAndLayout) {
    FeedbackModbusOperation op(0x0102, 0, 1,
                               {Read(1000, 1), Read(2000, 2), Write(3000, {1, 2, 3, 4})});
    EXPECT_EQ(op.GetRequestSize(), 24);
    EXPECT_EQ(op.GetRequestLengthField(), 18);
    EXPECT_EQ(op.GetResponseSize(), 14);
    EXPECT_EQ(op.GetResponseLengthField(), 8);
    EXPECT_EQ(op.GetNumFrames(), 3);
    Bytes request(24);
    op.BuildRequest(request.data());
    const Bytes expected = {0x01, 0x02, 0,    0, 0, 18, 1, 76,  //
                            0,    0x03, 0xE8, 1,                //
                            0,    0x07, 0xD0, 2,                //
                            1,    0x0B, 0xB8, 2, 1, 2,  3, 4};
    EXPECT_EQ(request, expected);
}

// One 3-register read: the request is 8 + 4 = 12 bytes and the response 8 + 6 = 14, and the 6 data
// bytes pass to the output as received.
TEST_F(FeedbackTest, ReadDataReachTheOutputUnchanged) {
    FeedbackModbusOperation op(7, 0, 1, {Read(0, 3)});
    EXPECT_EQ(op.GetRequestSize(), 12);
    EXPECT_EQ(op.GetResponseSize(), 14);
    connection_->Answer(Reply(7, {1, 2, 3, 4, 5, 6}));
    Bytes out;
    EXPECT_EQ(Run(op, &out), 0);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(connection_->sent.size(), 1u);
    EXPECT_EQ(connection_->sent[0].size(), 12u);
}

// A write-only operation reads no data, so the whole answer is the 8-byte header with a length
// field of 2.
TEST_F(FeedbackTest, WriteOnlyAcceptsAnEightByteAnswer) {
    FeedbackModbusOperation op(9, 0, 1, {Write(1000, {0, 5})});
    EXPECT_EQ(op.GetResponseSize(), 8);
    connection_->Answer(Reply(9, {}));
    Bytes out;
    EXPECT_EQ(Run(op, &out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(op.GetReceivedLength(), 8);
}

// Each case spoils one part of a correct reply to transaction 7. The second case spoils both
// transaction and protocol and still gets the transaction error, so the transaction is checked
// first. Setting byte 5 to 5 breaks the length field, which is 4 in the correct reply.
TEST_F(FeedbackTest, ResponseChecksInOrder) {
    struct Case {
        const char* what;
        Bytes reply;
        int code;
    };
    const Case cases[] = {
        {"transaction", Reply(8, {0, 1}), DQXE_TRANSACTION_ID_ERR},
        {"transaction and protocol",
         [] {
             Bytes b = Reply(8, {0, 1});
             b[3] = 1;
             return b;
         }(),
         DQXE_TRANSACTION_ID_ERR},
        {"protocol",
         [] {
             Bytes b = Reply(7, {0, 1});
             b[3] = 1;
             return b;
         }(),
         DQXE_PROTOCOL_ID_MISMATCH},
        {"length",
         [] {
             Bytes b = Reply(7, {0, 1});
             b[5] = 5;
             return b;
         }(),
         DQXE_LENGTH_MISMATCH},
        {"unit",
         [] {
             Bytes b = Reply(7, {0, 1});
             b[6] = 2;
             return b;
         }(),
         DQXE_UNIT_ID_MISMATCH},
        {"function",
         [] {
             Bytes b = Reply(7, {0, 1});
             b[7] = 3;
             return b;
         }(),
         DQXE_FUNCTION_CODE_MISMATCH},
        {"short", Bytes{0, 7, 0, 0}, DQXE_INCORRECT_NUM_RESPONSE_BYTES},
        {"nothing", Bytes{}, DQXE_NO_RESPONSE_BYTES},
        // Nine bytes without the exception bit are a short reply, not an exception.
        {"short normal nine", Bytes{0, 7, 0, 0, 0, 4, 1, 76, 0x12},
         DQXE_INCORRECT_NUM_RESPONSE_BYTES},
    };
    // Retry is off, and each case gets a fresh connection so its sent list counts only this case's
    // traffic.
    for (const Case& c : cases) {
        connection_ = std::make_shared<ScriptedConnection>();
        link_ = CuratedConnection::For(connection_);
        FeedbackModbusOperation op(7, 0, 1, {Read(100, 1)});
        connection_->Answer(c.reply);
        Bytes out;
        EXPECT_EQ(Run(op, &out, false), c.code) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;                 // no data without every check passed
        EXPECT_EQ(connection_->sent.size(), 1u) << c.what;  // no error retrieval
    }
}

// Replies 18 and 19 are older than transaction 20, so with retry on they are read and dropped; the
// request is sent once and the third read gives the data.
TEST_F(FeedbackTest, StaleResponsesAreReadAgainWithoutResending) {
    FeedbackModbusOperation op(20, 0, 1, {Read(100, 1)});
    connection_->Answer(Reply(18, {9, 9}));
    connection_->Answer(Reply(19, {9, 9}));
    connection_->Answer(Reply(20, {0, 42}));
    Bytes out;
    EXPECT_EQ(Run(op, &out, true), 0);
    EXPECT_EQ(out, (Bytes{0, 42}));
    EXPECT_EQ(connection_->sent.size(), 1u);
    EXPECT_EQ(connection_->reads, 3);
}

TEST_F(FeedbackTest, StaleResponseRecoveryFailures) {
    // Retry off: the mismatch is reported at once.
    FeedbackModbusOperation off(20, 0, 1, {Read(100, 1)});
    connection_->Answer(Reply(19, {9, 9}));
    connection_->Answer(Reply(20, {0, 42}));
    EXPECT_EQ(Run(off, nullptr, false), DQXE_TRANSACTION_ID_ERR);
    EXPECT_EQ(connection_->reads, 1);

    // A time-out while recovering reports the mismatch, not the time-out.
    connection_->replies.clear();
    // Only a stale reply is scripted, so the read after it finds nothing.
    FeedbackModbusOperation timeout(21, 0, 1, {Read(100, 1)});
    connection_->Answer(Reply(19, {9, 9}));
    EXPECT_EQ(Run(timeout, nullptr, true), DQXE_TRANSACTION_ID_ERR);

    // A device that answers nothing but stale replies cannot keep the operation forever.
    connection_->replies.clear();
    FeedbackModbusOperation flood(22, 0, 1, {Read(100, 1)});
    // Every reply is stale; the operation stops after at most kMaxStaleReads reads, which leaves
    // at least 500 - kMaxStaleReads replies unread.
    for (int i = 0; i < 500; ++i) connection_->Answer(Reply(1, {9, 9}));
    EXPECT_EQ(Run(flood, nullptr, true), DQXE_TRANSACTION_ID_ERR);
    EXPECT_LE(connection_->replies.size(), 500u);
    EXPECT_GE(connection_->replies.size(), 500u - FeedbackModbusOperation::kMaxStaleReads);
}

// An exception reply is 9 bytes: a header with length field 3, function 76 | 0x80, then the
// exception code. Cases with a record send a 12-byte read of 4 registers at 55000 + 4 * (exception
// >> 4); the slave-failure and gauge cases send nothing more. Record 0x0A3C = 2620 at 0x03E8 =
// 1000 for transaction 30 gives code 2620 and address 1000. With Modbus error 2 the address error
// wins over 2620. A record for transaction 29 is refused and leaves the address untouched.
TEST_F(FeedbackTest, ExceptionsAndTheDeviceErrorRecord) {
    struct Case {
        const char* what;
        int deviceType;
        uint8_t exception;
        Bytes record;  // empty: no retrieval expected
        int code;
        int errorAddress;
    };
    // record: error code, Modbus error, address, transaction id (16-bit each)
    const Case cases[] = {
        {"device error from record 1",
         DQX_dtK5,
         0x13,
         {0x0A, 0x3C, 0, 3, 0x03, 0xE8, 0, 30},
         2620,
         1000},
        {"illegal address",
         DQX_dtK5,
         0x02,
         {0x0A, 0x3C, 0, 2, 0x00, 0x64, 0, 30},
         DQXE_MB_ILLEGAL_DATA_ADDRESS,
         100},
        {"record of another request",
         DQX_dtK2,
         0x03,
         {0x0A, 0x3C, 0, 3, 0x03, 0xE8, 0, 29},
         DQXE_AUTO_ERROR_RETRIEVAL_MISMATCH,
         -1},
        {"record with no error code",
         DQX_dtK5,
         0x03,
         {0, 0, 0, 3, 0, 0, 0, 30},
         DQXE_MB_ILLEGAL_DATA_VALUE,
         0},
        {"slave failure", DQX_dtK5, 0x04, {}, DQXE_MB_SLAVE_DEVICE_FAILURE, -1},
        {"address error elsewhere", DQX_dtGAUGE, 0x02, {}, DQXE_MB_ILLEGAL_DATA_ADDRESS, -1},
    };
    for (const Case& c : cases) {
        connection_ = std::make_shared<ScriptedConnection>(c.deviceType);
        link_ = CuratedConnection::For(connection_);
        FeedbackModbusOperation op(30, 0, 1, {Read(100, 2)});
        connection_->Answer(Bytes{0, 30, 0, 0, 0, 3, 1, 76 | 0x80, c.exception});
        // The record arrives as a normal reply to transaction 1, whose identifier has a high byte
        // of 0.
        if (!c.record.empty()) connection_->Answer(Reply(1, c.record));
        int errorAddress = -1;
        EXPECT_EQ(Run(op, nullptr, true, &errorAddress), c.code) << c.what;
        EXPECT_EQ(errorAddress, c.errorAddress) << c.what;
        if (c.record.empty()) {
            EXPECT_EQ(connection_->sent.size(), 1u) << c.what;
        } else {
            ASSERT_EQ(connection_->sent.size(), 2u) << c.what;
            const Bytes& retrieval = connection_->sent[1];
            ASSERT_EQ(retrieval.size(), 12u);
            EXPECT_EQ(retrieval[0], 0);  // high byte of the identifier
            EXPECT_EQ(retrieval[7], 76);
            // Exception 0x13 gives 0x13 >> 4 = 1 and so address 55004, while 0x02 and 0x03 give
            // 55000.
            EXPECT_EQ((retrieval[9] << 8) | retrieval[10], 55000 + 4 * (c.exception >> 4))
                << c.what;
            EXPECT_EQ(retrieval[11], 4);
        }
    }
}

// 0xCC is 76 | 0x80, and exception 0x12 selects the record at 55004 even with no read frame. The
// record's Modbus error 2 becomes the address error, and its address 1000 is reported rather than
// its error code 0x0BB8.
TEST_F(FeedbackTest, WriteOnlyExceptionTriggersRetrieval) {
    FeedbackModbusOperation op(31, 0, 1, {Write(1000, {0, 1})});
    connection_->Answer(Bytes{0, 31, 0, 0, 0, 3, 1, 0xCC, 0x12});
    connection_->Answer(Reply(1, {0x0B, 0xB8, 0, 2, 0x03, 0xE8, 0, 31}));
    int errorAddress = 0;
    EXPECT_EQ(Run(op, nullptr, true, &errorAddress), DQXE_MB_ILLEGAL_DATA_ADDRESS);
    EXPECT_EQ(errorAddress, 1000);
    ASSERT_EQ(connection_->sent.size(), 2u);
    EXPECT_EQ((connection_->sent[1][9] << 8) | connection_->sent[1][10], 55004);
}

TEST_F(FeedbackTest, ConstructionRefusesWhatCannotBeSent) {
    // Transaction ids above 65535, protocol 2 and direction 2 are refused. 255 registers are
    // accepted and 256 are not, the most a one-byte count can carry.
    EXPECT_EQ(test::Raised([&] { FeedbackModbusOperation(65536, 0, 1, {Read(0, 1)}); }),
              DQXE_INVALID_TRANSACTION_ID);
    EXPECT_EQ(test::Raised([&] { FeedbackModbusOperation(1, 2, 1, {Read(0, 1)}); }),
              DQXE_INVALID_PROTOCOL_ID);
    EXPECT_EQ(test::Raised([&] { FeedbackModbusOperation(1, 0, 1, {Frame(0, Keep(2), 1, 2)}); }),
              DQXE_INVALID_DIRECTION);
    EXPECT_EQ(test::Raised([&] { FeedbackModbusOperation(1, 0, 1, {Read(0, 256)}); }),
              DQXE_PACKET_SIZE_TOO_LARGE);
    EXPECT_EQ(test::Raised([&] { FeedbackModbusOperation(1, 0, 1, {Read(0, 255)}); }), 0);

    // A response larger than the link carries is refused before sending.
    connection_->SetMaxPacketBytes(64);
    // 30 registers need a response of 8 + 60 = 68 bytes, more than the 64 the link allows, so
    // Execute refuses before anything is sent.
    FeedbackModbusOperation big(1, 0, 1, {Read(0, 30)});
    EXPECT_EQ(Run(big), DQXE_PACKET_SIZE_TOO_LARGE);
    EXPECT_TRUE(connection_->sent.empty());
}

}  // namespace
}  // namespace dqx
