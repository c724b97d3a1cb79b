// What the Modbus decoder needs from a device: register reads and writes
// that can fail with a device error, and the error records.
#pragma once

#include <cstdint>
#include <optional>

#include "DeviceProfile.h"

namespace dqxsim {

// The link a request arrived on: it decides the active-interface register's
// value and the largest packet the device accepts and sends.
struct LinkInfo {
    Medium medium = Medium::Ethernet;
    int maxPacket = 1040;
};

struct AccessError {
    uint16_t code = 0;     // device error code stored in the error record
    uint8_t modbus = 0;    // Modbus exception number, 1 to 15
    uint16_t address = 0;  // register that caused it
};

class RegisterSpace {
public:
    virtual ~RegisterSpace() = default;
    // count registers from address into out (2 * count big-endian bytes).
    virtual std::optional<AccessError> Read(uint32_t address, uint32_t count, const LinkInfo& link,
                                            uint8_t* out) = 0;
    virtual std::optional<AccessError> Write(uint32_t address, uint32_t count, const uint8_t* data,
                                             const LinkInfo& link) = 0;
    // Stores an error record for the failed request and returns its slot (0 to 15).
    virtual uint8_t RecordError(const AccessError& error, uint16_t transactionId) = 0;
};

}  // namespace dqxsim
