/*
 * Frames hold their value bytes by pointer, never as a copy, and GetBytesValuesPointer refuses a
 * frame built without them.
 */
#include "modbus/Frame.h"

#include <cstdio>

#include "api/TevorakM.h"

namespace dqx {

Frame::Frame(int address, uint8_t* valueBytes, int registers, int direction)
    : hasAddress_(true),
      address_(address),
      valueBytes_(valueBytes),
      registers_(registers),
      direction_(direction) {}

// address_ is -1 here, so callers tell these frames apart with HasAddress rather than by the
// address.
Frame::Frame(uint8_t* valueBytes, int registers, int direction)
    : hasAddress_(false),
      address_(-1),
      valueBytes_(valueBytes),
      registers_(registers),
      direction_(direction) {}

Frame::Frame(int address, int registers, int direction)
    : hasAddress_(true),
      address_(address),
      valueBytes_(nullptr),
      registers_(registers),
      direction_(direction) {}

uint8_t* Frame::GetBytesValuesPointer() const {
    // This raises instead of returning null, so a caller reaching for absent value bytes fails
    // with DQXE_UNKNOWN_ERROR.
    if (valueBytes_ == nullptr) {
        std::printf("Frame::GetBytesValuesPointer - valueBytes == NULL\n");
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
    return valueBytes_;
}

}  // namespace dqx
