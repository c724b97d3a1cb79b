/*
 * Declares a Buffer decorator that forwards position, size and raw-data calls straight to an inner
 * buffer. It applies its byte reversal only in the typed reads and writes and in TakeBytes and
 * WriteBytes. Typed reads go through a local byte array, so they leave the inner memory as it was,
 * while TakeBytes reverses the inner bytes themselves. The inner buffer is either owned through
 * ownedInner_ or borrowed, and inner_ points to it in both cases.
 */
#ifndef DQX_MODBUS_TRANSITIONBUFFER_H
#define DQX_MODBUS_TRANSITIONBUFFER_H

#include <algorithm>
#include <cstring>
#include <memory>

#include "modbus/StandardBuffer.h"

namespace dqx {

// A view over a StandardBuffer that reverses the byte order of multi-byte
// values: mode 1 on every read, mode 2 on every write, mode 0 never. On this
// little-endian host, mode 1 reads and mode 2 writes big-endian wire fields.
class TransitionBuffer : public Buffer {
public:
    // The mode is stored as a plain int, and any value other than 1 or 2 behaves like kNoReorder.
    enum Mode { kNoReorder = 0, kReverseOnRead = 1, kReverseOnWrite = 2 };

    // Owns an inner buffer over the memory; size 0 raises DQXE_INVALID_LENGTH.
    TransitionBuffer(uint8_t* data, int size, int mode);
    // A view over a buffer owned elsewhere.
    TransitionBuffer(StandardBuffer& inner, int mode);
    ~TransitionBuffer() override;
    // Copying is deleted because inner_ can point into ownedInner_, which a copy could not share.
    TransitionBuffer(const TransitionBuffer&) = delete;
    TransitionBuffer& operator=(const TransitionBuffer&) = delete;

    void WriteBytes(const uint8_t* source, int length) override;
    void WriteUInt16(uint16_t value) override { WriteValue(value); }
    void WriteInt16(int16_t value) override { WriteValue(value); }
    // Reversing a single byte leaves it unchanged, so WriteUInt8 behaves the same in every mode.
    void WriteUInt8(uint8_t value) override { WriteValue(value); }
    void WriteUInt32(uint32_t value) override { WriteValue(value); }
    void WriteInt32(int32_t value) override { WriteValue(value); }
    void WriteFloat32(float value) override { WriteValue(value); }
    void WriteUInt64(uint64_t value) override { WriteValue(value); }
    void WriteFloat64(double value) override { WriteValue(value); }
    void WriteFromBuffer(Buffer& other) override;

    uint8_t* GetData() const override { return inner_->GetData(); }
    int GetSize() const override { return inner_->GetSize(); }
    int GetRemaining() const override { return inner_->GetRemaining(); }
    uint8_t* GetCursorPointer() const override { return inner_->GetCursorPointer(); }
    int GetPosition() const override { return inner_->GetPosition(); }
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
    // Compare, Advance and MakeOwnCopy go straight to the inner buffer with no length check and no
    // reordering.
    int Compare(const Buffer& other) const override { return inner_->Compare(other); }
    void Advance(int n) override { inner_->Advance(n); }
    void MakeOwnCopy() override { inner_->MakeOwnCopy(); }

    int GetMode() const { return mode_; }

private:
    // TakeSubBuffer and CopyRange use this constructor so the new view owns the Buffer the inner
    // buffer returned.
    TransitionBuffer(std::unique_ptr<Buffer> inner, int mode);
    void Check(int n) const;
    template <class T>
    void WriteValue(T value);
    template <class T>
    T ReadValue();

    std::unique_ptr<Buffer> ownedInner_;
    // ownedInner_ is declared before inner_, so the private constructor initializes inner_ from an
    // already filled ownedInner_. Swapping the two declarations would leave inner_ null.
    Buffer* inner_;
    int mode_;
};

template <class T>
inline void TransitionBuffer::WriteValue(T value) {
    uint8_t bytes[sizeof(T)];
    // memcpy moves the value's bytes without aliasing the value through a byte pointer. The write
    // goes through WriteBytes, so the length check and the mode 2 reversal both apply.
    std::memcpy(bytes, &value, sizeof(T));
    WriteBytes(bytes, sizeof(T));
}

template <class T>
inline T TransitionBuffer::ReadValue() {
    // Checking first keeps TakeBytes from being asked for more bytes than remain, and the cursor
    // moves only once the check passes.
    Check(sizeof(T));
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, inner_->TakeBytes(sizeof(T)), sizeof(T));
    // The bytes are reversed in the local copy, so mode 1 leaves the inner buffer's memory as it
    // was.
    if (mode_ == kReverseOnRead) std::reverse(bytes, bytes + sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

}  // namespace dqx

#endif
