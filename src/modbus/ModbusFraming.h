#ifndef DQX_MODBUS_MODBUSFRAMING_H
#define DQX_MODBUS_MODBUSFRAMING_H

#include <cstdint>
#include <vector>

namespace dqx {

class CuratedConnection;

// The Modbus TCP layouts every link speaks, the checks shared by the
// operations, and the automatic error retrieval after an exception response.
namespace modbus {

constexpr uint8_t kReadHoldingRegisters = 3;
constexpr uint8_t kWriteMultipleRegisters = 16;
constexpr uint8_t kFeedback = 76;
constexpr int kHeaderBytes = 8;  // MBAP header and function code
constexpr int kExceptionResponseBytes = 9;
constexpr int kMaxRegistersPerFeedbackFrame = 255;  // the frame's count is one byte
constexpr int64_t kRegisterSpace = 65536;           // addresses are 16 bits
constexpr uint8_t kExceptionBit = 0x80;

// Big-endian field access.
inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Raises DQXE_MODBUS_EXCEPTION_RESPONSE when byte 7 has its top bit set.
void CheckExceptionBit(const uint8_t* response, int length);
// Raises 1200 + the low four bits of the exception code.
[[noreturn]] void ThrowModbusException(int exceptionCode);

// Whether a failed receive is an exception response that the error retrieval
// should explain: at least 9 bytes arrived and byte 7 has its top bit set.
bool IsExceptionResponse(const uint8_t* response, int received);

// Reads the device's error record named by the exception byte and raises the
// error it describes (see the rules on error records). Always raises.
[[noreturn]] void RetrieveDeviceError(CuratedConnection& connection, int timeoutMs,
                                      uint8_t exceptionByte, uint16_t expectedTransactionId,
                                      uint8_t unitId, int* errorAddress, bool afterFeedback);

// Where the error retrieval records the address of an illegal-address error;
// the error constants register it once they exist.
void SetLastErrorAddressRecorder(void (*recorder)(int address));

// A frame of a caller-supplied feedback request.
struct RawFrame {
    int direction;
    int address;
    int registers;
    const uint8_t* data;  // write data inside the packet; null for reads
};

// The total length a feedback request declares: 256 x byte 4 + byte 5 + 6.
int ParseFeedbackRequestHeader(const uint8_t* packet, int available);
// The frames of a caller-supplied feedback request of the given total length.
// Raises DQXE_INVALID_DIRECTION for a direction above 1 and DQXE_INVALID_VALUE
// when a frame runs past the declared length or the bytes supplied, or when
// there is not even one frame.
std::vector<RawFrame> ReadFeedbackRequestFrames(const uint8_t* packet, int totalLength,
                                                int available, int* totalDataBytes);
// The data bytes of a feedback response: start and count (length field - 2).
// Raises DQXE_INVALID_FEEDBACK_FUNCTION for another function code.
const uint8_t* ReadFeedbackResponseData(const uint8_t* packet, int available, int* dataBytes);

}  // namespace modbus
}  // namespace dqx

#endif
