/*
 * Builds the info, read and write subcommands, which each open one device through the DQX library,
 * plus the helpers they share with other commands. Each command keeps its DeviceOptions in a
 * shared_ptr that the parser fills and the callback later reads. The callback opens the device
 * through OpenDeviceScope, which calls OpenDevice and closes the handle however the callback ends.
 * OpenDevice loads the constants, picks the link and attaches a hint to a failed open. Register
 * tokens go through ResolveRegister, which yields an address and a type code taken from kTypes or
 * the constants file. Library failures come out as exceptions from Check or LibraryError, and bad
 * input as std::invalid_argument.
 */
#include "DeviceCommands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "CliErrors.h"
#include "ConnectionCheck.h"
#include "Constants.h"
#include "Json.h"
#include "Names.h"
#include "TevorakM.h"

namespace dqxcli {

namespace {
// The type names a register token may carry after its colon, each with the library code it maps
// to; TypeName and ResolveRegister both scan this table.
const struct {
    const char* name;
    int code;
} kTypes[] = {{"UINT16", DQX_UINT16},   {"UINT32", DQX_UINT32}, {"INT32", DQX_INT32},
              {"FLOAT32", DQX_FLOAT32}, {"STRING", DQX_STRING}, {"BYTE", DQX_BYTE}};

// Compares byte by byte after toupper, so "float32" matches "FLOAT32"; strings of different length
// never match.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// An empty string is not all digits, so a token such as ":FLOAT32" falls through to the
// not-a-register error in ResolveRegister.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// FLOAT32 values print with up to 9 significant digits, enough to tell any two float32 values
// apart; every other type is rounded to a whole number, so 65535.0 prints as "65535".
std::string FormatValue(double value, int type) {
    char text[64];
    if (type == DQX_FLOAT32)
        std::snprintf(text, sizeof(text), "%.9g", value);
    else
        std::snprintf(text, sizeof(text), "%.0f", value);
    return text;
}

// An integer register holds whole numbers of its type's range; a value
// outside it is refused before anything is written, naming the range.
void CheckInRange(const Register& reg, const std::string& text, double value) {
    // low stays 0 for the unsigned types, and every bound is exact in a double.
    double low = 0, high = 0;
    switch (reg.type) {
        case DQX_UINT16:
            high = 65535;
            break;
        case DQX_UINT32:
            high = 4294967295.0;
            break;
        case DQX_INT32:
            low = -2147483648.0;
            high = 2147483647.0;
            break;
        case DQX_BYTE:
            high = 255;
            break;
        // FLOAT32, STRING and any unknown code take no range check.
        default:
            return;
    }
    // The floor test refuses fractions. "1.5" for a BYTE register fails this way, and so does
    // "70000" for UINT16, whose message reads "a whole number from 0 to 65535".
    if (value < low || value > high || value != std::floor(value)) {
        char range[96];
        std::snprintf(range, sizeof(range), "a whole number from %.0f to %.0f", low, high);
        throw std::invalid_argument("'" + text + "' cannot be written to " + reg.label + " (" +
                                    TypeName(reg.type) + "): it takes " + range);
    }
}

// What the tool can tell about a failed open beyond the error itself.
std::string OpenFailureHint(const DeviceOptions& options, const std::string& link, int code) {
    // A wrong device type gets its suggestion however the device was named.
    if (code == DQXE_INVALID_DEVICE_TYPE)
        return "The device there is not a " + options.type + ": `dqx info " + options.identifier +
               "` (with --type ANY) shows what it is.";
    NetworkAddress address;
    // For an IP address, a UDP link gets no hint. Any other link gets the result of a TCP
    // connection test to that address, bounded by the library's open timeout.
    if (ParseNetworkAddress(options.identifier, &address)) {
        if (EqualsIgnoringCase(link, "UDP")) return "";
        // The timeout starts at 1000 ms and is clamped to 100..5000 ms, so a configured 10000 ms
        // probes for only 5000 ms.
        double timeoutMs = 1000;
        DQX_ReadLibraryConfigS(DQX_OPEN_TCP_DEVICE_TIMEOUT_MS, &timeoutMs);
        return CheckTcpConnection(address, static_cast<int>(std::clamp(timeoutMs, 100.0, 5000.0)));
    }
    // Past the address case, only a not-found result for a serial number or name gets a hint,
    // which points at the list command.
    if (code == DQXE_DEVICE_NOT_FOUND)
        return "No device of type " + options.type + " with that serial number or name answered " +
               "on link " + link + ": `dqx list` shows the devices that answer.";
    return "";
}

// Closes the device however the command ends.
struct OpenDeviceScope {
    // Set before the destructor can run: if OpenDevice throws, no scope object exists and nothing
    // is closed.
    int handle;
    explicit OpenDeviceScope(const DeviceOptions& options) : handle(OpenDevice(options)) {}
    ~OpenDeviceScope() { DQX_Close(handle); }
};
}  // namespace

// A function-local static, so every caller shares one value that starts at kExitOk.
int& CommandResult() {
    static int result = kExitOk;
    return result;
}

// Unknown codes give "?" rather than null, so the result can always be joined into a message.
const char* TypeName(int type) {
    for (const auto& t : kTypes)
        if (t.code == type) return t.name;
    return "?";
}

// options must outlive parsing, since CLI11 writes the parsed values into its fields by reference.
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

// Loads the constants before opening, so names resolve for the handle it returns.
int OpenDevice(const DeviceOptions& options) {
    EnsureConstants(options.constants);
    // A stream port of 0 keeps the library's setting.
    if (options.streamPort > 0)
        Check(DQX_WriteLibraryConfigS(DQX_STREAM_PORT, options.streamPort),
              "setting the stream port");
    // An address with a port can only mean a TCP link.
    std::string link = options.link;
    // Only an ANY link is replaced; an explicit --link is passed through even when the identifier
    // has a colon.
    if (EqualsIgnoringCase(link, "ANY") && options.identifier.find(':') != std::string::npos)
        link = "TCP";
    int handle = 0;
    const int code =
        DQX_OpenS(options.type.c_str(), link.c_str(), options.identifier.c_str(), &handle);
    // Codes 201 to 204 are not thrown here with a hint; like success, they go on to Check below,
    // and the handle is returned if Check lets them through.
    if (code != DQXE_SUCCESS && !(code >= 201 && code <= 204))
        throw LibraryError(
            code,
            "opening " + options.identifier + " (type " + options.type + ", link " + link + ")",
            OpenFailureHint(options, link, code));
    Check(code, "opening " + options.identifier);
    return handle;
}

// The part before the first colon decides the form: all digits means an address. For example
// "1000:float32" gives address 1000 with DQX_FLOAT32, while "1000" asks the library for the type
// of address 1000.
Register ResolveRegister(const std::string& token) {
    Register reg;
    reg.label = token;
    const size_t colon = token.find(':');
    const std::string head = token.substr(0, colon);
    if (AllDigits(head)) {
        reg.address = std::atoi(head.c_str());
        if (colon != std::string::npos) {
            const std::string typeText = token.substr(colon + 1);
            // Type names match in any case; reg.type stays -1 when none matches, which the next
            // test catches.
            for (const auto& t : kTypes)
                if (EqualsIgnoringCase(typeText, t.name)) reg.type = t.code;
            if (reg.type < 0) {
                std::string known;
                for (const auto& t : kTypes)
                    known += std::string(known.empty() ? "" : ", ") + t.name;
                throw std::invalid_argument("unknown type '" + typeText + "' in '" + token +
                                            "': the types are " + known + " (any case)");
            }
        } else {
            // Without a type, the loaded constants must know the address; the message tells the
            // user how to give the type instead.
            Check(DQX_AddressToType(reg.address, &reg.type),
                  "finding the type of register " + head + " (give it as " + head + ":UINT16)");
        }
        return reg;
    }
    // A non-numeric head with a colon, such as "AIN0:FLOAT32", is refused, since a name carries
    // its own type.
    if (colon != std::string::npos)
        throw std::invalid_argument("'" + token + "' is not a register");
    // A name takes both its address and its type from the constants file.
    Check(DQX_NameToAddress(token.c_str(), &reg.address, &reg.type), "looking up " + token);
    return reg;
}

void AddInfoCommand(CLI::App& app) {
    // Held in a shared_ptr because the callback runs after this function returns and must see the
    // values the parser wrote.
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
        // A zero return means the read worked; a failed read shows "-" or an empty name instead of
        // stopping the command.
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
        // --json prints one object on a single line; otherwise the same fields print as a table.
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
        // Tokens are resolved after the device is open, so an unknown name fails with the device
        // already open and nothing printed. Each value is keyed by the token as typed.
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
                // The last argument is true for every type but FLOAT32.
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
    command->add_flag("--json", options->json,
                      "print what was written as one JSON object, in the order given");
    command->callback([options, assignments] {
        // Every assignment is checked before the device is opened.
        struct Write {
            Register reg;
            std::string text;
            double value;
        };
        std::vector<Write> writes;
        // Loaded here because the tokens are resolved before OpenDevice, which would load the
        // constants only later.
        EnsureConstants(options->constants);
        for (const std::string& assignment : *assignments) {
            // Splits at the first '=', so "NAME=a=b" writes "a=b"; an assignment starting with '='
            // names no register and is refused.
            const size_t equals = assignment.find('=');
            if (equals == std::string::npos || equals == 0)
                throw std::invalid_argument("'" + assignment + "' is not NAME=VALUE");
            Write write{ResolveRegister(assignment.substr(0, equals)),
                        assignment.substr(equals + 1), 0};
            // String registers take the text as given, even when it is empty; every other type
            // must parse fully as a finite number within range.
            if (write.reg.type != DQX_STRING) {
                errno = 0;
                char* end = nullptr;
                write.value = std::strtod(write.text.c_str(), &end);
                // Rejects empty text, trailing characters ("12abc" stops at 'a'), overflow such as
                // "1e400", and "inf" or "nan".
                if (write.text.empty() || *end != '\0' || errno == ERANGE ||
                    !std::isfinite(write.value))
                    throw std::invalid_argument("'" + write.text + "' is not a number");
                CheckInRange(write.reg, write.text, write.value);
            }
            writes.push_back(write);
        }
        // The device is opened only now, so a bad assignment anywhere leaves it untouched. A
        // library failure during the writes stops there, with the earlier writes already done.
        OpenDeviceScope device(*options);
        JsonObject written;
        for (const Write& write : writes) {
            if (write.reg.type == DQX_STRING) {
                Check(DQX_eWriteAddressString(device.handle, write.reg.address, write.text.c_str()),
                      "writing " + write.reg.label);
                written.Add(write.reg.label, write.text);
            } else {
                Check(DQX_eWriteAddress(device.handle, write.reg.address, write.reg.type,
                                        write.value),
                      "writing " + write.reg.label);
                // The printed value is the parsed number reformatted, so "1e3" written to a UINT16
                // register shows as 1000.
                written.AddNumber(write.reg.label, FormatValue(write.value, write.reg.type),
                                  write.reg.type != DQX_FLOAT32);
            }
        }
        // Without --json a successful write prints nothing.
        if (options->json) std::printf("%s\n", written.Text().c_str());
    });
}

}  // namespace dqxcli
