/*
 * Keeps 16-bit registers in a map and answers requests in Modbus TCP framing, with the function
 * code at byte 7. Respond copies the request's eight header bytes into the reply, builds the
 * function's data from memory_ or stores the request's data into it, then sets the length in bytes
 * 4 and 5. The setters and Respond share memory_ under mutex_, so a test can change registers
 * while a connection thread asks; Fails and AppendRegisters take no lock and are only called from
 * inside Respond.
 */
#ifndef DQX_TESTS_SUPPORT_FAKEDEVICE_H
#define DQX_TESTS_SUPPORT_FAKEDEVICE_H

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace dqx::test {

// Register memory that answers feedback (76), read (3) and write (16) requests
// the way a device does: writes are stored, reads return what was stored
// (zero where nothing was). For unit tests that need a device behind a
// scripted connection; the real simulator is tools/dqx-sim.
class FakeDevice {
public:
    void Set16(int address, uint16_t value) {
        std::lock_guard<std::mutex> lock(mutex_);
        memory_[address] = value;
    }
    // High word first: 0x12345678 puts 0x1234 at address and 0x5678 at address + 1.
    void Set32(int address, uint32_t value) {
        Set16(address, static_cast<uint16_t>(value >> 16));
        Set16(address + 1, static_cast<uint16_t>(value));
    }
    // Stores the float's bit pattern, copied through memcpy, as a 32-bit value.
    void SetFloat(int address, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        Set32(address, bits);
    }
    // Two characters per register, the first in the high byte, zeros past the text's end: "ABC"
    // over two registers gives 0x4142 and 0x4300.
    void SetText(int address, const char* text, int registers) {
        for (int i = 0; i < registers; ++i) {
            uint8_t hi = 0, lo = 0;
            size_t n = std::strlen(text);
            if (static_cast<size_t>(2 * i) < n) hi = static_cast<uint8_t>(text[2 * i]);
            if (static_cast<size_t>(2 * i + 1) < n) lo = static_cast<uint8_t>(text[2 * i + 1]);
            Set16(address + i, static_cast<uint16_t>((hi << 8) | lo));
        }
    }
    uint16_t Get16(int address) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = memory_.find(address);
        return it == memory_.end() ? 0 : it->second;
    }
    // Addresses whose reads fail with a Modbus exception 2.
    void FailReadsOf(int address) {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_[address] = true;
    }

    std::vector<uint8_t> Respond(const std::vector<uint8_t>& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests;
        std::vector<uint8_t> reply(request.begin(), request.begin() + 8);
        const uint8_t function = request[7];
        std::vector<uint8_t> data;
        if (function == 76) {
            // Each block is a flag byte, a two-byte address and a register count; flag 1 writes
            // that many registers from the data that follows, any other flag reads them, and reads
            // from all blocks are appended in order. One failing read turns the whole reply into
            // an exception.
            for (size_t pos = 8; pos + 4 <= request.size();) {
                const int address = (request[pos + 1] << 8) | request[pos + 2];
                const int registers = request[pos + 3];
                if (request[pos] == 1) {
                    for (int r = 0; r < registers; ++r)
                        memory_[address + r] = static_cast<uint16_t>(
                            (request[pos + 4 + 2 * r] << 8) | request[pos + 5 + 2 * r]);
                    pos += 4 + static_cast<size_t>(2 * registers);
                } else {
                    if (Fails(address, registers)) return Exception(reply, 0x02);
                    AppendRegisters(data, address, registers);
                    pos += 4;
                }
            }
        } else if (function == 3) {
            const int address = (request[8] << 8) | request[9];
            const int registers = (request[10] << 8) | request[11];
            if (Fails(address, registers)) return Exception(reply, 0x02);
            // Byte count first: reading 2 registers puts 4 here, then the 4 data bytes.
            data.push_back(static_cast<uint8_t>(2 * registers));
            AppendRegisters(data, address, registers);
        } else if (function == 16) {
            const int address = (request[8] << 8) | request[9];
            const int registers = (request[10] << 8) | request[11];
            // Register data starts at byte 13, after the byte count in byte 12; the reply echoes
            // address and count from bytes 8 to 11.
            for (int r = 0; r < registers; ++r)
                memory_[address + r] =
                    static_cast<uint16_t>((request[13 + 2 * r] << 8) | request[14 + 2 * r]);
            data.assign(request.begin() + 8, request.begin() + 12);
        } else {
            return Exception(reply, 0x01);
        }
        reply.insert(reply.end(), data.begin(), data.end());
        // The length counts the unit and function bytes plus the data: 5 data bytes give 7.
        reply[4] = static_cast<uint8_t>((data.size() + 2) >> 8);
        reply[5] = static_cast<uint8_t>(data.size() + 2);
        return reply;
    }

    // Counted under the lock for every request Respond handles, exceptions included.
    int requests = 0;

private:
    bool Fails(int address, int registers) {
        for (int r = 0; r < registers; ++r)
            if (failing_.count(address + r)) return true;
        return false;
    }
    void AppendRegisters(std::vector<uint8_t>& data, int address, int registers) {
        for (int r = 0; r < registers; ++r) {
            auto it = memory_.find(address + r);
            uint16_t v = it == memory_.end() ? 0 : it->second;
            data.push_back(static_cast<uint8_t>(v >> 8));
            data.push_back(static_cast<uint8_t>(v));
        }
    }
    // Length 3 covers unit, function and code; the function's high bit marks the exception.
    static std::vector<uint8_t> Exception(std::vector<uint8_t> reply, uint8_t code) {
        reply[4] = 0;
        reply[5] = 3;
        reply[7] |= 0x80;
        reply.push_back(code);
        return reply;
    }

    std::mutex mutex_;
    std::map<int, uint16_t> memory_;
    std::map<int, bool> failing_;
};

}  // namespace dqx::test

#endif
