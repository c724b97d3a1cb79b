#ifndef DQX_DEVICES_DEVICEADDRESS_H
#define DQX_DEVICES_DEVICEADDRESS_H

#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>

namespace dqx {

// A network address where a device may answer.
struct DeviceAddress {
    uint32_t ip = 0;  // network byte order
    int port = 502;
    int knownDeviceType = -1;
    std::set<std::string> errorDays;  // dates the address failed since it last worked
    bool discovered = false;          // came from a broadcast reply
    Json::Value lastKnownDevice;

    bool SameAddress(const DeviceAddress& other) const {
        return ip == other.ip && port == other.port;
    }
};

}  // namespace dqx

#endif
