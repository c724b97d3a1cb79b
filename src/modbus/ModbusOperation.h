#ifndef DQX_MODBUS_MODBUSOPERATION_H
#define DQX_MODBUS_MODBUSOPERATION_H

#include <cstddef>
#include <cstdint>

#include "modbus/Buffer.h"
#include "modbus/SmallVector.h"

namespace dqx {

class CuratedConnection;

// The kinds of operation a request can become.
enum OperationKind : int {
    kKindFeedback = 0,           // one feedback packet
    kKindChunkedFeedback = 1,    // several feedback packets
    kKindSingleDirection = 2,    // one function 3 or 16 packet
    kKindSimulatedFeedback = 3,  // one function 3 or 16 packet per frame
    kKindDemo = 4,               // the software-only demo device
};

// One unit of device traffic ready to run: it builds its request bytes, sends
// them, checks the response and delivers the read data.
class ModbusOperation {
public:
    virtual ~ModbusOperation() = default;

    virtual void BuildRequest(uint8_t* destination) = 0;
    virtual void CopyResponse(uint8_t* destination) = 0;
    virtual int GetResponseDataSize() const = 0;
    // Sends, receives, checks and appends the read data to output. Raises the
    // first error; read data are delivered only after every check passed.
    virtual void Execute(CuratedConnection& connection, int timeoutMs, bool retryOnMismatch,
                         Buffer& output, int* errorAddress) = 0;
    virtual int GetNumFrames() const = 0;
    virtual int GetResponseLengthField() const { return GetResponseSize() - 6; }
    virtual int GetRequestLengthField() const { return GetRequestSize() - 6; }
    virtual int GetResponseSize() const = 0;
    virtual int GetRequestSize() const = 0;
    // Bytes received by the last execution (-1 before any).
    virtual int GetReceivedLength() const = 0;
};

// What the single-packet operations share: the request and response blocks.
class SinglePacketOperation : public ModbusOperation {
public:
    // Packets up to this size (a read or write of a few registers) are built
    // and received inside the operation; larger ones use the heap.
    static constexpr size_t kInlinePacketBytes = 64;
    using PacketBytes = SmallVector<uint8_t, kInlinePacketBytes>;

    void CopyResponse(uint8_t* destination) override;
    int GetReceivedLength() const override { return received_; }
    bool WasReceived() const { return wasReceived_; }
    const PacketBytes& ResponseBytes() const { return response_; }

protected:
    // Receives into a fresh zeroed block of size bytes; returns 0 or the error
    // the connection raised. A short receive leaves received_ at what came.
    int Receive(CuratedConnection& connection, int size, int timeoutMs);
    // After a failed receive or check: when the response is a real exception,
    // explains it from the device's error record (which always raises).
    // True when what came is one whole reply (as long as its header says)
    // to a transaction other than transactionId: a late answer.
    bool IsWholeReplyToAnother(uint16_t transactionId) const;
    void ExplainException(CuratedConnection& connection, int error, int timeoutMs,
                          uint16_t transactionId, uint8_t unitId, int* errorAddress, bool feedback);

    PacketBytes request_;
    PacketBytes response_;
    int received_ = -1;
    bool wasReceived_ = false;
};

}  // namespace dqx

#endif
