/*
 * Shared Modbus TCP helpers for the operations: checking exception responses and mapping them to
 * library errors, automatically retrieving a device's error record after an exception, and parsing
 * caller-supplied feedback requests and responses. RetrieveDeviceError sends its own 12-byte read
 * on the connection, reads the reply, and always ends by raising. It can report an illegal-address
 * error through a process-wide recorder function installed by SetLastErrorAddressRecorder.
 */
#include "modbus/ModbusFraming.h"

#include <atomic>
#include <string>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"
#include "transport/CuratedConnection.h"

namespace dqx::modbus {

namespace {
// Atomic so one thread may install the recorder while another loads it; null means nothing is
// recorded.
std::atomic<void (*)(int)> g_lastErrorAddressRecorder{nullptr};
}

void SetLastErrorAddressRecorder(void (*recorder)(int address)) {
    g_lastErrorAddressRecorder.store(recorder);
}

void CheckExceptionBit(const uint8_t* response, int length) {
    // The length guard keeps byte 7, the function code, from being read in a shorter reply.
    if (length > 7 && (response[7] & kExceptionBit) != 0)
        throw static_cast<int>(DQXE_MODBUS_EXCEPTION_RESPONSE);
}

void ThrowModbusException(int exceptionCode) {
    // Example: exception code 0x32 raises DQXE_MB_EXCEPTION_BASE + 2, because the high nibble is
    // dropped.
    throw DQXE_MB_EXCEPTION_BASE + (exceptionCode & 0x0F);
}

bool IsExceptionResponse(const uint8_t* response, int received) {
    return received >= kExceptionResponseBytes && (response[7] & kExceptionBit) != 0;
}

void RetrieveDeviceError(CuratedConnection& connection, int timeoutMs, uint8_t exceptionByte,
                         uint16_t expectedTransactionId, uint8_t unitId, int* errorAddress,
                         bool afterFeedback) {
    // The exception byte carries two values: its low nibble is the Modbus error, and its high
    // nibble is the number of the error record to read. Example: 0x23 means Modbus error 3 in
    // record 2.
    const int modbusError = exceptionByte & 0x0F;
    const int record = exceptionByte >> 4;
    const int deviceType = connection.GetConnection().GetAttributes().GetDeviceType();
    // Only K2 and K5 keep error records, and only for address and value errors.
    if (!((modbusError == 2 || modbusError == 3) &&
          (deviceType == DQX_dtK2 || deviceType == DQX_dtK5)))
        ThrowModbusException(exceptionByte);

    // The records lie one after another from reg::kErrorRecordBase.
    const uint16_t address =
        static_cast<uint16_t>(reg::kErrorRecordBase + reg::kErrorRecordRegisters * record);
    uint8_t request[12];
    uint16_t transaction =
        static_cast<uint16_t>(LibraryConfigurations::GetInstance()->NextTransactionID(2) & 0xFF);
    Put16(request, transaction);
    Put16(request + 2, 0);
    // Length 6 covers the unit id, the function code and four bytes of address and count, so both
    // forms are 12 bytes.
    Put16(request + 4, 6);
    request[6] = unitId;
    if (afterFeedback) {
        // After a feedback request the record is read with a function 76 read frame (direction 0);
        // otherwise it is read with function 3.
        request[7] = kFeedback;
        request[8] = 0;
        Put16(request + 9, address);
        request[11] = reg::kErrorRecordRegisters;
    } else {
        request[7] = kReadHoldingRegisters;
        Put16(request + 8, address);
        Put16(request + 10, reg::kErrorRecordRegisters);
    }
    connection.SendPacket(request, sizeof(request), timeoutMs);

    // The reply is the 8-byte header plus the record's 8 data bytes, with one more byte for
    // function 3's byte count. The four registers are then read from offset 8 or 9.
    const int size = afterFeedback ? 16 : 17;
    uint8_t response[17] = {0};
    int received = 0;
    connection.ReceivePacket(response, size, &received, timeoutMs);
    CheckExceptionBit(response, size);
    const uint8_t* registers = response + (afterFeedback ? 8 : 9);
    const int deviceError = Get16(registers);
    const int recordedModbusError = Get16(registers + 2);
    const int errorAt = Get16(registers + 4);
    const int recordedTransaction = Get16(registers + 6);

    Logger::GetInstance()->Log(
        DQX_INFO, std::string(afterFeedback ? "Feedback" : "SingleDirection") +
                      " auto error retrieval: device error code = " + std::to_string(deviceError) +
                      ", error address = " + std::to_string(errorAt) +
                      ", Modbus error = " + std::to_string(recordedModbusError) +
                      ", error transaction id = " + std::to_string(recordedTransaction) +
                      ". Expected Modbus error of " + std::to_string(modbusError) +
                      " and expected transaction id of " + std::to_string(expectedTransactionId));

    // The record must describe the failing request, with the same transaction id and Modbus error;
    // otherwise it belongs to something else.
    if (recordedTransaction != expectedTransactionId || recordedModbusError != modbusError)
        throw static_cast<int>(DQXE_AUTO_ERROR_RETRIEVAL_MISMATCH);
    // The address is stored before any raise, so the caller gets it whatever is thrown.
    if (errorAddress) *errorAddress = errorAt;
    if (modbusError == 2) {
        if (auto recorder = g_lastErrorAddressRecorder.load()) recorder(errorAt);
        throw static_cast<int>(DQXE_MB_ILLEGAL_DATA_ADDRESS);
    }
    // A record whose code is 0 would turn the failed request into a success.
    if (deviceError == 0) ThrowModbusException(exceptionByte);
    // For Modbus error 3, the device's own code is thrown as the library error.
    throw deviceError;
}

int ParseFeedbackRequestHeader(const uint8_t* packet, int available) {
    if (available < 6) throw static_cast<int>(DQXE_INVALID_LENGTH);
    // Example: bytes 4 and 5 of 0x00, 0x0E declare a 20-byte packet.
    return 256 * packet[4] + packet[5] + 6;
}

std::vector<RawFrame> ReadFeedbackRequestFrames(const uint8_t* packet, int totalLength,
                                                int available, int* totalDataBytes) {
    const int end = totalLength < available ? totalLength : available;
    // Beyond the header there must be room for one 4-byte frame head. Because a totalLength above
    // available is refused, end equals totalLength from here on.
    if (totalLength > available || end < kHeaderBytes + 4)
        throw static_cast<int>(DQXE_INVALID_VALUE);
    std::vector<RawFrame> frames;
    int dataBytes = 0;
    int offset = kHeaderBytes;
    // At least one frame is read. Read frames carry no data in the request, but their bytes still
    // count toward totalDataBytes. Example: a read of 3 registers, then a write of 2, moves offset
    // from 8 to 12 to 20 and gives 10 data bytes.
    do {
        if (end - offset < 4) throw static_cast<int>(DQXE_INVALID_VALUE);
        RawFrame frame;
        frame.direction = packet[offset];
        frame.address = Get16(packet + offset + 1);
        frame.registers = packet[offset + 3];
        frame.data = nullptr;
        // Packet bytes are unsigned, so only a direction above 1 can be out of range.
        if (frame.direction > 1) throw static_cast<int>(DQXE_INVALID_DIRECTION);
        offset += 4;
        const int bytes = 2 * frame.registers;
        if (frame.direction == DQX_WRITE) {
            if (end - offset < bytes) throw static_cast<int>(DQXE_INVALID_VALUE);
            frame.data = packet + offset;
            offset += bytes;
        }
        dataBytes += bytes;
        frames.push_back(frame);
    } while (offset < end);
    if (totalDataBytes) *totalDataBytes = dataBytes;
    return frames;
}

const uint8_t* ReadFeedbackResponseData(const uint8_t* packet, int available, int* dataBytes) {
    if (available < kHeaderBytes) throw static_cast<int>(DQXE_INCORRECT_NUM_RESPONSE_BYTES);
    if (packet[7] != kFeedback) {
        Logger::GetInstance()->Log(DQX_ERROR,
                                   std::string("Setting data bytes via Feedback response bytes - "
                                               "expected function id 76 but was ") +
                                       static_cast<char>(packet[7]));
        throw static_cast<int>(DQXE_INVALID_FEEDBACK_FUNCTION);
    }
    // The length field also counts the unit id and function code, hence the minus 2: a length of 8
    // gives 6 data bytes starting at byte 8.
    int count = Get16(packet + 4) - 2;
    if (count < 0 || count > available - kHeaderBytes)
        throw static_cast<int>(DQXE_INCORRECT_NUM_RESPONSE_BYTES);
    *dataBytes = count;
    return packet + kHeaderBytes;
}

}  // namespace dqx::modbus
