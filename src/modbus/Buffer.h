#ifndef DQX_MODBUS_BUFFER_H
#define DQX_MODBUS_BUFFER_H

#include <cstdint>
#include <memory>

namespace dqx {

// A cursor over a block of bytes through which packets are built and parsed.
// Every access is checked against the block's bounds: an access outside them
// raises DQXE_INDEX_OUT_OF_RANGE, so no device byte can move a read or write
// past the block.
class Buffer {
public:
    virtual ~Buffer() = default;

    virtual void WriteBytes(const uint8_t* source, int length) = 0;
    virtual void WriteUInt16(uint16_t value) = 0;
    virtual void WriteInt16(int16_t value) = 0;
    virtual void WriteUInt8(uint8_t value) = 0;
    virtual void WriteUInt32(uint32_t value) = 0;
    virtual void WriteInt32(int32_t value) = 0;
    virtual void WriteFloat32(float value) = 0;
    virtual void WriteUInt64(uint64_t value) = 0;
    virtual void WriteFloat64(double value) = 0;
    virtual void WriteFromBuffer(Buffer& other) = 0;

    virtual uint8_t* GetData() const = 0;
    virtual int GetSize() const = 0;
    virtual int GetRemaining() const = 0;
    virtual uint8_t* GetCursorPointer() const = 0;
    virtual int GetPosition() const = 0;
    virtual void SetPosition(int position) = 0;
    // The next n bytes, and the cursor moves past them.
    virtual uint8_t* TakeBytes(int n) = 0;

    virtual int32_t ReadInt32() = 0;
    virtual uint32_t ReadUInt32() = 0;
    virtual uint64_t ReadUInt64() = 0;
    virtual float ReadFloat32() = 0;
    virtual uint16_t ReadInt16() = 0;
    virtual uint16_t ReadUInt16() = 0;
    virtual uint8_t ReadUInt8() = 0;
    virtual double ReadFloat64() = 0;

    // A buffer of the same kind over the next n bytes (sharing them); the
    // cursor moves past them.
    virtual std::unique_ptr<Buffer> TakeSubBuffer(int n) = 0;
    // A buffer of the same kind owning a copy of bytes [from, to).
    virtual std::unique_ptr<Buffer> CopyRange(int from, int to) = 0;
    // -1 when the sizes differ, else the byte comparison of the contents.
    virtual int Compare(const Buffer& other) const = 0;
    // Moves the cursor without a range check; later accesses are still checked.
    virtual void Advance(int n) = 0;
    virtual void MakeOwnCopy() = 0;
};

}  // namespace dqx

#endif
