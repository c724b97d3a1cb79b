/*
 * Fills in a DeviceProfile's defaults and converts device types and media to and from text. A UDP
 * port field of -2 means "choose by interface", and any other value is used as given. Parsing and
 * naming read the same type table, so every name in it parses back to its number.
 */
#include "DeviceProfile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace dqxsim {

namespace {
struct TypeName {
    int type;
    const char* name;
};
// Parsing compares upper-cased input against these names, so the entries must stay upper case;
// DeviceTypeName returns the first entry with a matching type.
const TypeName kTypeNames[] = {{3, "V1"},      {4, "K2"},    {6, "V2"},
                               {7, "K5"},      {9, "VE5"},   {84, "KSERIES"},
                               {200, "GAUGE"}, {204, "PXR"}, {1000, "ORBILUX_BRIDGE"}};

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}
}  // namespace

std::string DeviceProfile::EffectiveName() const {
    return name.empty() ? "dqx-sim-" + std::to_string(serial) : name;
}

int DeviceProfile::EffectiveUdpEthernetPort() const {
    // udpEthernetPort -2 gives 52362 when the interface is Ethernet and -1 (off) otherwise; an
    // explicit value such as 0 or -1 passes through unchanged.
    if (udpEthernetPort != -2) return udpEthernetPort;
    return interface == Medium::Ethernet ? 52362 : -1;
}

int DeviceProfile::EffectiveUdpWifiPort() const {
    if (udpWifiPort != -2) return udpWifiPort;
    return interface == Medium::Wifi ? 502 : -1;
}

int DeviceProfile::MaxPacketFor(Medium medium) const {
    switch (medium) {
        case Medium::Usb:
            return maxPacketUsb;
        case Medium::Ethernet:
            return maxPacketEthernet;
        case Medium::Wifi:
            return maxPacketWifi;
    }
    return maxPacketEthernet;
}

bool DeviceProfile::ParseDeviceType(const std::string& text, int& type) {
    std::string upper = Upper(text);
    // The prefix is removed after upper-casing, so "dqx_dtK5" becomes "K5". A bare prefix leaves
    // nothing and fails.
    if (upper.rfind("DQX_DT", 0) == 0) upper = upper.substr(6);
    if (upper.empty()) return false;
    for (const TypeName& entry : kTypeNames) {
        if (upper == entry.name) {
            type = entry.type;
            return true;
        }
    }
    // Any other decimal number from 1 to 65535 is taken as a type even when it is not in the
    // table; "0x7" and "7a" fail.
    char* end = nullptr;
    long number = std::strtol(upper.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || number < 1 || number > 65535) return false;
    type = static_cast<int>(number);
    return true;
}

std::string DeviceProfile::DeviceTypeName(int type) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) return entry.name;
    }
    // Unknown types print as "type-N", a form ParseDeviceType does not read back.
    return "type-" + std::to_string(type);
}

bool DeviceProfile::ParseMedium(const std::string& text, Medium& medium) {
    std::string upper = Upper(text);
    if (upper == "USB") {
        medium = Medium::Usb;
    } else if (upper == "ETHERNET" || upper == "ETH") {
        medium = Medium::Ethernet;
    } else if (upper == "WIFI") {
        medium = Medium::Wifi;
    } else {
        return false;
    }
    return true;
}

std::string DeviceProfile::MediumName(Medium medium) {
    switch (medium) {
        case Medium::Usb:
            return "usb";
        case Medium::Ethernet:
            return "ethernet";
        case Medium::Wifi:
            return "wifi";
    }
    return "unknown";
}

}  // namespace dqxsim
