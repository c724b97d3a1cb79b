#ifndef DQX_MODBUS_FRAME_H
#define DQX_MODBUS_FRAME_H

#include <cstdint>

namespace dqx {

// One register access of a request: where, which way, how many registers, and
// the bytes to write (or, for a read, a placeholder of the same size). The
// bytes belong to the request that holds the frame.
class Frame {
public:
    Frame(int address, uint8_t* valueBytes, int registers, int direction);
    // A frame without an address (raw feedback updates).
    Frame(uint8_t* valueBytes, int registers, int direction);
    // A frame without value bytes.
    Frame(int address, int registers, int direction);

    bool HasAddress() const { return hasAddress_; }
    int GetAddress() const { return address_; }
    int GetNumRegisters() const { return registers_; }
    int GetNumBytes() const { return 2 * registers_; }
    int GetDirection() const { return direction_; }
    bool HasValueBytes() const { return valueBytes_ != nullptr; }
    // Raises DQXE_UNKNOWN_ERROR for a frame without value bytes.
    uint8_t* GetBytesValuesPointer() const;

private:
    bool hasAddress_;
    int address_;
    uint8_t* valueBytes_;
    int registers_;
    int direction_;
};

// Which packet kinds a request may use.
struct IntentOptions {
    bool allowsFeedback = false;
    bool allowsMultipleFeedbacks = false;  // true also allows feedback
    bool allowsSingleDirection = false;

    void SetAllowsMultipleFeedbacks(bool allowed) {
        allowsMultipleFeedbacks = allowed;
        if (allowed) allowsFeedback = true;
    }
};

}  // namespace dqx

#endif
