#include "StreamDevice.h"

#include <CLI/CLI.hpp>
#include <cmath>

#include "CliErrors.h"
#include "StreamTexts.h"
#include "TevorakM.h"

namespace dqxcli {

void StreamDevice::CheckArguments(const std::vector<std::string>& names, double rate) {
    if (names.empty()) throw CLI::ValidationError("--channels", "no channel given");
    if (!(rate > 0) || !std::isfinite(rate))
        throw CLI::ValidationError("--rate", "the scan rate must be a number above 0");
}

StreamDevice::StreamDevice(const DeviceOptions& options, const std::vector<std::string>& names,
                           bool raw) {
    Check(DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", raw ? 1 : 0),
          "choosing calibrated or raw values");
    handle_ = OpenDevice(options);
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
    const double requested = *rate;
    const int code = DQX_eStreamStart(handle_, scansPerRead, Channels(), scanList_.data(), rate);
    Check(code, "starting the stream",
          code == DQXE_SUCCESS ? "" : StartFailureHint(handle_, code, requested));
    return code;
}

}  // namespace dqxcli
