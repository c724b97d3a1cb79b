/*
 * Turns one complete Modbus TCP packet into a ModbusOutcome. It checks the header, dispatches on
 * the function code to a holding-register read, a multiple-register write or the feedback
 * function, and leaves the register work to the RegisterSpace. Header builds the 8-byte prefix
 * that starts every answer. The fail lambda turns any rejection into an exception response whose
 * last byte packs the slot returned by RecordError together with the Modbus exception number.
 * Header-level problems (short packet, nonzero protocol, mismatched length) produce no reply at
 * all, only a note.
 */
#include "ModbusResponder.h"

#include "DeviceErrors.h"
#include "WireFormat.h"

namespace dqxsim {

namespace {
// Transaction id, protocol id and length field (two bytes each), then the unit and function bytes.
constexpr size_t kHeaderSize = 8;
// One past the highest register address: address + count may equal it but not exceed it.
constexpr uint32_t kAddressSpace = 65536;

// One decoded feedback frame. data points into the caller's request buffer and stays null for
// reads.
struct Frame {
    bool write = false;
    uint32_t address = 0;
    uint32_t count = 0;
    const uint8_t* data = nullptr;
};

// The length field counts everything after itself (unit, function, payload), so the whole answer
// is lengthField + 6 bytes. For example, a 2-register read answer has length field 7 and is 13
// bytes long.
std::vector<uint8_t> Header(uint16_t tid, uint16_t lengthField, uint8_t unit, uint8_t function) {
    std::vector<uint8_t> out;
    out.reserve(lengthField + 6u);
    Append16(out, tid);
    Append16(out, 0);
    Append16(out, lengthField);
    out.push_back(unit);
    out.push_back(function);
    return out;
}
}  // namespace

// 12 bytes is the 8-byte header plus one 4-byte frame: direction 0 (read) at byte 8, address 65000
// at bytes 9–10, count 1 at byte 11. Protocol and length field are not checked here.
bool ModbusResponder::IsDiscoveryRequest(const uint8_t* request, size_t length) {
    return length == 12 && request[7] == kFeedback && request[8] == 0 &&
           Get16(request + 9) == 65000 && request[11] == 1;
}

ModbusOutcome ModbusResponder::Process(RegisterSpace& space, const uint8_t* request, size_t length,
                                       const LinkInfo& link) {
    ModbusOutcome outcome;
    // Too short to hold a transaction id or function, so there is no reply and no error record.
    if (length < kHeaderSize) {
        outcome.note = "request of " + std::to_string(length) + " bytes is shorter than a header";
        return outcome;
    }
    const uint16_t tid = Get16(request);
    const uint16_t protocol = Get16(request + 2);
    const uint16_t lengthField = Get16(request + 4);
    const uint8_t unit = request[6];
    const uint8_t function = request[7];
    outcome.function = function;
    if (protocol != 0) {
        outcome.note = "protocol identifier " + std::to_string(protocol) + " is not 0";
        return outcome;
    }
    // A 12-byte packet must carry 6 in its length field. Any other value drops the request instead
    // of raising an exception.
    if (static_cast<size_t>(lengthField) + 6 != length) {
        outcome.note = "length field " + std::to_string(lengthField) + " does not match " +
                       std::to_string(length) + " bytes";
        return outcome;
    }

    // Records the error under this transaction id, then builds a 9-byte exception answer: the
    // function with its high bit set, length field 3, and one byte with the slot in the high
    // nibble and the exception number in the low nibble (slot 2, exception 3 gives 0x23). The
    // address is truncated to 16 bits.
    auto fail = [&](uint16_t code, uint8_t modbusError, uint32_t address) {
        AccessError error{code, modbusError, static_cast<uint16_t>(address & 0xFFFF)};
        uint8_t slot = space.RecordError(error, tid);
        outcome.reply = true;
        outcome.exception = true;
        outcome.bytes = Header(tid, 3, unit, static_cast<uint8_t>(function | 0x80));
        outcome.bytes.push_back(static_cast<uint8_t>((slot << 4) | (modbusError & 0x0F)));
        return outcome;
    };
    auto failWith = [&](const AccessError& error) {
        return fail(error.code, error.modbus, error.address);
    };

    // Checked before dispatch, so an oversize request of any function records kPacketTooLarge
    // against address 0.
    if (static_cast<int>(length) > link.maxPacket) {
        return fail(deviceerror::kPacketTooLarge, modbus::kIllegalDataValue, 0);
    }

    if (function == kReadHolding) {
        // A function 3 request carries exactly four payload bytes: address and count.
        if (length != 12) return fail(deviceerror::kMalformedRequest, modbus::kIllegalDataValue, 0);
        uint32_t address = Get16(request + 8);
        uint32_t count = Get16(request + 10);
        if (count < 1 || count > 125) {
            return fail(deviceerror::kMalformedRequest, modbus::kIllegalDataValue, address);
        }
        // Summed in 32 bits, so there is no wrap: address 65500 with count 100 gives 65600 and is
        // rejected as out of range.
        if (address + count > kAddressSpace) {
            return fail(deviceerror::kAddressOutOfRange, modbus::kIllegalDataAddress, address);
        }
        // The answer is 9 + 2 * count bytes (header plus the byte-count byte). For example, 125
        // registers give 259 bytes, which a link with a smaller maxPacket refuses.
        if (static_cast<int>(9 + 2 * count) > link.maxPacket) {
            return fail(deviceerror::kPacketTooLarge, modbus::kIllegalDataValue, address);
        }
        std::vector<uint8_t> data(2 * count);
        // The read fills a scratch buffer first, so a failing read yields only the exception and
        // no partial data.
        if (auto error = space.Read(address, count, link, data.data())) return failWith(*error);
        outcome.bytes = Header(tid, static_cast<uint16_t>(3 + 2 * count), unit, function);
        // At most 250, so it fits the single byte-count byte.
        outcome.bytes.push_back(static_cast<uint8_t>(2 * count));
        outcome.bytes.insert(outcome.bytes.end(), data.begin(), data.end());
        outcome.reply = true;
        return outcome;
    }

    if (function == kWriteMultiple) {
        if (length < 13) return fail(deviceerror::kMalformedRequest, modbus::kIllegalDataValue, 0);
        uint32_t address = Get16(request + 8);
        uint32_t count = Get16(request + 10);
        uint32_t byteCount = request[12];
        // Capping count at 123 keeps byteCount within one byte (246). byteCount must be twice
        // count and must fill the packet exactly: count 2 needs byteCount 4 and a length of 17.
        if (count < 1 || count > 123 || byteCount != 2 * count || length != 13 + byteCount) {
            return fail(deviceerror::kMalformedRequest, modbus::kIllegalDataValue, address);
        }
        if (address + count > kAddressSpace) {
            return fail(deviceerror::kAddressOutOfRange, modbus::kIllegalDataAddress, address);
        }
        if (auto error = space.Write(address, count, request + 13, link)) return failWith(*error);
        // The answer echoes address and count; length field 6 covers unit, function and those four
        // bytes.
        outcome.bytes = Header(tid, 6, unit, function);
        Append16(outcome.bytes, static_cast<uint16_t>(address));
        Append16(outcome.bytes, static_cast<uint16_t>(count));
        outcome.reply = true;
        return outcome;
    }

    // Each frame is a direction byte, a 16-bit address and an 8-bit count, followed by 2 * count
    // data bytes only for writes. The answer is the header followed by the data of every read
    // frame in order.
    if (function == kFeedback) {
        // Walk every frame before touching any register, so that a malformed
        // packet changes nothing.
        std::vector<Frame> frames;
        // Header plus two bytes per register read; write frames add nothing to the answer.
        size_t responseSize = kHeaderSize;
        size_t offset = kHeaderSize;
        while (offset < length) {
            // Fewer than four bytes left cannot hold a frame header.
            if (length - offset < 4) {
                return fail(deviceerror::kMalformedRequest, modbus::kIllegalDataValue, 0);
            }
            Frame frame;
            uint8_t direction = request[offset];
            frame.address = Get16(request + offset + 1);
            frame.count = request[offset + 3];
            // Direction 0 is a read and 1 is a write.
            if (direction > 1) {
                return fail(deviceerror::kInvalidDirection, modbus::kIllegalDataValue,
                            frame.address);
            }
            if (frame.count == 0) {
                return fail(deviceerror::kMalformedRequest, modbus::kIllegalDataValue,
                            frame.address);
            }
            if (frame.address + frame.count > kAddressSpace) {
                return fail(deviceerror::kAddressOutOfRange, modbus::kIllegalDataAddress,
                            frame.address);
            }
            frame.write = direction == 1;
            offset += 4;
            if (frame.write) {
                // A write frame's data must be present in full: count 3 needs 6 more bytes.
                if (length - offset < 2 * frame.count) {
                    return fail(deviceerror::kMalformedRequest, modbus::kIllegalDataValue,
                                frame.address);
                }
                frame.data = request + offset;
                offset += 2 * frame.count;
            } else {
                responseSize += 2 * frame.count;
            }
            frames.push_back(frame);
        }
        // The size check runs only after every frame parses. A packet with no frames (length
        // exactly 8) passes and gets a header-only answer.
        if (responseSize > static_cast<size_t>(link.maxPacket)) {
            return fail(deviceerror::kPacketTooLarge, modbus::kIllegalDataValue,
                        frames.empty() ? 0 : frames.front().address);
        }
        std::vector<uint8_t> response =
            Header(tid, static_cast<uint16_t>(responseSize - 6), unit, function);
        // Zero-fills after the header; each read writes its registers at its own offset.
        response.resize(responseSize);
        size_t at = kHeaderSize;
        // Frames run in packet order: a read sees the writes before it.
        for (const Frame& frame : frames) {
            if (frame.write) {
                // An error here returns an exception, but writes from earlier frames in the same
                // packet remain applied.
                if (auto error = space.Write(frame.address, frame.count, frame.data, link)) {
                    return failWith(*error);
                }
            } else {
                if (auto error = space.Read(frame.address, frame.count, link, &response[at])) {
                    return failWith(*error);
                }
                at += 2 * frame.count;
            }
        }
        outcome.bytes = std::move(response);
        outcome.reply = true;
        return outcome;
    }

    // Any other function code is reported as illegal and recorded against address 0.
    return fail(deviceerror::kIllegalFunction, modbus::kIllegalFunction, 0);
}

}  // namespace dqxsim
