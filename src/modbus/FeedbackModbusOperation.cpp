/*
 * Builds, sends and checks one function 76 packet that mixes register reads and writes. The
 * constructor validates the frames and turns them once into a ComponentList: five header fields,
 * then for each frame a direction, address and count field and a data component. BuildRequest
 * writes the request from that list, CheckResponse tests the reply against it, and Execute copies
 * the read data into the caller's output. Execute sends the request once but may receive several
 * times, so late replies to earlier transactions can be skipped without sending again.
 */
#include "modbus/FeedbackModbusOperation.h"

#include <string>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "modbus/ModbusFraming.h"
#include "modbus/StandardBuffer.h"
#include "transport/CuratedConnection.h"

namespace dqx {

FeedbackModbusOperation::FeedbackModbusOperation(int transactionId, int protocolId, int unitId,
                                                 const Frame* frames, size_t count)
    : numFrames_(static_cast<int>(count)) {
    // The transaction id must fit its 2-byte field, and the protocol id must be 0 or 1.
    if (transactionId < 0 || transactionId > 65535)
        throw static_cast<int>(DQXE_INVALID_TRANSACTION_ID);
    if (protocolId < 0 || protocolId > 1) throw static_cast<int>(DQXE_INVALID_PROTOCOL_ID);
    transactionId_ = static_cast<uint16_t>(transactionId);
    protocolId_ = static_cast<uint16_t>(protocolId);
    unitId_ = static_cast<uint8_t>(unitId);

    const Frame* const end = frames + count;
    for (const Frame* p = frames; p != end; ++p) {
        const Frame& f = *p;
        if (f.GetDirection() < 0 || f.GetDirection() > 1)
            throw static_cast<int>(DQXE_INVALID_DIRECTION);
        if (f.GetNumRegisters() < 0 || f.GetNumRegisters() > modbus::kMaxRegistersPerFeedbackFrame)
            throw static_cast<int>(DQXE_PACKET_SIZE_TOO_LARGE);
        // requestSize_ starts at 8 (MBAP header and function code). A write frame adds its 4-byte
        // head (direction, address, count) and its data. A read frame adds only the head, because
        // its data goes to the response. Example: a write of 2 registers and a read of 3 give a
        // request of 8 + 8 + 4 = 20 bytes and a response of 8 + 6 = 14.
        if (f.GetDirection() == DQX_WRITE) {
            requestSize_ += 4 + f.GetNumBytes();
        } else {
            requestSize_ += 4;
            responseDataSize_ += f.GetNumBytes();
        }
    }

    // The MBAP length counts the bytes after the 6-byte transaction, protocol and length fields:
    // in the example, the 14-byte response must say 8 and the 20-byte request sends 14.
    const int responseLengthField = GetResponseSize() - 6;
    // Five header fields plus four components per frame.
    components_.Reserve(5 + 4 * count);
    components_.Add(OperationComponent::HeaderField(2, transactionId_, transactionId_,
                                                    DQXE_TRANSACTION_ID_ERR));
    components_.Add(
        OperationComponent::HeaderField(2, protocolId_, protocolId_, DQXE_PROTOCOL_ID_MISMATCH));
    // Here, unlike the other header fields, the value written and the value expected differ: the
    // request's own length goes out, and the response's length is checked.
    components_.Add(OperationComponent::HeaderField(2, static_cast<uint32_t>(requestSize_ - 6),
                                                    static_cast<uint32_t>(responseLengthField),
                                                    DQXE_LENGTH_MISMATCH));
    components_.Add(OperationComponent::HeaderField(1, unitId_, unitId_, DQXE_UNIT_ID_MISMATCH));
    components_.Add(OperationComponent::HeaderField(1, modbus::kFeedback, modbus::kFeedback,
                                                    DQXE_FUNCTION_CODE_MISMATCH));
    for (const Frame* p = frames; p != end; ++p) {
        const Frame& f = *p;
        OperationComponent field;
        field.write = OperationComponent::kWriteBigEndian;
        field.size = 1;
        field.writeValue = static_cast<uint32_t>(f.GetDirection());
        components_.Add(field);
        field.size = 2;
        // Address and count are masked to their field widths, 16 and 8 bits.
        field.writeValue = static_cast<uint32_t>(f.GetAddress()) & 0xFFFF;
        components_.Add(field);
        field.size = 1;
        field.writeValue = static_cast<uint32_t>(f.GetNumRegisters()) & 0xFF;
        components_.Add(field);

        OperationComponent data;
        data.size = f.GetNumBytes();
        if (f.GetDirection() == DQX_WRITE) {
            data.write = OperationComponent::kWriteData;
            // The pointer is kept, not the bytes, so the frame's value bytes must still be valid
            // when BuildRequest runs. An empty write frame takes no pointer, so a frame without
            // value bytes is not refused by GetBytesValuesPointer.
            data.writeData = data.size > 0 ? f.GetBytesValuesPointer() : nullptr;
        } else {
            // Read data is compared against nothing; components_.Read returns it in Execute.
            data.test = OperationComponent::kTestSkip;
            data.read = OperationComponent::kReadReturn;
        }
        components_.Add(data);
    }
}

void FeedbackModbusOperation::BuildRequest(uint8_t* destination) {
    // destination must hold at least requestSize_ bytes.
    StandardBuffer request(destination, requestSize_);
    components_.Write(request);
}

int FeedbackModbusOperation::CheckResponse(int size) {
    try {
        // The exception bit is checked on the bytes actually received before any field test, so an
        // exception reply reports DQXE_MODBUS_EXCEPTION_RESPONSE rather than a mismatch. Codes
        // raised as int become the return value.
        modbus::CheckExceptionBit(response_.data(), received_);
        StandardBuffer response(response_.data(), size);
        components_.Test(response);
    } catch (int code) {
        return code;
    }
    return 0;
}

void FeedbackModbusOperation::Execute(CuratedConnection& connection, int timeoutMs,
                                      bool retryOnMismatch, Buffer& output, int* errorAddress) {
    const int responseSize = GetResponseSize();
    // A write-only feedback answers with 8 bytes; room for 9 lets an exception fit.
    const int receiveSize = responseSize == 8 ? 9 : responseSize;
    // Refused before sending when the link's raw maximum packet cannot hold the expected response.
    if (connection.GetConnection().GetAttributes().GetRawMaxPacketBytes() < responseSize)
        throw static_cast<int>(DQXE_PACKET_SIZE_TOO_LARGE);

    request_.assign(static_cast<size_t>(requestSize_), 0);
    BuildRequest(request_.data());
    connection.SendPacket(request_.data(), requestSize_, timeoutMs);

    const int handle = connection.GetConnection().GetUserHandle();
    bool recovering = false;
    for (int reads = 1;; ++reads) {
        int error = Receive(connection, receiveSize, timeoutMs);
        // A write-only request asks for 9 bytes, so receiving exactly 8 is its normal reply, not a
        // short one.
        if (error == DQXE_INCORRECT_NUM_RESPONSE_BYTES && responseSize == 8 && received_ == 8)
            error = 0;
        // A whole reply of another size to another transaction: a late answer
        // to an earlier request, recovered from as any other.
        if (error == DQXE_INCORRECT_NUM_RESPONSE_BYTES && IsWholeReplyToAnother(transactionId_))
            error = DQXE_TRANSACTION_ID_ERR;
        // Field checks run only once the byte count is right, and always over the expected
        // response size.
        if (error == 0) error = CheckResponse(responseSize);
        if (error == 0) break;

        std::shared_ptr<Logger> logger = Logger::GetInstance();
        if (error == DQXE_TRANSACTION_ID_ERR) {
            logger->LogForDevice(DQX_ERROR, "DQXE_TRANSACTION_ID_ERR detected, retrying read",
                                 handle);
            // When retryOnMismatch is false, or on the 64th receive, the mismatch is thrown below.
            // reads counts receives, so one send is followed by at most kMaxStaleReads receives.
            if (retryOnMismatch && reads < kMaxStaleReads) {
                // Take the mismatching response as a late answer to an earlier
                // request and read again, without sending again.
                recovering = true;
                continue;
            }
        }
        // Once a stale reply has been skipped, any later failure, even of another kind, is
        // reported as DQXE_TRANSACTION_ID_ERR; the actual code only reaches the log.
        if (recovering || error == DQXE_TRANSACTION_ID_ERR) {
            logger->LogFormattedForDevice(
                DQX_ERROR, handle,
                "Throwing previous DQXE_TRANSACTION_ID_ERR error from failed "
                "recovery attempt. Transient error: %d",
                error);
            throw static_cast<int>(DQXE_TRANSACTION_ID_ERR);
        }
        // Other errors pass through ExplainException (with afterFeedback true) and are thrown if
        // it returns.
        ExplainException(connection, error, timeoutMs, transactionId_, unitId_, errorAddress, true);
        throw error;
    }

    // The read frames' bytes are copied into output only after every check has passed.
    StandardBuffer response(response_.data(), responseSize);
    components_.Read(response, output);
}

}  // namespace dqx
