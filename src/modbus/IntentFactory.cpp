/*
 * Turns the caller's parallel arrays (addresses, directions, value counts, types, values) into
 * Frames on a UserIntent. AddFrames may first mark an all-empty request ignored. Otherwise
 * Validate checks every frame before Build sizes each one with FrameByteCount, asks the intent for
 * a buffer of that size, encodes the write values into it most significant byte first, and adds a
 * Frame pointing at it. Values come from one flat array in frame order. The sizing and coding
 * helpers and ValuesPerRequest are public so that other code can size and decode arrays.
 */
#include "modbus/IntentFactory.h"

#include <cmath>
#include <cstring>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "log/Logger.h"
#include "modbus/ModbusFraming.h"
#include "modbus/UserIntent.h"

namespace dqx {

namespace {
[[noreturn]] void Raise(int code) {
    throw code;
}

bool ValidType(int type) {
    return type == DQX_UINT16 || type == DQX_UINT32 || type == DQX_INT32 || type == DQX_FLOAT32 ||
           type == DQX_STRING || type == DQX_BYTE;
}

// Truncation toward zero into a signed integer of the given bits, refusing NaN
// and values outside it (where the conversion itself would be undefined).
int64_t Truncate(double value, int bits) {
    if (std::isnan(value)) Raise(DQXE_INVALID_VALUE);
    // limit is 2^(bits-1). With 32 bits, -2147483648 passes and 2147483648 is refused. The range
    // is checked after truncation, so 2147483647.9 passes as 2147483647.
    const double limit = std::ldexp(1.0, bits - 1);
    double t = std::trunc(value);
    if (t < -limit || t >= limit) Raise(DQXE_INVALID_VALUE);
    return static_cast<int64_t>(t);
}

void PutBigEndian(uint8_t* out, uint64_t value, int bytes) {
    // Byte i takes the bits that sit bytes-1-i bytes up: 0x1234 in 2 bytes gives 0x12, 0x34.
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}
}  // namespace

int IntentFactory::BytesPerValue(int type) {
    switch (type) {
        case DQX_UINT16:
            return 2;
        case DQX_UINT32:
        case DQX_INT32:
        case DQX_FLOAT32:
            return 4;
        case DQX_STRING:
        case DQX_BYTE:
            return 1;
        default:
            return 0;
    }
}

int IntentFactory::FrameByteCount(int type, int numValues, int direction) {
    // In 64 bits: a count near the int range must not wrap into a small frame.
    const int64_t n = numValues;
    // odd pads an odd count of one-byte values up to a whole register.
    const int64_t odd = n % 2 != 0 ? 1 : 0;
    int64_t bytes = 0;
    switch (type) {
        case DQX_UINT16:
            bytes = 2 * n;
            break;
        case DQX_UINT32:
        case DQX_INT32:
        case DQX_FLOAT32:
            bytes = 4 * n;
            break;
        case DQX_BYTE:
            bytes = n + odd;
            break;
        case DQX_STRING:
            // A written string always has room for its terminating zero.
            bytes = direction == DQX_WRITE ? (odd ? n + 1 : n + 2) : n + odd;
            break;
        default:
            Raise(DQXE_INVALID_DATA_TYPE);
    }
    // One frame carries at most 255 registers (its count is one byte).
    if (bytes > 2 * modbus::kMaxRegistersPerFeedbackFrame) Raise(DQXE_PACKET_SIZE_TOO_LARGE);
    return static_cast<int>(bytes);
}

void IntentFactory::EncodeValue(int type, double value, uint8_t* out) {
    switch (type) {
        case DQX_UINT16:
            // Each integer type is truncated into a wider signed range and then masked. For
            // UINT16, 70000 becomes 4464 and -1 becomes 0xFFFF; for UINT32, -1 becomes 0xFFFFFFFF.
            // Only values outside the wider range raise.
            PutBigEndian(out, static_cast<uint64_t>(Truncate(value, 32)) & 0xFFFF, 2);
            break;
        case DQX_UINT32:
            PutBigEndian(out, static_cast<uint64_t>(Truncate(value, 64)) & 0xFFFFFFFFu, 4);
            break;
        case DQX_INT32:
            PutBigEndian(out, static_cast<uint64_t>(Truncate(value, 32)) & 0xFFFFFFFFu, 4);
            break;
        case DQX_FLOAT32: {
            // The double is narrowed to float first, and the float's bit pattern is what is sent.
            float f = static_cast<float>(value);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof(bits));
            PutBigEndian(out, bits, 4);
            break;
        }
        case DQX_STRING:
        case DQX_BYTE:
            // String and byte values take one byte each: the low 8 bits of the truncated value.
            out[0] = static_cast<uint8_t>(static_cast<uint64_t>(Truncate(value, 32)) & 0xFF);
            break;
        default:
            Raise(DQXE_INVALID_DATA_TYPE);
    }
}

double IntentFactory::DecodeValue(int type, const uint8_t* in) {
    uint32_t word = 0;
    switch (type) {
        case DQX_UINT16:
            return static_cast<double>((in[0] << 8) | in[1]);
        case DQX_UINT32:
        case DQX_INT32:
        case DQX_FLOAT32:
            word = (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
                   (static_cast<uint32_t>(in[2]) << 8) | in[3];
            if (type == DQX_UINT32) return static_cast<double>(word);
            // INT32 reads the same 32 bits as signed, so 0xFFFFFFFF decodes to -1.
            if (type == DQX_INT32) return static_cast<double>(static_cast<int32_t>(word));
            {
                float f;
                // The bits are copied, not converted, so the float has exactly the wire's bit
                // pattern.
                std::memcpy(&f, &word, sizeof(f));
                return static_cast<double>(f);
            }
        case DQX_STRING:
        case DQX_BYTE:
            return static_cast<double>(in[0]);
        default:
            Raise(DQXE_INVALID_DATA_TYPE);
    }
}

int IntentFactory::ValuesPerRequest(int usableMaxPacketBytes, int direction, bool singleDirection,
                                    int bytesPerValue) {
    // A write's largest packet is its request: a function 16 request holds the
    // 7-byte header, the function code, address, count and byte count before
    // its data (a feedback write frame one byte less). A read's is its
    // response: header and function code, and in function 3 a byte count too.
    const int overhead = direction == DQX_WRITE ? 13 : singleDirection ? 9 : 8;
    // Example: a usable maximum of 260 for a function 3 read leaves 251, cut to an even 250, which
    // holds 62 four-byte values. A write over 1500 bytes is capped at 510, which holds 127
    // four-byte values.
    const int budget = usableMaxPacketBytes - overhead;
    int cap = budget < 510 ? budget : 510;
    // Rounded down to even so the data is whole registers.
    cap -= cap % 2;
    // An unknown type (0 bytes per value) is refused here, before any division.
    if (bytesPerValue <= 0 || cap < bytesPerValue) Raise(DQXE_PACKET_SIZE_TOO_LARGE);
    return cap / bytesPerValue;
}

void IntentFactory::Validate(int numFrames, const int* directions, const int* numValues,
                             const int* types) {
    // A request with no frames at all is logged and refused.
    if (numFrames <= 0) {
        Logger::GetInstance()->Log(DQX_ERROR, "IntentFactory: numFrames is 0");
        Raise(DQXE_INVALID_VALUE);
    }
    for (int i = 0; i < numFrames; ++i) {
        // Checks run in order and the first failure raises. A frame with a count of 0 reports
        // DQXE_ZERO_LENGTH_ARRAY even when its direction or type is also invalid.
        if (numValues[i] == 0) Raise(DQXE_ZERO_LENGTH_ARRAY);
        if (numValues[i] < 0) Raise(DQXE_INVALID_VALUE);
        if (directions[i] < 0 || directions[i] > 1) Raise(DQXE_INVALID_DIRECTION);
        if (!ValidType(types[i])) Raise(DQXE_INVALID_DATA_TYPE);
    }
}

void IntentFactory::Build(UserIntent& intent, int numFrames, const int* addresses,
                          const int* directions, const int* numValues, const int* types,
                          double* values) {
    // Raised before the intent is touched, so a null values array leaves the intent unchanged.
    if (values == nullptr) Raise(DQXE_NULL_POINTER);
    intent.SetTypes(types, numFrames);
    intent.SetNumValues(numValues, numFrames);
    intent.SetValues(values);
    // valueIndex walks the flat values array. It also advances past read frames, so each frame
    // owns the slots at its position whether they are encoded or not. long long keeps the running
    // sum of counts from overflowing.
    long long valueIndex = 0;
    for (int i = 0; i < numFrames; ++i) {
        const int bytes = FrameByteCount(types[i], numValues[i], directions[i]);
        if (bytes % 2 != 0) Raise(DQXE_ZERO_LENGTH_ARRAY);
        uint8_t* data = intent.KeepBuffer(bytes);
        // Values sit width bytes apart; for STRING and BYTE that is one byte each.
        const int width = BytesPerValue(types[i]);
        // A read frame's values are outputs: whatever they hold now is not checked.
        if (directions[i] == DQX_WRITE) {
            for (int n = 0; n < numValues[i]; ++n)
                EncodeValue(types[i], values[valueIndex + n], data + n * width);
        }
        valueIndex += numValues[i];
        // A null addresses array gives frames without addresses, as AddFramesWithoutAddresses
        // passes.
        if (addresses)
            intent.AddFrame(Frame(addresses[i], data, bytes / 2, directions[i]));
        else
            intent.AddFrame(Frame(data, bytes / 2, directions[i]));
    }
}

void IntentFactory::AddFrames(UserIntent& intent, int numFrames, const int* addresses,
                              const int* directions, const int* numValues, const int* types,
                              double* values) {
    // In ignore mode the counts are scanned before Validate, so an all-empty request is not
    // refused, but a negative count still raises. With zero frames, or with any non-empty frame,
    // the request goes on to Validate, where an empty frame among the others still raises
    // DQXE_ZERO_LENGTH_ARRAY.
    if (numFrames > 0 && LibraryConfigurations::GetInstance()->ForRequests().zeroLengthArrayMode ==
                             DQX_ZERO_LENGTH_ARRAY_IGNORE_OPERATION) {
        bool allEmpty = true;
        for (int i = 0; i < numFrames; ++i) {
            if (numValues[i] < 0) Raise(DQXE_INVALID_VALUE);
            if (numValues[i] != 0) allEmpty = false;
        }
        if (allEmpty) {
            // Nothing is built; the intent only records that it is ignored.
            intent.MarkIgnored();
            Logger::GetInstance()->LogForDevice(
                DQX_TRACE, "DQX_ZERO_LENGTH_ARRAY_IGNORE_OPERATION: ignoring operation",
                intent.LogHandle());
            return;
        }
    }
    Validate(numFrames, directions, numValues, types);
    Build(intent, numFrames, addresses, directions, numValues, types, values);
}

void IntentFactory::AddFramesWithoutAddresses(UserIntent& intent, int numFrames,
                                              const int* directions, const int* numValues,
                                              const int* types, double* values) {
    // The ignore mode is not consulted on this path.
    Validate(numFrames, directions, numValues, types);
    Build(intent, numFrames, nullptr, directions, numValues, types, values);
}

}  // namespace dqx
