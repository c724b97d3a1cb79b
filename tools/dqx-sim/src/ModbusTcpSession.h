// Serves one Modbus TCP connection: splits the byte stream into requests by
// their length field, answers each with one write, and applies the faults
// of the device's plan.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "SimDevice.h"
#include "UniqueFd.h"

namespace dqxsim {

class ModbusTcpSession {
public:
    // Longest request accepted; a length field beyond it means the stream is garbage.
    static constexpr size_t kMaxRequest = 4096;

    ModbusTcpSession(SimDevice& device, UniqueFd connection, std::string peer,
                     const std::atomic<bool>& stop);
    void Run();

private:
    // False when the connection is to be closed.
    bool Answer(const uint8_t* request, size_t length);

    SimDevice& device_;
    UniqueFd connection_;
    std::string peer_;
    const std::atomic<bool>& stop_;
    std::string label_;
};

}  // namespace dqxsim
