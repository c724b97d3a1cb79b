#ifndef DQX_DEVICES_OPENREQUEST_H
#define DQX_DEVICES_OPENREQUEST_H

#include <cstdint>
#include <string>

namespace dqx {

// What a caller asked to open: device type, link and identifier.
struct OpenRequest {
    enum IdentifierKind : int {
        kDemo = -1,
        kAny = 0,
        kIpAddress = 1,
        kSerialNumber = 2,
        kName = 3
    };
    static constexpr uint32_t kNotGiven = static_cast<uint32_t>(-2);
    static constexpr const char* kAnyIdentifier = "DQX_idANY";

    int identifierKind = kAny;
    int deviceType = 0;
    int medium = 0;
    int protocol = 5;
    uint32_t ipAddress = kNotGiven;  // network byte order
    uint32_t serialNumber = kNotGiven;
    int port = 502;
    int usbPipe = 0;
    bool portUnspecified = true;
    std::string identifier;      // as passed, with any ":port"
    std::string identifierBase;  // without the ":port"

    // From the three texts of DQX_OpenS.
    static OpenRequest FromTexts(const char* deviceType, const char* connectionType,
                                 const char* identifier);
    // From the numbers of DQX_Open.
    static OpenRequest FromNumbers(int deviceType, int connectionType, const char* identifier);
    // From already validated parts, identifier "any".
    static OpenRequest FromParts(int deviceType, int medium, int protocol);

    // Raise DQXE_INVALID_DEVICE_TYPE_NAME / DQXE_INVALID_DEVICE_TYPE.
    static int ParseDeviceType(const std::string& text);
    static int CheckDeviceType(int deviceType);
    // Raise DQXE_INVALID_CONNECTION_TYPE_NAME / DQXE_INVALID_CONNECTION_TYPE.
    static int ParseConnectionType(const std::string& text);
    static void MediumAndProtocol(int connectionType, int* medium, int* protocol);
    // Dotted or hexadecimal IPv4 text to a network-order address; raises
    // DQXE_INVALID_IDENTIFIER_FORMAT or DQXE_INVALID_IDENTIFIER.
    static uint32_t ParseIPv4(const std::string& text);

    static const char* DeviceTypeName(int deviceType);

private:
    void SetLink(int deviceType, int connectionType);
    void ParseIdentifier(const char* text);
};

// Whether a requested device type accepts a device's type (0 any, 84 the K series).
bool DeviceTypeMatches(int requested, int actual);

}  // namespace dqx

#endif
