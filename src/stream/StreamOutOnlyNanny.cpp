/*
 * Implements a stream consumer with nothing to read back: Start writes 1 to the stream-enable
 * register and marks the stream running, and Stop writes 0 and clears that mark. The running flag
 * turns Stop into a no-op when the stream is not running, so the destructor and StopDevice can
 * call it freely. Every read or callback operation throws DQXE_STREAM_OPERATION_NOT_SUPPORTED as
 * an int, in the same way Start and Stop throw register error codes.
 */
#include "stream/StreamOutOnlyNanny.h"

#include "api/DecoratedAPI.h"
#include "devices/DQXDev.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"

namespace dqx {

namespace {
[[noreturn]] void NotSupported() {
    throw static_cast<int>(DQXE_STREAM_OPERATION_NOT_SUPPORTED);
}
}  // namespace

StreamOutOnlyNanny::~StreamOutOnlyNanny() {
    // Any code thrown while disabling is swallowed, so destruction never throws.
    try {
        Stop();
    } catch (...) {
    }
}

void StreamOutOnlyNanny::Start() {
    const int handle = device_->GetUserHandle();
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    logger->LogForDevice(DQX_TRACE, "Enabling device out-only stream", handle);
    const int result = regs::WriteRegisterUInt32(device_, reg::kStreamEnable, 1);
    if (result != DQXE_SUCCESS) {
        logger->LogForDevice(
            DQX_ERROR, "Error in Stream Out-Only during Start: " + std::to_string(result), handle);
        throw result;
    }
    // Set only after the enable write succeeds, so a failed Start leaves Stop as a no-op.
    running_.store(true);
}

void StreamOutOnlyNanny::Stop() {
    const int handle = device_->GetUserHandle();
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    if (!running_.load()) {
        logger->LogForDevice(
            DQX_TRACE, "Attempted stream out-only Stop, but stream is already stopped", handle);
        return;
    }
    logger->LogForDevice(DQX_TRACE, "Disabling device out-only stream", handle);
    const int result = regs::WriteRegisterUInt32(device_, reg::kStreamEnable, 0);
    // The device's not-running error counts as stopped and still clears running_; any other error
    // throws first, which leaves the stream marked running.
    if (result == reg::kStreamNotRunningDeviceError) {
        logger->LogForDevice(DQX_ERROR, "Ignoring STREAM_NOT_RUNNING error during stream stop",
                             handle);
    } else if (result != DQXE_SUCCESS) {
        logger->LogForDevice(
            DQX_ERROR, "Error in Stream Out-Only during Stop: " + std::to_string(result), handle);
        throw result;
    }
    running_.store(false);
}

int StreamOutOnlyNanny::GetCalibrationError() const {
    throw static_cast<int>(DQXE_UNKNOWN_ERROR);
}

void StreamOutOnlyNanny::ReadScans(double*, int*, int*) {
    NotSupported();
}

void StreamOutOnlyNanny::ReadNumScans(int, double*, int*, int*) {
    NotSupported();
}

int StreamOutOnlyNanny::ReadAvailableSamples(int, double*, int*, int*) {
    NotSupported();
}

void StreamOutOnlyNanny::SetCallback(DQX_StreamCallback, void*) {
    NotSupported();
}

// With no data coming back, the receive buffer is always reported as empty.
void StreamOutOnlyNanny::GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) {
    *bufferSize = 0;
    *bytesQueued = 0;
}

}  // namespace dqx
