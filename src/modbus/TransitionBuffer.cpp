/*
 * Implements the byte-reordering view. Each write and take checks the length against the inner
 * buffer's remaining bytes, forwards the call to the inner buffer, then reverses the touched bytes
 * in place when the mode asks for it. Sub-buffers and copies are wrapped in new views of the same
 * mode, and those views own what the inner buffer returned.
 */
#include "modbus/TransitionBuffer.h"

#include <algorithm>
#include <cstring>

#include "api/TevorakM.h"

namespace dqx {

TransitionBuffer::TransitionBuffer(uint8_t* data, int size, int mode) : mode_(mode) {
    if (size <= 0) throw static_cast<int>(DQXE_INVALID_LENGTH);
    ownedInner_ = std::make_unique<StandardBuffer>(data, size);
    inner_ = ownedInner_.get();
}

// Leaves ownedInner_ empty, so destruction never frees the inner buffer; it must outlive this
// view.
TransitionBuffer::TransitionBuffer(StandardBuffer& inner, int mode) : inner_(&inner), mode_(mode) {}

TransitionBuffer::TransitionBuffer(std::unique_ptr<Buffer> inner, int mode)
    : ownedInner_(std::move(inner)), inner_(ownedInner_.get()), mode_(mode) {}

TransitionBuffer::~TransitionBuffer() = default;

void TransitionBuffer::Check(int n) const {
    // Zero-length accesses are refused as well.
    if (n <= 0 || n > inner_->GetRemaining() || inner_->GetPosition() < 0)
        throw static_cast<int>(DQXE_INDEX_OUT_OF_RANGE);
}

void TransitionBuffer::WriteBytes(const uint8_t* source, int length) {
    Check(length);
    // The cursor is read before the write because the inner write moves it past the bytes that are
    // to be reversed.
    uint8_t* start = inner_->GetCursorPointer();
    inner_->WriteBytes(source, length);
    if (mode_ == kReverseOnWrite) std::reverse(start, start + length);
}

void TransitionBuffer::WriteFromBuffer(Buffer& other) {
    // Writes the other buffer's whole contents, whatever its position, and in mode 2 reverses them
    // as one block.
    WriteBytes(other.GetData(), other.GetSize());
}

void TransitionBuffer::SetPosition(int position) {
    // A position equal to the size is refused too.
    if (position < 0 || position >= inner_->GetSize())
        throw static_cast<int>(DQXE_INDEX_OUT_OF_RANGE);
    inner_->SetPosition(position);
}

uint8_t* TransitionBuffer::TakeBytes(int n) {
    Check(n);
    uint8_t* start = inner_->TakeBytes(n);
    // The reversal happens in the inner buffer's own memory, so those bytes stay reversed for any
    // later reader of it.
    if (mode_ == kReverseOnRead) std::reverse(start, start + n);
    return start;
}

std::unique_ptr<Buffer> TransitionBuffer::TakeSubBuffer(int n) {
    Check(n);
    return std::unique_ptr<Buffer>(new TransitionBuffer(inner_->TakeSubBuffer(n), mode_));
}

std::unique_ptr<Buffer> TransitionBuffer::CopyRange(int from, int to) {
    // There is no Check here: range checking is left to the inner buffer's CopyRange.
    return std::unique_ptr<Buffer>(new TransitionBuffer(inner_->CopyRange(from, to), mode_));
}

}  // namespace dqx
