/*
 * Builds the simulator's SimConfig from command-line flags or from a JSON profile. Parse reads the
 * flags in order: device flags update one base DeviceProfile, which is copied once per device with
 * serials and fixed ports counted up, unless --profile loads the devices from JSON instead. Both
 * paths check each device setting through ApplyDeviceSetting and each fault by applying it to a
 * scratch FaultPlan, so a bad setting is reported while parsing. The --fault, --lifetime,
 * --control-port and log flags are applied after the devices exist and override the profile.
 */
#include "SimOptions.h"

#include <json/json.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "FaultPlan.h"

namespace dqxsim {

namespace {

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" parses as 8. Trailing
// text, overflow and out-of-range numbers fail and leave value untouched.
bool ParseInt(const std::string& text, long long minimum, long long maximum, long long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long number = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    if (number < minimum || number > maximum) return false;
    value = number;
    return true;
}

bool ParseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double number = std::strtod(text.c_str(), &end);
    // Trailing text, range errors, infinity and NaN are all rejected, so callers only see finite
    // numbers.
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(number)) return false;
    value = number;
    return true;
}

bool ParseCalibration(const std::string& text, CalibrationMode& mode) {
    if (text == "nominal") {
        mode = CalibrationMode::Nominal;
    } else if (text == "invalid") {
        mode = CalibrationMode::Invalid;
    } else if (text == "unreadable") {
        mode = CalibrationMode::Unreadable;
    } else {
        return false;
    }
    return true;
}

// A fault is checked by applying it to a throwaway plan. Only the text is kept, and it is applied
// again when the device is built.
bool CheckFault(const std::string& faultText, std::string& error) {
    FaultPlan trial;
    return trial.Apply(faultText, error);
}

// Applies one device setting given as text (from a flag or a profile).
bool ApplyDeviceSetting(DeviceProfile& device, const std::string& key, const std::string& value,
                        std::string& error) {
    long long number = 0;
    // Ports take -1 to 65535. On failure the lambda sets error and leaves the field unchanged.
    auto port = [&](int& field) {
        if (!ParseInt(value, -1, 65535, number)) {
            error = key + ": '" + value + "' is not a port (0 to 65535, -1 for off)";
            return false;
        }
        field = static_cast<int>(number);
        return true;
    };
    auto packet = [&](int& field) {
        // Packet sizes take 16 to 65535; the low bound keeps the samples-per-packet arithmetic in
        // SimDevice from going below zero.
        if (!ParseInt(value, 16, 65535, number)) {
            error = key + ": '" + value + "' is not a packet size (16 to 65535)";
            return false;
        }
        field = static_cast<int>(number);
        return true;
    };
    if (key == "type") {
        if (!DeviceProfile::ParseDeviceType(value, device.type)) {
            error = "type: '" + value + "' is not a device type";
            return false;
        }
    } else if (key == "serial") {
        if (!ParseInt(value, 0, 0xFFFFFFFFll, number)) {
            error = "serial: '" + value + "' is not a 32-bit number";
            return false;
        }
        device.serial = static_cast<uint32_t>(number);
    } else if (key == "name") {
        // This 49-character limit matches the cut SimDevice applies when it stores the name.
        if (value.size() > 49) {
            error = "name: at most 49 characters";
            return false;
        }
        device.name = value;
    } else if (key == "firmware") {
        double firmware = 0;
        if (!ParseDouble(value, firmware)) {
            error = "firmware: '" + value + "' is not a number";
            return false;
        }
        device.firmware = static_cast<float>(firmware);
    } else if (key == "interface") {
        if (!DeviceProfile::ParseMedium(value, device.interface)) {
            error = "interface: '" + value + "' is not usb, ethernet or wifi";
            return false;
        }
    } else if (key == "option_bits") {
        if (!ParseInt(value, 0, 0xFFFFFFFFll, number)) {
            error = "option_bits: '" + value + "' is not a 32-bit number";
            return false;
        }
        device.optionBits = static_cast<uint32_t>(number);
    } else if (key == "address") {
        device.address = value;
    } else if (key == "udp_broadcast_address") {
        device.udpBroadcastAddress = value;
    } else if (key == "port") {
        // The port and packet keys return the lambda's result directly, so they skip the shared
        // return true at the end.
        return port(device.port);
    } else if (key == "stream_port") {
        return port(device.streamPort);
    } else if (key == "udp_ethernet_port") {
        return port(device.udpEthernetPort);
    } else if (key == "udp_wifi_port") {
        return port(device.udpWifiPort);
    } else if (key == "max_packet_usb") {
        return packet(device.maxPacketUsb);
    } else if (key == "max_packet_ethernet") {
        return packet(device.maxPacketEthernet);
    } else if (key == "max_packet_wifi") {
        return packet(device.maxPacketWifi);
    } else if (key == "calibration") {
        if (!ParseCalibration(value, device.calibration)) {
            error = "calibration: '" + value + "' is not nominal, invalid or unreadable";
            return false;
        }
    } else if (key == "fault") {
        if (!CheckFault(value, error)) return false;
        // Each fault key appends one more fault, so repeats accumulate rather than replace.
        device.faults.push_back(value);
    } else {
        error = "unknown device setting '" + key + "'";
        return false;
    }
    return true;
}

// Converts a JSON scalar into the text a flag would carry: booleans become 1 or 0, integers keep
// every digit, and doubles use nine significant digits, so 1.02 stays 1.02. Anything else gives an
// empty text, which every numeric parser rejects.
std::string JsonScalarText(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "1" : "0";
    if (value.isIntegral()) {
        return value.isUInt64() ? std::to_string(value.asUInt64())
                                : std::to_string(value.asInt64());
    }
    if (value.isDouble()) {
        std::ostringstream text;
        text.precision(9);
        text << value.asDouble();
        return text.str();
    }
    return "";
}

// Each key is an address in any base ParseInt accepts. Each value is one word or an array of words
// written from that address on, and an empty array stores nothing.
bool LoadRegisters(const Json::Value& registers, DeviceProfile& device, std::string& error) {
    if (!registers.isObject()) {
        error = "registers: expected an object of \"address\": value or [values]";
        return false;
    }
    for (const std::string& key : registers.getMemberNames()) {
        long long address = 0;
        if (!ParseInt(key, 0, 65535, address)) {
            error = "registers: '" + key + "' is not a register address";
            return false;
        }
        const Json::Value& entry = registers[key];
        std::vector<uint16_t> values;
        auto add = [&](const Json::Value& item) {
            if (!item.isIntegral() || item.asInt64() < 0 || item.asInt64() > 0xFFFF) {
                error = "registers: values at " + key + " must be 0 to 65535";
                return false;
            }
            values.push_back(static_cast<uint16_t>(item.asInt64()));
            return true;
        };
        if (entry.isArray()) {
            for (const Json::Value& item : entry) {
                if (!add(item)) return false;
            }
        } else if (!add(entry)) {
            return false;
        }
        // A start of 65535 with two values reaches 65536 and is refused; a start of 65534 with two
        // values ends at 65535 and passes.
        if (address + static_cast<long long>(values.size()) > 65536) {
            error = "registers: values at " + key + " run past 65535";
            return false;
        }
        device.registers[static_cast<uint32_t>(address)] = values;
    }
    return true;
}

bool LoadDevice(const Json::Value& object, size_t index, DeviceProfile& device,
                std::string& error) {
    if (!object.isObject()) {
        error = "devices[" + std::to_string(index) + "]: expected an object";
        return false;
    }
    // The default serial counts up from 470010000 by device index. It is set before the keys are
    // read, so a serial key overrides it.
    device.serial = 470010000u + static_cast<uint32_t>(index);
    for (const std::string& key : object.getMemberNames()) {
        const Json::Value& value = object[key];
        std::string where = "devices[" + std::to_string(index) + "].";
        if (key == "faults") {
            if (!value.isArray()) {
                error = where + "faults: expected an array of texts";
                return false;
            }
            for (const Json::Value& faultText : value) {
                if (!faultText.isString() || !CheckFault(faultText.asString(), error)) {
                    // For a text that is not a valid fault, CheckFault has set error. An empty
                    // error here means the item was not a string.
                    error = where + "faults: " + (error.empty() ? "expected texts" : error);
                    return false;
                }
                device.faults.push_back(faultText.asString());
            }
        } else if (key == "registers") {
            if (!LoadRegisters(value, device, error)) {
                error = where + error;
                return false;
            }
        } else {
            // Only scalars are accepted; JsonScalarText turns them into the same text a flag would
            // give.
            if (!value.isString() && !value.isNumeric() && !value.isBool()) {
                error = where + key + ": expected a text or a number";
                return false;
            }
            if (!ApplyDeviceSetting(device, key, JsonScalarText(value), error)) {
                error = where + error;
                return false;
            }
        }
    }
    return true;
}

bool ParseLogLevel(const std::string& text, LogLevel& level) {
    if (text == "quiet") {
        level = LogLevel::Quiet;
    } else if (text == "info") {
        level = LogLevel::Info;
    } else if (text == "debug") {
        level = LogLevel::Debug;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool SimOptions::LoadProfileText(const std::string& text, SimConfig& config, std::string& error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string parseErrors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &parseErrors)) {
        error = "profile is not valid JSON: " + parseErrors;
        return false;
    }
    if (!root.isObject()) {
        error = "profile: expected a JSON object";
        return false;
    }
    // Devices are collected apart and stored only once the whole profile is valid, so a failing
    // profile leaves config.devices as it was. Other keys may already have been written.
    std::vector<DeviceProfile> devices;
    for (const std::string& key : root.getMemberNames()) {
        const Json::Value& value = root[key];
        if (key == "devices") {
            // An empty array is refused here, and a missing key is caught after the loop.
            if (!value.isArray() || value.empty()) {
                error = "profile: \"devices\" must be a non-empty array";
                return false;
            }
            for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
                DeviceProfile device;
                if (!LoadDevice(value[i], i, device, error)) return false;
                devices.push_back(device);
            }
        } else if (key == "lifetime") {
            if (!value.isNumeric() || value.asDouble() < 0) {
                error = "profile: \"lifetime\" must be a number of seconds";
                return false;
            }
            config.lifetimeSeconds = value.asDouble();
        } else if (key == "control_port") {
            if (!value.isIntegral() || value.asInt64() < -1 || value.asInt64() > 65535) {
                error = "profile: \"control_port\" must be -1 to 65535";
                return false;
            }
            config.controlPort = static_cast<int>(value.asInt64());
        } else if (key == "log") {
            if (!value.isString() || !ParseLogLevel(value.asString(), config.logLevel)) {
                error = "profile: \"log\" must be \"quiet\", \"info\" or \"debug\"";
                return false;
            }
        } else {
            error = "profile: unknown key \"" + key + "\"";
            return false;
        }
    }
    if (devices.empty()) {
        error = "profile: no \"devices\"";
        return false;
    }
    config.devices = devices;
    return true;
}

bool SimOptions::LoadProfileFile(const std::string& path, SimConfig& config, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read profile '" + path + "'";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    return LoadProfileText(text.str(), config, error);
}

SimOptions::Result SimOptions::Parse(int argc, const char* const* argv, SimConfig& config,
                                     std::string& error) {
    // These names are compared after dashes become underscores, so --stream-port matches
    // stream_port.
    static const std::set<std::string> kDeviceFlags = {"type",
                                                       "serial",
                                                       "name",
                                                       "firmware",
                                                       "interface",
                                                       "option_bits",
                                                       "address",
                                                       "udp_broadcast_address",
                                                       "port",
                                                       "stream_port",
                                                       "udp_ethernet_port",
                                                       "udp_wifi_port",
                                                       "max_packet_usb",
                                                       "max_packet_ethernet",
                                                       "max_packet_wifi",
                                                       "calibration"};
    // The base starts from DeviceProfile's defaults, and each device flag changes it. A repeated
    // flag overwrites its earlier value, except that faults accumulate.
    DeviceProfile base;
    bool deviceFlagSeen = false;
    std::string profilePath;
    std::vector<std::string> faults;
    long long deviceCount = 1;
    bool lifetimeSet = false, controlSet = false, logSet = false;
    double lifetime = 0;
    int controlPort = -1;
    LogLevel level = LogLevel::Info;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Help and version return as soon as they are seen, before later arguments are checked.
        if (arg == "--help" || arg == "-h") return Result::Help;
        if (arg == "--version") return Result::Version;
        if (arg == "--verbose" || arg == "-v") {
            level = LogLevel::Debug;
            logSet = true;
            continue;
        }
        if (arg == "--quiet" || arg == "-q") {
            level = LogLevel::Quiet;
            logSet = true;
            continue;
        }
        // Every other argument must begin with "--". Short forms other than -h, -v and -q are
        // refused.
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument '" + arg + "'";
            return Result::Error;
        }
        std::string name = arg.substr(2);
        std::string value;
        // Both --name=value and --name value work. The separate form takes the next argument even
        // when it begins with "--", so "--name --port" sets the name to "--port".
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            error = "option '" + arg + "' needs a value";
            return Result::Error;
        }
        // Only the name is rewritten; the value keeps its dashes, which a negative port such as -1
        // needs.
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        long long number = 0;
        if (name == "profile") {
            profilePath = value;
        } else if (name == "constants") {
            config.constantsPath = value;
        } else if (name == "lifetime") {
            if (!ParseDouble(value, lifetime) || lifetime < 0) {
                error = "--lifetime: '" + value + "' is not a number of seconds";
                return Result::Error;
            }
            lifetimeSet = true;
        } else if (name == "control_port") {
            if (!ParseInt(value, -1, 65535, number)) {
                error = "--control-port: '" + value + "' is not a port";
                return Result::Error;
            }
            controlPort = static_cast<int>(number);
            controlSet = true;
        } else if (name == "devices") {
            if (!ParseInt(value, 1, 256, number)) {
                error = "--devices: 1 to 256";
                return Result::Error;
            }
            deviceCount = number;
            deviceFlagSeen = true;
        } else if (name == "fault") {
            if (!CheckFault(value, error)) {
                error = "--fault: " + error;
                return Result::Error;
            }
            faults.push_back(value);
        } else if (kDeviceFlags.count(name) != 0) {
            if (!ApplyDeviceSetting(base, name, value, error)) {
                error = "--" + error;
                return Result::Error;
            }
            deviceFlagSeen = true;
        } else {
            error = "unknown option '" + arg + "'";
            return Result::Error;
        }
    }

    if (!profilePath.empty()) {
        // Any device flag, --devices included, conflicts with a profile.
        if (deviceFlagSeen) {
            error = "device options cannot be combined with --profile";
            return Result::Error;
        }
        if (!LoadProfileFile(profilePath, config, error)) return Result::Error;
    } else {
        config.devices.clear();
        for (long long i = 0; i < deviceCount; ++i) {
            DeviceProfile device = base;
            const int offset = static_cast<int>(i);
            // Device i gets the base serial plus i, wrapping as unsigned 32-bit arithmetic.
            device.serial = base.serial + static_cast<uint32_t>(i);
            // Device 0 keeps the base name, and the others get name-i, such as lab, lab-1, lab-2.
            // An empty base name stays empty for every device.
            if (i > 0) device.name = base.name.empty() ? "" : base.name + "-" + std::to_string(i);
            // Only ports above 0 move up by the device index, so 0 and negative values are left
            // alone. Port 502 with three devices gives 502, 503 and 504.
            auto shift = [offset](int& port) {
                if (port > 0) port += offset;
            };
            shift(device.port);
            shift(device.streamPort);
            shift(device.udpEthernetPort);
            shift(device.udpWifiPort);
            // A UDP port still at -2 gets a port of its own only from the second device on, and
            // only when the interface matches: the second Ethernet device gets 52363, and device 0
            // keeps -2.
            if (device.udpEthernetPort == -2 && device.interface == Medium::Ethernet &&
                offset > 0) {
                device.udpEthernetPort = 52362 + offset;
            }
            if (device.udpWifiPort == -2 && device.interface == Medium::Wifi && offset > 0) {
                device.udpWifiPort = 502 + offset;
            }
            config.devices.push_back(device);
        }
    }
    // Global faults go after each device's own faults and reach profile devices too.
    for (DeviceProfile& device : config.devices) {
        device.faults.insert(device.faults.end(), faults.begin(), faults.end());
    }
    // These assignments come after the profile is loaded, so the flags override the profile's
    // lifetime, control port and log level.
    if (lifetimeSet) config.lifetimeSeconds = lifetime;
    if (controlSet) config.controlPort = controlPort;
    if (logSet) config.logLevel = level;
    return Result::Run;
}

std::string SimOptions::Version() {
    // String-literal concatenation needs DQX_SIM_VERSION to expand to a string literal.
    return "dqx-sim " DQX_SIM_VERSION;
}

// The fault section is taken from FaultPlan::Help, so it follows whatever faults that class
// describes.
std::string SimOptions::Usage() {
    return "Usage: dqx-sim [options]\n"
           "\n"
           "Simulated data-acquisition devices on the network: Modbus TCP (functions 3, 16\n"
           "and 76), UDP discovery and requests, pushed and command-response streams.\n"
           "\n"
           "Device (one device unless --devices; not with --profile):\n"
           "  --type T               K2, K5, KSERIES, GAUGE, PXR, ORBILUX_BRIDGE or a number\n"
           "                         (default K5)\n"
           "  --serial N             serial number (default 470010000)\n"
           "  --name TEXT            device name, at most 49 characters\n"
           "                         (default dqx-sim-<serial>)\n"
           "  --firmware X           firmware version (default 1.02)\n"
           "  --interface I          ethernet, wifi or usb: the active interface the device\n"
           "                         reports over TCP (default ethernet)\n"
           "  --option-bits N        register 60010 (bit 0: high-resolution converter)\n"
           "  --address A            IPv4 address to serve on (default 127.0.0.1)\n"
           "  --port P               Modbus TCP port (default 502; 0: the system chooses;\n"
           "                         -1: off)\n"
           "  --stream-port P        stream port (default 702)\n"
           "  --udp-ethernet-port P  UDP port answered as Ethernet (default 52362 for an\n"
           "                         Ethernet device, else off)\n"
           "  --udp-wifi-port P      UDP port answered as WiFi (default 502 for a WiFi\n"
           "                         device, else off)\n"
           "  --udp-broadcast-address A\n"
           "                         also answer UDP requests sent to this broadcast\n"
           "                         address (for discovery inside a network namespace)\n"
           "  --max-packet-usb N, --max-packet-ethernet N, --max-packet-wifi N\n"
           "                         maximum packet sizes (default 64, 1040, 500)\n"
           "  --calibration MODE     nominal, invalid or unreadable (default nominal)\n"
           "  --devices N            serve N devices: serials count up from --serial,\n"
           "                         fixed ports count up by one per device\n"
           "\n"
           "General:\n"
           "  --profile FILE         JSON profile describing the devices (see README.md)\n"
           "  --constants FILE       the library's constants file: refuse to start unless\n"
           "                         it places every built-in register where it is served\n"
           "  --fault FAULT          a fault for every device, e.g. --fault \"delay 50\";\n"
           "                         may be repeated\n"
           "  --control-port P       text control channel on 127.0.0.1 (0: the system\n"
           "                         chooses; default: none)\n"
           "  --lifetime SECONDS     exit after this long (default: run until SIGINT/SIGTERM)\n"
           "  --verbose, --quiet     more or less output on standard error\n"
           "  --help, --version\n"
           "\n"
           "Faults:\n" +
           FaultPlan::Help() +
           "\n"
           "Start-up lines on standard output name every endpoint with its actual port,\n"
           "then \"dqx-sim: ready\". Counters are printed when the simulator exits.\n";
}

}  // namespace dqxsim
