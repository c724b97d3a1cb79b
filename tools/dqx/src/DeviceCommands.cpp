#include "DeviceCommands.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "CliErrors.h"
#include "Constants.h"
#include "Json.h"
#include "Names.h"
#include "TevorakM.h"

namespace dqxcli {

namespace {
const struct {
    const char* name;
    int code;
} kTypes[] = {{"UINT16", DQX_UINT16},   {"UINT32", DQX_UINT32}, {"INT32", DQX_INT32},
              {"FLOAT32", DQX_FLOAT32}, {"STRING", DQX_STRING}, {"BYTE", DQX_BYTE}};

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string FormatValue(double value, int type) {
    char text[64];
    if (type == DQX_FLOAT32)
        std::snprintf(text, sizeof(text), "%.9g", value);
    else
        std::snprintf(text, sizeof(text), "%.0f", value);
    return text;
}

// Closes the device however the command ends.
struct OpenDeviceScope {
    int handle;
    explicit OpenDeviceScope(const DeviceOptions& options) : handle(OpenDevice(options)) {}
    ~OpenDeviceScope() { DQX_Close(handle); }
};
}  // namespace

int& CommandResult() {
    static int result = kExitOk;
    return result;
}

const char* TypeName(int type) {
    for (const auto& t : kTypes)
        if (t.code == type) return t.name;
    return "?";
}

void AddDeviceOptions(CLI::App& command, DeviceOptions& options) {
    command
        .add_option("DEVICE", options.identifier,
                    "ANY, an IP address (with :port), a serial number, a device name, or "
                    "DQX_DEMO_MODE")
        ->required();
    command
        .add_option("--type", options.type, "device type: ANY, K2, K5, KSERIES, GAUGE, PXR, ...")
        ->capture_default_str();
    command.add_option("--link", options.link, "link: ANY, USB, TCP, ETHERNET, WIFI, UDP, ...")
        ->capture_default_str();
    command.add_option("--constants", options.constants,
                       "the constants file register names come from (default: the installed one)");
}

int OpenDevice(const DeviceOptions& options) {
    EnsureConstants(options.constants);
    if (options.streamPort > 0)
        Check(DQX_WriteLibraryConfigS(DQX_STREAM_PORT, options.streamPort),
              "setting the stream port");
    // An address with a port can only mean a TCP link.
    std::string link = options.link;
    if ((link == "ANY" || link == "any") && options.identifier.find(':') != std::string::npos)
        link = "TCP";
    int handle = 0;
    Check(DQX_OpenS(options.type.c_str(), link.c_str(), options.identifier.c_str(), &handle),
          "opening " + options.identifier);
    return handle;
}

Register ResolveRegister(const std::string& token) {
    Register reg;
    reg.label = token;
    const size_t colon = token.find(':');
    const std::string head = token.substr(0, colon);
    if (AllDigits(head)) {
        reg.address = std::atoi(head.c_str());
        if (colon != std::string::npos) {
            const std::string typeText = token.substr(colon + 1);
            for (const auto& t : kTypes)
                if (typeText == t.name) reg.type = t.code;
            if (reg.type < 0) throw std::invalid_argument("unknown type '" + typeText + "'");
        } else {
            Check(DQX_AddressToType(reg.address, &reg.type),
                  "finding the type of register " + head + " (give it as " + head + ":UINT16)");
        }
        return reg;
    }
    if (colon != std::string::npos)
        throw std::invalid_argument("'" + token + "' is not a register");
    Check(DQX_NameToAddress(token.c_str(), &reg.address, &reg.type), "looking up " + token);
    return reg;
}

void AddInfoCommand(CLI::App& app) {
    auto options = std::make_shared<DeviceOptions>();
    CLI::App* command = app.add_subcommand("info", "Show what a device is and how it is linked");
    AddDeviceOptions(*command, *options);
    command->add_flag("--json", options->json, "print one JSON object");
    command->callback([options] {
        OpenDeviceScope device(*options);
        int type = 0, link = 0, serial = 0, ip = 0, port = 0, maxBytes = 0;
        Check(DQX_GetHandleInfo(device.handle, &type, &link, &serial, &ip, &port, &maxBytes),
              "reading the handle's information");
        double firmware = 0;
        char name[DQX_STRING_MAX_SIZE + 1] = {0};
        const bool hasFirmware = DQX_eReadName(device.handle, "FIRMWARE_VERSION", &firmware) == 0;
        const bool hasName = DQX_eReadNameString(device.handle, "DEVICE_NAME", name) == 0;
        const char* linkText = LinkName(link);
        JsonObject info;
        info.Add("type", DeviceTypeName(type));
        info.Add("serial", serial);
        info.Add("name", hasName ? name : "");
        char firmwareText[32] = "-";
        if (hasFirmware) std::snprintf(firmwareText, sizeof(firmwareText), "%.4f", firmware);
        info.Add("firmware", firmwareText);
        info.Add("link", linkText);
        info.Add("address", IpText(ip));
        info.Add("port", port);
        info.Add("max_packet_bytes", maxBytes);
        if (options->json)
            std::printf("%s\n", info.Text().c_str());
        else
            std::printf("%s", info.Table().c_str());
    });
}

void AddReadCommand(CLI::App& app) {
    auto options = std::make_shared<DeviceOptions>();
    auto registers = std::make_shared<std::vector<std::string>>();
    CLI::App* command =
        app.add_subcommand("read", "Read registers by name (AIN0) or address (1000, 1000:FLOAT32)");
    AddDeviceOptions(*command, *options);
    command->add_option("REGISTER", *registers, "register names or addresses")->required();
    command->add_flag("--json", options->json, "print one JSON object");
    command->callback([options, registers] {
        OpenDeviceScope device(*options);
        JsonObject values;
        for (const std::string& token : *registers) {
            const Register reg = ResolveRegister(token);
            if (reg.type == DQX_STRING) {
                char text[DQX_STRING_MAX_SIZE + 1] = {0};
                Check(DQX_eReadAddressString(device.handle, reg.address, text), "reading " + token);
                values.Add(token, std::string(text));
            } else {
                double value = 0;
                Check(DQX_eReadAddress(device.handle, reg.address, reg.type, &value),
                      "reading " + token);
                values.AddNumber(token, FormatValue(value, reg.type), reg.type != DQX_FLOAT32);
            }
        }
        std::printf("%s", options->json ? (values.Text() + "\n").c_str() : values.Lines().c_str());
    });
}

void AddWriteCommand(CLI::App& app) {
    auto options = std::make_shared<DeviceOptions>();
    auto assignments = std::make_shared<std::vector<std::string>>();
    CLI::App* command =
        app.add_subcommand("write", "Write registers: NAME=VALUE or ADDRESS[:TYPE]=VALUE");
    AddDeviceOptions(*command, *options);
    command->add_option("ASSIGNMENT", *assignments, "NAME=VALUE ...")->required();
    command->callback([options, assignments] {
        // Every assignment is checked before the device is opened.
        struct Write {
            Register reg;
            std::string text;
            double value;
        };
        std::vector<Write> writes;
        EnsureConstants(options->constants);
        for (const std::string& assignment : *assignments) {
            const size_t equals = assignment.find('=');
            if (equals == std::string::npos || equals == 0)
                throw std::invalid_argument("'" + assignment + "' is not NAME=VALUE");
            Write write{ResolveRegister(assignment.substr(0, equals)),
                        assignment.substr(equals + 1), 0};
            if (write.reg.type != DQX_STRING) {
                errno = 0;
                char* end = nullptr;
                write.value = std::strtod(write.text.c_str(), &end);
                if (write.text.empty() || *end != '\0' || errno == ERANGE ||
                    !std::isfinite(write.value))
                    throw std::invalid_argument("'" + write.text + "' is not a number");
            }
            writes.push_back(write);
        }
        OpenDeviceScope device(*options);
        for (const Write& write : writes) {
            if (write.reg.type == DQX_STRING)
                Check(DQX_eWriteAddressString(device.handle, write.reg.address, write.text.c_str()),
                      "writing " + write.reg.label);
            else
                Check(DQX_eWriteAddress(device.handle, write.reg.address, write.reg.type,
                                        write.value),
                      "writing " + write.reg.label);
        }
    });
}

}  // namespace dqxcli
