/*
 * Builds and runs one function 3 or function 16 exchange from a single component table. The
 * constructor validates its arguments and lays out the header and body rows. BuildRequest writes
 * those rows into the request block, and Execute sends it, then receives, tests and reads the
 * response through the same rows. Read data reach the output only after every test has passed.
 */
#include "modbus/SingleDirectionModbusOperation.h"

#include "api/TevorakM.h"
#include "modbus/ModbusFraming.h"
#include "modbus/StandardBuffer.h"
#include "transport/CuratedConnection.h"

namespace dqx {

namespace {
// A field present only in the request: its test and read stay at nothing, so both response passes
// leave it out.
OperationComponent RequestOnly(int size, uint32_t value) {
    OperationComponent c;
    c.size = size;
    c.write = OperationComponent::kWriteBigEndian;
    c.writeValue = value;
    return c;
}
}  // namespace

SingleDirectionModbusOperation::SingleDirectionModbusOperation(int transactionId, int direction,
                                                               int registers, int address,
                                                               int unitId, const uint8_t* writeData)
    : direction_(direction), registers_(registers) {
    // Every argument is checked before any field is set or any row is added.
    if (transactionId < 0 || transactionId > 65535)
        throw static_cast<int>(DQXE_INVALID_TRANSACTION_ID);
    if (direction < 0 || direction > 1) throw static_cast<int>(DQXE_INVALID_DIRECTION);
    if (registers < 0 || registers > kMaxRegisters)
        throw static_cast<int>(DQXE_PACKET_SIZE_TOO_LARGE);
    if (direction == DQX_WRITE && registers > 0 && writeData == nullptr)
        throw static_cast<int>(DQXE_NULL_OBJECT);
    transactionId_ = static_cast<uint16_t>(transactionId);
    address_ = static_cast<uint16_t>(address);
    unitId_ = static_cast<uint8_t>(unitId);
    const uint8_t function =
        direction == DQX_WRITE ? modbus::kWriteMultipleRegisters : modbus::kReadHoldingRegisters;

    using C = OperationComponent;
    components_.Add(C::HeaderField(2, transactionId_, transactionId_, DQXE_TRANSACTION_ID_ERR));
    components_.Add(C::HeaderField(2, 0, 0, DQXE_PROTOCOL_ID_MISMATCH));
    // Request and response lengths differ. A read of 2 registers sends a length of 6 (12 - 6) and
    // expects 7 (9 + 4 - 6); a write of 2 sends 11 (17 - 6) and expects 6 (12 - 6).
    components_.Add(C::HeaderField(2, static_cast<uint32_t>(GetRequestSize() - 6),
                                   static_cast<uint32_t>(GetResponseSize() - 6),
                                   DQXE_LENGTH_MISMATCH));
    C unit = C::HeaderField(1, unitId_, unitId_, DQXE_UNIT_ID_MISMATCH);
    // Only the unit identifiers of the older models are echoed reliably.
    if (unitId_ != 3 && unitId_ != 6 && unitId_ != 9) unit.test = C::kTestSkip;
    components_.Add(unit);
    components_.Add(C::HeaderField(1, function, function, DQXE_FUNCTION_CODE_MISMATCH));

    // Two bytes per register: 10 registers give a byte count of 20, and the largest allowed count,
    // 127 registers, gives 254, which still fits in one byte.
    const uint32_t byteCount = static_cast<uint32_t>(2 * registers_);
    if (direction == DQX_WRITE) {
        // A write's reply echoes the address and the quantity and ends there; the byte count and
        // the data rows that follow exist only in the request.
        components_.Add(C::HeaderField(2, address_, address_, DQXE_ADDRESS_ECHO_MISMATCH));
        components_.Add(C::HeaderField(2, static_cast<uint32_t>(registers_),
                                       static_cast<uint32_t>(registers_),
                                       DQXE_QUANTITY_ECHO_MISMATCH));
        components_.Add(RequestOnly(1, byteCount));
        C data;
        data.size = 2 * registers_;
        data.write = C::kWriteData;
        data.writeData = writeData;
        components_.Add(data);
    } else {
        components_.Add(RequestOnly(2, address_));
        components_.Add(RequestOnly(2, static_cast<uint32_t>(registers_)));
        // A read's reply carries a byte count, checked against 2 x registers and then skipped when
        // reading, followed by the data, which only Read returns.
        C count;
        count.size = 1;
        count.test = C::kTestEcho;
        count.testValue = byteCount;
        count.testError = DQXE_BYTE_COUNT_MISMATCH;
        count.read = C::kReadSkip;
        components_.Add(count);
        C data;
        data.size = 2 * registers_;
        data.test = C::kTestSkip;
        data.read = C::kReadReturn;
        components_.Add(data);
    }
}

void SingleDirectionModbusOperation::BuildRequest(uint8_t* destination) {
    StandardBuffer request(destination, GetRequestSize());
    components_.Write(request);
}

void SingleDirectionModbusOperation::Execute(CuratedConnection& connection, int timeoutMs, bool,
                                             Buffer& output, int* errorAddress) {
    const int responseSize = GetResponseSize();
    // A response larger than the link can carry is refused before anything is sent.
    if (connection.GetConnection().GetAttributes().GetRawMaxPacketBytes() < responseSize)
        throw static_cast<int>(DQXE_PACKET_SIZE_TOO_LARGE);
    request_.assign(static_cast<size_t>(GetRequestSize()), 0);
    BuildRequest(request_.data());
    connection.SendPacket(request_.data(), GetRequestSize(), timeoutMs);

    // A receive error and a failed check meet on one path. When the reply is a real exception,
    // ExplainException raises the device's own error; otherwise the first error found is raised.
    int error = Receive(connection, responseSize, timeoutMs);
    if (error == 0) {
        try {
            modbus::CheckExceptionBit(response_.data(), received_);
            StandardBuffer response(response_.data(), responseSize);
            components_.Test(response);
        } catch (int code) {
            error = code;
        }
    }
    if (error != 0) {
        ExplainException(connection, error, timeoutMs, transactionId_, unitId_, errorAddress,
                         false);
        throw error;
    }
    // Test's cursor went out of scope, so a fresh cursor starts at the response's first byte for
    // Read.
    StandardBuffer response(response_.data(), responseSize);
    components_.Read(response, output);
}

}  // namespace dqx
