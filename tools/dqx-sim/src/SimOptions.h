// The simulator's configuration, from command-line flags or a JSON profile.
#pragma once

#include <string>
#include <vector>

#include "DeviceProfile.h"
#include "SimLog.h"

namespace dqxsim {

struct SimConfig {
    std::vector<DeviceProfile> devices;
    double lifetimeSeconds = 0;  // 0: until a signal or the control channel stops it
    int controlPort = -1;        // on 127.0.0.1; -1: no control channel, 0: the system chooses
    LogLevel logLevel = LogLevel::Info;
    std::string constantsPath;  // checked against the built-in registers at start
};

class SimOptions {
public:
    enum class Result { Run, Help, Version, Error };

    static Result Parse(int argc, const char* const* argv, SimConfig& config, std::string& error);
    static bool LoadProfileFile(const std::string& path, SimConfig& config, std::string& error);
    // Replaces config's devices by the profile's and takes its global settings.
    static bool LoadProfileText(const std::string& text, SimConfig& config, std::string& error);
    static std::string Usage();
    static std::string Version();
};

}  // namespace dqxsim
