/*
 * Turns what a caller passes to open a device, as texts or as numbers, into an OpenRequest. Type
 * texts go through Upper and are matched against tables that accept a name, the name with a DQX_DT
 * or DQX_CT prefix, or the code in decimal. The connection type is split through fixed tables into
 * medium and protocol, which set the default port. The identifier is parsed last because its ":n"
 * suffix is read as a port or a USB pipe depending on the medium; the rest is classified as demo,
 * any, IPv4, name or serial number. Every error is thrown as a plain int code.
 */
#include "devices/OpenRequest.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "api/TevorakM.h"
#include "config/TextRules.h"
#include "devices/DeviceRegisters.h"
#include "devices/DeviceTypes.h"
#include "log/Logger.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
// Throws a plain int, the form callers catch as an error code.
[[noreturn]] void Raise(int code) {
    throw code;
}

struct Form {
    const char* text;
    int code;
};

// Each code appears both by name and as its decimal text, so "K5", "DQX_DTK5" and "7" all give 7.
const Form kDeviceTypeForms[] = {
    {"ANY", 0},
    {"0", 0},
    {"V1", 3},
    {"3", 3},
    {"K2", 4},
    {"4", 4},
    {"V2", 6},
    {"6", 6},
    {"K5", 7},
    {"7", 7},
    {"VE5", 9},
    {"9", 9},
    {"KSERIES", 84},
    {"84", 84},
    {"GAUGE", 200},
    {"200", 200},
    {"PXR", 204},
    {"204", 204},
    {"ORBILUX_BRIDGE", 1000},
    {"1000", 1000},
};

// Several aliases share a code: "TCP", "NETWORK", "NETWORK_TCP" and "2" all give 2, and "ANY_TCP"
// gives 0 like "ANY".
const Form kConnectionTypeForms[] = {
    {"ANY", 0},
    {"ANY_TCP", 0},
    {"0", 0},
    {"USB", 1},
    {"1", 1},
    {"TCP", 2},
    {"NETWORK", 2},
    {"NETWORK_TCP", 2},
    {"2", 2},
    {"ETHERNET", 3},
    {"ETHERNET_TCP", 3},
    {"ETH", 3},
    {"ETH_TCP", 3},
    {"3", 3},
    {"WIFI", 4},
    {"WIFI_TCP", 4},
    {"4", 4},
    {"UDP", 5},
    {"NETWORK_UDP", 5},
    {"5", 5},
    {"ETHERNET_UDP", 6},
    {"ETH_UDP", 6},
    {"6", 6},
    {"WIFI_UDP", 7},
    {"7", 7},
    {"NETWORK_ANY", 8},
    {"8", 8},
    {"ETHERNET_ANY", 9},
    {"ETH_ANY", 9},
    {"9", 9},
    {"WIFI_ANY", 10},
    {"10", 10},
    {"ANY_UDP", 11},
    {"11", 11},
};

// Returns on the first entry equal to the text or to prefix plus the entry; on a miss code is left
// untouched and false is returned.
template <size_t N>
bool FindForm(const Form (&forms)[N], const std::string& upper, const char* prefix, int* code) {
    const std::string p = prefix;
    for (const Form& f : forms) {
        if (upper == f.text || upper == p + f.text) {
            *code = f.code;
            return true;
        }
    }
    return false;
}

bool HasLetter(const std::string& text) {
    for (char c : text) {
        // The cast keeps chars above 127 from reaching isalpha as negative values, which the C
        // library does not accept.
        if (std::isalpha(static_cast<unsigned char>(c))) return true;
    }
    return false;
}
}  // namespace

// Requested 0 accepts every type, 84 accepts K2, K5 and 84 itself; any other request needs the
// exact type.
bool DeviceTypeMatches(int requested, int actual) {
    if (requested == DQX_dtANY) return true;
    if (requested == DQX_dtKSERIES)
        return actual == DQX_dtK2 || actual == DQX_dtK5 || actual == DQX_dtKSERIES;
    return requested == actual;
}

const char* OpenRequest::DeviceTypeName(int deviceType) {
    switch (deviceType) {
        case DQX_dtANY:
            return "DQX_dtANY";
        case DQX_dtV1:
            return "DQX_dtV1";
        case DQX_dtK2:
            return "DQX_dtK2";
        case DQX_dtV2:
            return "DQX_dtV2";
        case DQX_dtK5:
            return "DQX_dtK5";
        case DQX_dtVE5:
            return "DQX_dtVE5";
        case DQX_dtKSERIES:
            return "DQX_dtKSERIES";
        case DQX_dtGAUGE:
            return "DQX_dtGAUGE";
        case DQX_dtPXR:
            return "DQX_dtPXR";
        case DQX_dtORBILUX_BRIDGE:
            return "DQX_dtORBILUX_BRIDGE";
        case kNullDeviceType:
            return "DQX_NULL_DEV_TYPE";
        case kUnpaddedDeviceType:
            return "DQX_UNPADDED_DEV_TYPE";
        case kZeroPaddedDeviceType:
            return "DQX_ZERO_PADDED_DEV_TYPE";
        case kDemoDeviceType:
            return "DQX_DEMO_DEV_TYPE";
        default:
            return "Unknown device type";
    }
}

int OpenRequest::ParseDeviceType(const std::string& text) {
    std::string upper = Upper(text);
    // An empty text, which FromTexts also passes for a null pointer, means any device type.
    if (upper.empty()) return DQX_dtANY;
    int code = 0;
    if (!FindForm(kDeviceTypeForms, upper, "DQX_DT", &code)) Raise(DQXE_INVALID_DEVICE_TYPE_NAME);
    return code;
}

// Accepts exactly the codes listed in kDeviceTypeForms and throws for every other number.
int OpenRequest::CheckDeviceType(int deviceType) {
    switch (deviceType) {
        case 0:
        case 3:
        case 4:
        case 6:
        case 7:
        case 9:
        case 84:
        case 200:
        case 204:
        case 1000:
            return deviceType;
        default:
            Raise(DQXE_INVALID_DEVICE_TYPE);
    }
}

int OpenRequest::ParseConnectionType(const std::string& text) {
    std::string upper = Upper(text);
    if (upper.empty()) return DQX_ctANY;
    int code = 0;
    if (!FindForm(kConnectionTypeForms, upper, "DQX_CT", &code))
        Raise(DQXE_INVALID_CONNECTION_TYPE_NAME);
    return code;
}

void OpenRequest::MediumAndProtocol(int connectionType, int* medium, int* protocol) {
    // Both tables are indexed by connection type: type 6 gives medium kMedium[6] = 3 and protocol
    // kProtocol[6] = 3.
    static const int kMedium[] = {0, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 0};
    static const int kProtocol[] = {5, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 6};
    // The range check keeps the index inside the 12 entries of both tables.
    if (connectionType < 0 || connectionType > 11) Raise(DQXE_INVALID_CONNECTION_TYPE);
    *medium = kMedium[connectionType];
    *protocol = kProtocol[connectionType];
}

uint32_t OpenRequest::ParseIPv4(const std::string& text) {
    // Splits on every dot and keeps empty pieces, so "1..2.3" gives four octets, one of them
    // empty, and "1.2.3" gives three and is refused.
    std::vector<std::string> octets;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        octets.push_back(
            text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (octets.size() != 4) Raise(DQXE_INVALID_IDENTIFIER);
    // Hexadecimal mode is chosen for the whole address once any octet has a "0x" prefix or
    // contains a letter.
    bool hexadecimal = false;
    for (std::string& octet : octets) {
        if (octet.size() >= 2 && octet[0] == '0' && (octet[1] == 'x' || octet[1] == 'X')) {
            octet = octet.substr(2);
            hexadecimal = true;
        }
        if (HasLetter(octet)) hexadecimal = true;
        if (octet.size() == 2 && octet[0] == '0') {
            octet = octet.substr(1);
        } else if (octet.size() == 3 && octet[0] == '0') {
            octet = octet.substr(octet[1] == '0' ? 2 : 1);
        }
    }
    if (hexadecimal) {
        uint32_t address = 0;
        for (size_t i = 0; i < 4; ++i) {
            const std::string& octet = octets[i];
            if (octet.size() == 3) Raise(DQXE_INVALID_IDENTIFIER_FORMAT);
            if (octet.empty()) Raise(DQXE_INVALID_IDENTIFIER);
            for (char c : octet) {
                if (!std::isxdigit(static_cast<unsigned char>(c))) Raise(DQXE_INVALID_IDENTIFIER);
            }
            // With at most two hex digits each value is at most 255. For "0xC0.0xA8.0x01.0x0A" the
            // octets become "C0", "A8", "1" and "A", stored in memory as C0 A8 01 0A.
            uint32_t value = static_cast<uint32_t>(std::strtoul(octet.c_str(), nullptr, 16));
            // The first octet goes to the lowest byte: network order in memory.
            address |= value << (8 * i);
        }
        return address;
    }
    // The decimal path lets inet_pton validate the cleaned text; it already yields network byte
    // order.
    std::string joined = octets[0] + "." + octets[1] + "." + octets[2] + "." + octets[3];
    in_addr parsed;
    if (inet_pton(AF_INET, joined.c_str(), &parsed) != 1) Raise(DQXE_INVALID_IDENTIFIER);
    return parsed.s_addr;
}

// Runs before ParseIdentifier, so a ":port" suffix overrides the default set here; only UDP
// protocols on the Ethernet medium get the UDP Ethernet port.
void OpenRequest::SetLink(int type, int connectionType) {
    deviceType = type;
    MediumAndProtocol(connectionType, &medium, &protocol);
    port = reg::kModbusTcpPort;
    if ((protocol == kProtocolUdp || protocol == kProtocolAnyUdp) && medium == kMediumEthernet)
        port = reg::kUdpEthernetPort;
}

void OpenRequest::ParseIdentifier(const char* text) {
    // A null identifier is read as the any identifier.
    identifier = text ? text : kAnyIdentifier;
    const size_t colon = identifier.find(':');
    identifierBase = identifier.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string suffix = identifier.substr(colon + 1);
        long number = std::strtol(suffix.c_str(), nullptr, 10);
        if (number != 0) {
            if (medium == kMediumAny) {
                Logger::GetInstance()->Log(DQX_ERROR,
                                           "DQXE_OVERSPECIFIED_PORT: Cannot specify port / pipe "
                                           "when connection type is DQX_ctANY");
                Raise(DQXE_OVERSPECIFIED_PORT);
            }
            if (medium == kMediumUsb) {
                usbPipe = static_cast<int>(number);
            } else {
                // A port beyond 16 bits would wrap into another one.
                if (number < 1 || number > 65535) Raise(DQXE_INVALID_IDENTIFIER);
                port = static_cast<int>(number);
            }
            portUnspecified = false;
        }
    }

    const std::string& base = identifierBase;
    // The order of the tests decides the kind: "-2" is caught before the serial-number branch, and
    // any dotted text is taken as an address before the letter test.
    if (base == "-2" || base == "DQX_DEMO_MODE") {
        identifierKind = kDemo;
    } else if (base.empty() || EqualsIgnoreCase(base, "ANY") ||
               EqualsIgnoreCase(base, kAnyIdentifier)) {
        identifierKind = kAny;
    } else if (base.find('.') != std::string::npos) {
        identifierKind = kIpAddress;
        ipAddress = ParseIPv4(base);
    } else if (HasLetter(base)) {
        // Only the exact lowercase text "localhost" is refused here.
        if (base == "localhost") Raise(DQXE_LOCALHOST_NOT_ALLOWED);
        identifierKind = kName;
    } else if (base.find_first_not_of("0123456789-") == std::string::npos) {
        identifierKind = kSerialNumber;
        serialNumber = static_cast<uint32_t>(std::strtoll(base.c_str(), nullptr, 10));
    } else {
        // Anything else, such as "12_34", is refused.
        Raise(DQXE_INVALID_IDENTIFIER);
    }
}

OpenRequest OpenRequest::FromTexts(const char* deviceTypeText, const char* connectionTypeText,
                                   const char* identifierText) {
    OpenRequest request;
    // The device type is parsed before the connection type, so a bad device type text is reported
    // first.
    request.SetLink(ParseDeviceType(deviceTypeText ? deviceTypeText : ""),
                    ParseConnectionType(connectionTypeText ? connectionTypeText : ""));
    request.ParseIdentifier(identifierText);
    return request;
}

OpenRequest OpenRequest::FromNumbers(int deviceType, int connectionType,
                                     const char* identifierText) {
    OpenRequest request;
    request.SetLink(CheckDeviceType(deviceType), connectionType);
    request.ParseIdentifier(identifierText);
    return request;
}

// Parts are taken as given, without checks, using the same port rule as SetLink and the any
// identifier.
OpenRequest OpenRequest::FromParts(int deviceType, int medium, int protocol) {
    OpenRequest request;
    request.deviceType = deviceType;
    request.medium = medium;
    request.protocol = protocol;
    request.port = reg::kModbusTcpPort;
    if ((protocol == kProtocolUdp || protocol == kProtocolAnyUdp) && medium == kMediumEthernet)
        request.port = reg::kUdpEthernetPort;
    request.identifier = kAnyIdentifier;
    request.identifierBase = kAnyIdentifier;
    return request;
}

}  // namespace dqx
