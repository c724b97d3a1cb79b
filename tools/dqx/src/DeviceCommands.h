// The commands that open one device: info, read, write; and what they share
// with the stream command (opening, register tokens).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace dqxcli {

struct DeviceOptions {
    std::string identifier;  // "ANY", an IP address[:port], a serial, a name or DQX_DEMO_MODE
    std::string type = "ANY";
    std::string link = "ANY";
    int streamPort = 0;  // 0: the library's setting
    std::string constants;
    bool json = false;
};

// Adds DEVICE, --type, --link and --constants to a command.
void AddDeviceOptions(CLI::App& command, DeviceOptions& options);
// Opens the device; raises LibraryError.
int OpenDevice(const DeviceOptions& options);

// A register named on the command line: a name from the constants file, or
// an address with an optional type ("1000", "1000:FLOAT32").
struct Register {
    std::string label;
    int address = -1;
    int type = -1;
};
// Raises LibraryError for a name or type the constants do not know, and
// std::invalid_argument for a token that is neither.
Register ResolveRegister(const std::string& token);
const char* TypeName(int type);

void AddInfoCommand(CLI::App& app);
void AddReadCommand(CLI::App& app);
void AddWriteCommand(CLI::App& app);

// What a command's callback sets for main to return.
int& CommandResult();

}  // namespace dqxcli
