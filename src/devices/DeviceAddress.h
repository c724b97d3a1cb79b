#ifndef DQX_DEVICES_DEVICEADDRESS_H
#define DQX_DEVICES_DEVICEADDRESS_H

#include <arpa/inet.h>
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
    // The address as dotted text ("192.168.1.10").
    std::string Dotted() const { return DottedIPv4(ip); }

    // ip in network byte order, as dotted text.
    static std::string DottedIPv4(uint32_t ip) {
        in_addr address;
        address.s_addr = ip;
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &address, text, sizeof(text));
        return text;
    }
};

}  // namespace dqx

#endif
