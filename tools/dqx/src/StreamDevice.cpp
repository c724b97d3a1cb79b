/*
 * Opens a device for streaming, resolves channel names to register addresses and starts the
 * stream. The device's lifetime is tied to the object, so the stream is stopped and the handle
 * closed when the object goes out of scope. AddStreamOptions registers the command-line options
 * these steps read.
 */
#include "StreamDevice.h"

#include <CLI/CLI.hpp>
#include <cmath>

#include "CliErrors.h"
#include "StreamTexts.h"
#include "TevorakM.h"

namespace dqxcli {

void AddStreamOptions(CLI::App& command, DeviceOptions& device, std::vector<std::string>& channels,
                      double& rate, bool& raw) {
    AddDeviceOptions(command, device);
    command.add_option("--channels", channels, "channels by name or address: AIN0,AIN1")
        ->required();
    command
        .add_option("--rate", rate,
                    "scans per second; the device may resolve it to a rate its clock can "
                    "divide out (a warning names both)")
        ->capture_default_str();
    command.add_flag("--raw", raw, "the converters' raw codes instead of volts");
    command
        .add_option("--stream-port", device.streamPort,
                    "the device's stream port when it is not the usual one")
        ->check(CLI::Range(1, 65535));
}

void StreamDevice::CheckArguments(const std::vector<std::string>& names, double rate) {
    if (names.empty()) throw CLI::ValidationError("--channels", "no channel given");
    // !(rate > 0) also refuses NaN.
    if (!(rate > 0) || !std::isfinite(rate))
        throw CLI::ValidationError("--rate", "the scan rate must be a number above 0");
}

StreamDevice::StreamDevice(const DeviceOptions& options, const std::vector<std::string>& names,
                           bool raw) {
    // The choice between raw and calibrated values is a library setting, written before the device
    // is opened.
    Check(DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", raw ? 1 : 0),
          "choosing calibrated or raw values");
    handle_ = OpenDevice(options);
    // A throw from a constructor skips the destructor, so the handle opened above is closed here
    // before rethrowing.
    try {
        for (const std::string& name : names) scanList_.push_back(ResolveRegister(name).address);
    } catch (...) {
        DQX_Close(handle_);
        throw;
    }
}

StreamDevice::~StreamDevice() {
    DQX_eStreamStop(handle_);
    DQX_Close(handle_);
}

int StreamDevice::Start(int scansPerRead, double* rate) {
    // The requested rate is kept because the call overwrites *rate; the hint is built only for a
    // failed start.
    const double requested = *rate;
    const int code = DQX_eStreamStart(handle_, scansPerRead, Channels(), scanList_.data(), rate);
    Check(code, "starting the stream",
          code == DQXE_SUCCESS ? "" : StartFailureHint(handle_, code, requested));
    return code;
}

}  // namespace dqxcli
