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
    dqx::OpenRequest::ParseIPv4(text);
    dqx::OpenRequest request;
    try {
        request.ParseIdentifier(text.c_str());
    } catch (int) {
    }
    return 0;
}
