/*
 * Runs SingleDirectionModbusOperation, which sends one standard Modbus request (function 16 for a
 * write, 3 for a read), against scripted replies. The Execute helper wraps a connection and runs
 * the operation into an output one byte larger than its data. It keeps the thrown code together
 * with the bytes actually written. The constructor takes transaction, direction, register count,
 * address, unit and data.
 */
#include <gtest/gtest.h>

#include <vector>

#include "api/TevorakM.h"
#include "modbus/SingleDirectionModbusOperation.h"
#include "modbus/StandardBuffer.h"
#include "support/Raised.h"
#include "support/ScriptedConnection.h"
#include "transport/CuratedConnection.h"

namespace dqx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ScriptedConnection;

struct Outcome {
    int code = 0;
    Bytes output;
};

Outcome Execute(SingleDirectionModbusOperation& op, std::shared_ptr<ScriptedConnection> connection,
                int* errorAddress = nullptr) {
    std::unique_ptr<CuratedConnection> link = CuratedConnection::For(connection);
    Bytes out(static_cast<size_t>(op.GetResponseDataSize()) + 1, 0);
    StandardBuffer buffer(out.data(), static_cast<int>(out.size()));
    Outcome run;
    try {
        op.Execute(*link, 100, true, buffer, errorAddress);
    } catch (int code) {
        run.code = code;
    }
    out.resize(static_cast<size_t>(buffer.GetPosition()));
    run.output = out;
    return run;
}

TEST(SingleDirection, WriteMultipleRegisters) {
    const uint8_t data[4] = {0xAB, 0xCD, 0x01, 0x02};
    SingleDirectionModbusOperation op(5, DQX_WRITE, 2, 1000, 1, data);
    // The request is 7 header bytes, function, address, quantity, byte count and 4 data bytes: 17
    // bytes with length field 11. The answer echoes function, address and quantity in 12 bytes.
    EXPECT_EQ(op.GetRequestSize(), 17);
    EXPECT_EQ(op.GetResponseSize(), 12);
    Bytes request(17);
    op.BuildRequest(request.data());
    EXPECT_EQ(request,
              (Bytes{0, 5, 0, 0, 0, 11, 1, 16, 0x03, 0xE8, 0, 2, 4, 0xAB, 0xCD, 0x01, 0x02}));

    struct Case {
        const char* what;
        Bytes reply;
        int code;
    };
    // Each reply differs from the correct echo in one place. The reply from unit 7 is accepted for
    // a request to unit 1, and 0x90 is 16 | 0x80.
    const Case cases[] = {
        {"echo", {0, 5, 0, 0, 0, 6, 1, 16, 0x03, 0xE8, 0, 2}, 0},
        {"address echo", {0, 5, 0, 0, 0, 6, 1, 16, 0x03, 0xE9, 0, 2}, DQXE_ADDRESS_ECHO_MISMATCH},
        {"quantity echo", {0, 5, 0, 0, 0, 6, 1, 16, 0x03, 0xE8, 0, 3}, DQXE_QUANTITY_ECHO_MISMATCH},
        {"unit not checked for 1", {0, 5, 0, 0, 0, 6, 7, 16, 0x03, 0xE8, 0, 2}, 0},
        {"function", {0, 5, 0, 0, 0, 6, 1, 3, 0x03, 0xE8, 0, 2}, DQXE_FUNCTION_CODE_MISMATCH},
        {"short normal", {0, 5, 0, 0, 0, 6, 1, 16, 0x03}, DQXE_INCORRECT_NUM_RESPONSE_BYTES},
        {"exception without a record",
         {0, 5, 0, 0, 0, 3, 1, 0x90, 0x04},
         DQXE_MB_SLAVE_DEVICE_FAILURE},
    };
    for (const Case& c : cases) {
        // A fresh gauge connection per case keeps each sent count at this case's single request,
        // with no error retrieval.
        auto connection = std::make_shared<ScriptedConnection>(DQX_dtGAUGE);
        connection->Answer(c.reply);
        SingleDirectionModbusOperation write(5, DQX_WRITE, 2, 1000, 1, data);
        EXPECT_EQ(Execute(write, connection).code, c.code) << c.what;
        EXPECT_EQ(connection->sent.size(), 1u) << c.what;
    }
}

TEST(SingleDirection, ReadHoldingRegisters) {
    SingleDirectionModbusOperation op(6, DQX_READ, 2, 4000, 3, nullptr);
    EXPECT_EQ(op.GetRequestSize(), 12);
    // The response is 7 header bytes, function, a byte count and 4 data bytes, 13 in all.
    EXPECT_EQ(op.GetResponseSize(), 13);
    Bytes request(12);
    op.BuildRequest(request.data());
    EXPECT_EQ(request, (Bytes{0, 6, 0, 0, 0, 6, 3, 3, 0x0F, 0xA0, 0, 2}));

    auto connection = std::make_shared<ScriptedConnection>(DQX_dtGAUGE);
    connection->Answer({0, 6, 0, 0, 0, 7, 3, 3, 4, 1, 2, 3, 4});
    Outcome ok = Execute(op, connection);
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(ok.output, (Bytes{1, 2, 3, 4}));

    // The same operation runs again on the same connection; a byte count of 3 instead of 4 is
    // refused.
    connection->Answer({0, 6, 0, 0, 0, 7, 3, 3, 3, 1, 2, 3, 4});
    EXPECT_EQ(Execute(op, connection).code, DQXE_BYTE_COUNT_MISMATCH);
    // Unit identifier 3 is checked.
    connection->Answer({0, 6, 0, 0, 0, 7, 4, 3, 4, 1, 2, 3, 4});
    Outcome unit = Execute(op, connection);
    EXPECT_EQ(unit.code, DQXE_UNIT_ID_MISMATCH);
    EXPECT_TRUE(unit.output.empty());
}

// On a K5, exception 0x23 is followed by a standard function 3 read of 4 registers at 55000 + 4 *
// (0x23 >> 4) = 55008. The record gives error 0x0A3C = 2620 at address 0x07D0 = 2000 for
// transaction 40, and those are returned.
TEST(SingleDirection, ExceptionRetrievalReadsTheRecordWithFunction3) {
    auto connection = std::make_shared<ScriptedConnection>(DQX_dtK5);
    SingleDirectionModbusOperation op(40, DQX_READ, 1, 2000, 1, nullptr);
    connection->Answer({0, 40, 0, 0, 0, 3, 1, 0x83, 0x23});
    connection->Answer({0, 1, 0, 0, 0, 11, 1, 3, 8, 0x0A, 0x3C, 0, 3, 0x07, 0xD0, 0, 40});
    int errorAddress = 0;
    EXPECT_EQ(Execute(op, connection, &errorAddress).code, 2620);
    EXPECT_EQ(errorAddress, 2000);
    ASSERT_EQ(connection->sent.size(), 2u);
    const Bytes& retrieval = connection->sent[1];
    EXPECT_EQ(retrieval.size(), 12u);
    EXPECT_EQ(retrieval[7], 3);
    EXPECT_EQ((retrieval[8] << 8) | retrieval[9], 55008);
    EXPECT_EQ((retrieval[10] << 8) | retrieval[11], 4);
}

TEST(SingleDirection, ConstructionChecks) {
    const uint8_t data[2] = {0, 0};
    // Transaction 70000 does not fit 16 bits, and direction 3 is refused.
    EXPECT_EQ(test::Raised([&] { SingleDirectionModbusOperation(70000, 0, 1, 0, 1, nullptr); }),
              DQXE_INVALID_TRANSACTION_ID);
    EXPECT_EQ(test::Raised([&] { SingleDirectionModbusOperation(1, 3, 1, 0, 1, data); }),
              DQXE_INVALID_DIRECTION);
    // Its byte count is one byte: more than 127 registers cannot be said.
    EXPECT_EQ(test::Raised([&] { SingleDirectionModbusOperation(1, 0, 128, 0, 1, nullptr); }),
              DQXE_PACKET_SIZE_TOO_LARGE);
}

}  // namespace
}  // namespace dqx
