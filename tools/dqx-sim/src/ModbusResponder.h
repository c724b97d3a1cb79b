// Decodes one Modbus TCP request (functions 3, 16 and the feedback function
// 76), runs it against a register space and encodes the answer or the
// exception response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RegisterSpace.h"

namespace dqxsim {

struct ModbusOutcome {
    bool reply = false;  // false: the request is dropped (note says why)
    bool exception = false;
    uint8_t function = 0;
    std::vector<uint8_t> bytes;
    std::string note;
};

class ModbusResponder {
public:
    static constexpr uint8_t kReadHolding = 3;
    static constexpr uint8_t kWriteMultiple = 16;
    static constexpr uint8_t kFeedback = 76;

    // The request must be one whole packet (its length field + 6 bytes).
    static ModbusOutcome Process(RegisterSpace& space, const uint8_t* request, size_t length,
                                 const LinkInfo& link);

    // True for a feedback packet holding one read of register 65000 alone.
    static bool IsDiscoveryRequest(const uint8_t* request, size_t length);
};

}  // namespace dqxsim
