/*
 * Implements the bounded cursor. WriteBytes and TakeBytes, and so TakeSubBuffer, call CheckRange
 * before touching memory, so a refused call leaves the cursor where it was. The block is freed
 * only after MakeOwnCopy has replaced it with one of the buffer's own.
 */
#include "modbus/StandardBuffer.h"

#include <cstring>

#include "api/TevorakM.h"

namespace dqx {

StandardBuffer::StandardBuffer(uint8_t* data, int size) : data_(data), size_(size) {
    if (size < 0) throw static_cast<int>(DQXE_INVALID_LENGTH);
}

StandardBuffer::~StandardBuffer() {
    if (owns_) delete[] data_;
}

// For example, with a size of 12 and the cursor at 10, n of 2 passes and n of 3 raises.
void StandardBuffer::CheckRange(int n) const {
    // Written so that no sum can overflow: cursor_ may be anywhere after Advance.
    if (n < 0 || cursor_ < 0 || cursor_ > size_ || n > size_ - cursor_)
        throw static_cast<int>(DQXE_INDEX_OUT_OF_RANGE);
}

void StandardBuffer::WriteBytes(const uint8_t* source, int length) {
    CheckRange(length);
    // memmove also handles a source that overlaps this block.
    if (length > 0) std::memmove(data_ + cursor_, source, static_cast<size_t>(length));
    cursor_ += length;
}

void StandardBuffer::WriteFromBuffer(Buffer& other) {
    WriteBytes(other.GetData(), other.GetSize());
}

void StandardBuffer::SetPosition(int position) {
    if (position != 0 && (position < 0 || position >= size_))
        throw static_cast<int>(DQXE_INDEX_OUT_OF_RANGE);
    cursor_ = position;
}

uint8_t* StandardBuffer::TakeBytes(int n) {
    CheckRange(n);
    uint8_t* start = data_ + cursor_;
    cursor_ += n;
    return start;
}

std::unique_ptr<Buffer> StandardBuffer::TakeSubBuffer(int n) {
    // The sub-buffer views the same bytes without owning them, so it is valid only while this
    // buffer's memory is.
    uint8_t* start = TakeBytes(n);
    return std::make_unique<StandardBuffer>(start, n);
}

std::unique_ptr<Buffer> StandardBuffer::CopyRange(int from, int to) {
    if (from != 0 && (from < 0 || from >= size_)) throw static_cast<int>(DQXE_INDEX_OUT_OF_RANGE);
    if (to - 1 != 0 && (to - 1 < 0 || to - 1 >= size_))
        throw static_cast<int>(DQXE_INDEX_OUT_OF_RANGE);
    if (to < from) throw static_cast<int>(DQXE_INDEX_OUT_OF_RANGE);
    auto copy = std::make_unique<StandardBuffer>(data_ + from, to - from);
    // The copy owns its bytes, so it stays valid after this buffer's memory is gone.
    copy->MakeOwnCopy();
    return copy;
}

int StandardBuffer::Compare(const Buffer& other) const {
    // A difference in size returns -1; equal sizes give the sign memcmp returns, and two empty
    // buffers compare equal.
    if (other.GetSize() != size_) return -1;
    if (size_ == 0) return 0;
    return std::memcmp(data_, other.GetData(), static_cast<size_t>(size_));
}

void StandardBuffer::MakeOwnCopy() {
    if (owns_) return;
    // At least one byte is allocated, so even an empty buffer holds a block of its own to delete.
    uint8_t* copy = new uint8_t[size_ > 0 ? size_ : 1];
    if (size_ > 0) std::memcpy(copy, data_, static_cast<size_t>(size_));
    data_ = copy;
    owns_ = true;
}

}  // namespace dqx
