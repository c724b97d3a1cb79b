/*
 * Declares a Buffer over a fixed block of bytes with one cursor shared by reads, writes and takes,
 * each moving it forward by what it handled. Every typed read and write goes through one of two
 * templates that check the range and then copy sizeof(T) bytes at the cursor, so a value written
 * and read back on the same host comes out unchanged. Copying is deleted because two copies of a
 * buffer that owns its block would both delete it.
 */
#ifndef DQX_MODBUS_STANDARDBUFFER_H
#define DQX_MODBUS_STANDARDBUFFER_H

#include <cstring>

#include "modbus/Buffer.h"

namespace dqx {

// A cursor over caller memory (or, after MakeOwnCopy, its own copy). Values
// are read and written in host byte order.
class StandardBuffer : public Buffer {
public:
    // Raises DQXE_INVALID_LENGTH for a negative size.
    StandardBuffer(uint8_t* data, int size);
    ~StandardBuffer() override;
    StandardBuffer(const StandardBuffer&) = delete;
    StandardBuffer& operator=(const StandardBuffer&) = delete;

    void WriteBytes(const uint8_t* source, int length) override;
    void WriteUInt16(uint16_t value) override { WriteValue(value); }
    void WriteInt16(int16_t value) override { WriteValue(value); }
    void WriteUInt8(uint8_t value) override { WriteValue(value); }
    void WriteUInt32(uint32_t value) override { WriteValue(value); }
    void WriteInt32(int32_t value) override { WriteValue(value); }
    void WriteFloat32(float value) override { WriteValue(value); }
    void WriteUInt64(uint64_t value) override { WriteValue(value); }
    void WriteFloat64(double value) override { WriteValue(value); }
    void WriteFromBuffer(Buffer& other) override;

    uint8_t* GetData() const override { return data_; }
    int GetSize() const override { return size_; }
    int GetRemaining() const override { return size_ - cursor_; }
    uint8_t* GetCursorPointer() const override { return data_ + cursor_; }
    int GetPosition() const override { return cursor_; }
    void SetPosition(int position) override;
    uint8_t* TakeBytes(int n) override;

    int32_t ReadInt32() override { return ReadValue<int32_t>(); }
    uint32_t ReadUInt32() override { return ReadValue<uint32_t>(); }
    uint64_t ReadUInt64() override { return ReadValue<uint64_t>(); }
    float ReadFloat32() override { return ReadValue<float>(); }
    uint16_t ReadInt16() override { return ReadValue<uint16_t>(); }
    uint16_t ReadUInt16() override { return ReadValue<uint16_t>(); }
    uint8_t ReadUInt8() override { return ReadValue<uint8_t>(); }
    double ReadFloat64() override { return ReadValue<double>(); }

    std::unique_ptr<Buffer> TakeSubBuffer(int n) override;
    std::unique_ptr<Buffer> CopyRange(int from, int to) override;
    int Compare(const Buffer& other) const override;
    // Moves the cursor without a range check; any checked call made afterwards raises if the
    // cursor has left the block.
    void Advance(int n) override { cursor_ += n; }
    void MakeOwnCopy() override;

    // Raises DQXE_INDEX_OUT_OF_RANGE unless n bytes from the cursor lie inside.
    void CheckRange(int n) const;

private:
    template <class T>
    void WriteValue(T value);
    template <class T>
    T ReadValue();

    uint8_t* data_;
    int size_;
    int cursor_ = 0;
    // Set only by MakeOwnCopy; the destructor frees data_ only when it is true.
    bool owns_ = false;
};

template <class T>
inline void StandardBuffer::WriteValue(T value) {
    // The check comes before the copy, so a value that does not fit raises and writes nothing: a
    // uint32_t at cursor 10 of a 12-byte block raises.
    CheckRange(sizeof(T));
    std::memcpy(data_ + cursor_, &value, sizeof(T));
    cursor_ += sizeof(T);
}

template <class T>
inline T StandardBuffer::ReadValue() {
    CheckRange(sizeof(T));
    // memcpy into a local avoids any alignment demand, so T can be read at any cursor position.
    T value;
    std::memcpy(&value, data_ + cursor_, sizeof(T));
    cursor_ += sizeof(T);
    return value;
}

}  // namespace dqx

#endif
