// A device opened for a stream command (stream, scope): values calibrated or
// raw as asked, the channels resolved to the scan list, and, however the
// command ends, the stream stopped and the device closed.
#pragma once

#include <string>
#include <vector>

#include "DeviceCommands.h"

namespace CLI {
class App;
}

namespace dqxcli {

// Adds what every stream command takes: DEVICE with --type, --link and
// --constants, --channels, --rate, --raw and --stream-port.
void AddStreamOptions(CLI::App& command, DeviceOptions& device, std::vector<std::string>& channels,
                      double& rate, bool& raw);

class StreamDevice {
public:
    // Refuses an empty channel list, or a rate that is no number above 0
    // (CLI::ValidationError), before anything is opened.
    static void CheckArguments(const std::vector<std::string>& names, double rate);

    // Opens the device and resolves names; raises LibraryError or
    // std::invalid_argument as OpenDevice and ResolveRegister do.
    StreamDevice(const DeviceOptions& options, const std::vector<std::string>& names, bool raw);
    ~StreamDevice();
    StreamDevice(const StreamDevice&) = delete;
    StreamDevice& operator=(const StreamDevice&) = delete;

    int Handle() const { return handle_; }
    const std::vector<int>& ScanList() const { return scanList_; }
    int Channels() const { return static_cast<int>(scanList_.size()); }

    // Starts the stream, *rate the requested rate in and the resolved one
    // out. Raises LibraryError with what the tool can tell about a failure;
    // returns the start's code otherwise (0, or a warning such as 203).
    int Start(int scansPerRead, double* rate);

private:
    int handle_;
    std::vector<int> scanList_;
};

}  // namespace dqxcli
