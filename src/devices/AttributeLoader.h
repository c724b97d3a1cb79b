#ifndef DQX_DEVICES_ATTRIBUTELOADER_H
#define DQX_DEVICES_ATTRIBUTELOADER_H

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace dqx {

class Connection;
struct OpenRequest;

// A failed attribute load: the code the opener reports and the records of the
// register reads that succeeded and failed.
struct AttributeLoadError {
    int code;
    Json::Value successes;
    Json::Value failures;
};

// Reads what the library needs to know of a device right after its link
// opened: type, interface, packet maximum, serial number, firmware, name.
class AttributeLoader {
public:
    // The smallest packet maximum a device may report: the name read alone
    // needs a 58-byte reply.
    static constexpr int kMinimumMaxPacketBytes = 64;

    AttributeLoader(std::shared_ptr<Connection> connection, int timeoutMs);

    // Loads the attributes into the connection. Raises 1243, 1246 or 1249 for
    // the refused older models, and AttributeLoadError otherwise.
    void Load(const OpenRequest& request);

    const Json::Value& Successes() const { return successes_; }
    const Json::Value& Failures() const { return failures_; }

    // The packet maximum assumed before the device is asked.
    static int DefaultMaxPacketBytes(int medium, int deviceType);
    // Reads registers; bytes in wire order. Raises the read's error code, after
    // recording the failure.
    std::vector<uint8_t> Read(int address, int registers);
    void Succeeded(int address, int registers, const Json::Value& value);

private:
    void LoadSteps(const OpenRequest& request);
    void ResolveMaxPacketBytes();

    std::shared_ptr<Connection> connection_;
    int timeoutMs_;
    Json::Value successes_;
    Json::Value failures_;
};

}  // namespace dqx

#endif
