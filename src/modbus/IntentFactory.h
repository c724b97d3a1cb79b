#ifndef DQX_MODBUS_INTENTFACTORY_H
#define DQX_MODBUS_INTENTFACTORY_H

#include <cstdint>

namespace dqx {

class UserIntent;

// Builds a request's frames from the caller's parallel arrays, converting each
// value to the bytes the device expects.
class IntentFactory {
public:
    // Frames with addresses (register access). Raises DQXE_INVALID_VALUE for no
    // frames or a negative value count, DQXE_ZERO_LENGTH_ARRAY for an empty
    // frame, DQXE_INVALID_DIRECTION, DQXE_INVALID_DATA_TYPE, and
    // DQXE_INVALID_VALUE for a value its type cannot hold. With
    // DQX_ZERO_LENGTH_ARRAY_MODE = IGNORE_OPERATION and every frame empty, the
    // request is marked ignored instead.
    static void AddFrames(UserIntent& intent, int numFrames, const int* addresses,
                          const int* directions, const int* numValues, const int* types,
                          double* values);
    // Frames without addresses (raw feedback updates); always validated.
    static void AddFramesWithoutAddresses(UserIntent& intent, int numFrames, const int* directions,
                                          const int* numValues, const int* types, double* values);

    // Bytes of one value on the wire (0 for an unknown type).
    static int BytesPerValue(int type);
    // Bytes a frame of n values takes (always even); DQXE_PACKET_SIZE_TOO_LARGE
    // for more than one frame can carry.
    static int FrameByteCount(int type, int numValues, int direction);
    // Stores one value at out, most significant byte first; raises
    // DQXE_INVALID_VALUE for NaN or a value outside the integer it becomes.
    static void EncodeValue(int type, double value, uint8_t* out);
    static double DecodeValue(int type, const uint8_t* in);
    // Values of bytesPerValue bytes one array request may carry over a link
    // whose usable maximum packet size is given: the packet less its overhead
    // (13 bytes for a write; for a read 8, or 9 when it goes as a function 3
    // request, whose response carries a byte count), at most 510 bytes, even.
    // Raises DQXE_PACKET_SIZE_TOO_LARGE when not even one value fits.
    static int ValuesPerRequest(int usableMaxPacketBytes, int direction, bool singleDirection,
                                int bytesPerValue);

private:
    static void Validate(int numFrames, const int* directions, const int* numValues,
                         const int* types);
    static void Build(UserIntent& intent, int numFrames, const int* addresses,
                      const int* directions, const int* numValues, const int* types,
                      double* values);
};

}  // namespace dqx

#endif
