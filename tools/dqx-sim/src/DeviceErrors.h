// Error codes the simulated device stores in its error records, and the
// Modbus exception numbers it reports them with.
#pragma once

#include <cstdint>

namespace dqxsim {

namespace modbus {
constexpr uint8_t kIllegalFunction = 1;
constexpr uint8_t kIllegalDataAddress = 2;
constexpr uint8_t kIllegalDataValue = 3;
constexpr uint8_t kDeviceFailure = 4;
}  // namespace modbus

namespace deviceerror {
constexpr uint16_t kMalformedRequest = 2301;     // frame or length inconsistent
constexpr uint16_t kInvalidDirection = 2302;     // feedback frame direction above 1
constexpr uint16_t kAddressOutOfRange = 2303;    // address + count beyond 65535
constexpr uint16_t kPacketTooLarge = 2304;       // request or response above the link maximum
constexpr uint16_t kReadOnlyRegister = 2305;     // write to an identity or error register
constexpr uint16_t kIllegalFunction = 2306;      // function other than 3, 16, 76
constexpr uint16_t kFlashReadFailed = 2360;      // calibration flash read switched to fail
constexpr uint16_t kStreamNotRunning = 2620;     // stream disable while no stream runs
constexpr uint16_t kStreamConfigInvalid = 2622;  // stream enable with an unusable configuration
constexpr uint16_t kStreamOutBufferFull = 2631;  // more stream-out values than the buffer holds
constexpr uint16_t kInjectedFault = 2999;        // default code of the "exception" fault
}  // namespace deviceerror

}  // namespace dqxsim
