// Feeds arbitrary text to the parsers of what the open calls take from the
// caller: device type, connection type and identifier (address, serial
// number, name, "ANY"). Each is accepted or refused with an error code, never
// a crash, an out-of-bounds access or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/OpenRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        dqx::OpenRequest::ParseDeviceType(text);
    } catch (int) {
    }
    try {
        dqx::OpenRequest::ParseConnectionType(text);
    } catch (int) {
    }
    try {
        dqx::OpenRequest::ParseIPv4(text);
    } catch (int) {
    }
    // The whole text as an identifier with known types, and its lines as the
    // three texts of an open.
    try {
        dqx::OpenRequest::FromTexts("ANY", "ANY", text.c_str());
    } catch (int) {
    }
    const size_t first = text.find('\n');
    const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second != std::string::npos) {
        const std::string type = text.substr(0, first);
        const std::string connection = text.substr(first + 1, second - first - 1);
        const std::string identifier = text.substr(second + 1);
        try {
            dqx::OpenRequest::FromTexts(type.c_str(), connection.c_str(), identifier.c_str());
        } catch (int) {
        }
    }
    return 0;
}
