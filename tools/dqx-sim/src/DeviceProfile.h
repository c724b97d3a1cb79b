// Everything that describes one simulated device: identity, where it
// listens, its packet limits and its start-up switches.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CalibrationFlash.h"

namespace dqxsim {

// The values the device reports in its active-interface register.
enum class Medium { Usb = 10, Ethernet = 11, Wifi = 12 };

struct DeviceProfile {
    int type = 7;  // product ID: 4 K2, 7 K5, 84 KSERIES, 200 GAUGE, 204 PXR, 1000 ORBILUX_BRIDGE
    uint32_t serial = 470010000;
    std::string name;  // empty: "dqx-sim-<serial>"
    float firmware = 1.02f;
    Medium interface = Medium::Ethernet;
    uint32_t optionBits = 0;

    std::string address = "127.0.0.1";
    int port = 502;            // Modbus TCP; 0 lets the system choose, -1 turns it off
    int streamPort = 702;      // pushed stream packets
    int udpEthernetPort = -2;  // -2: 52362 when the interface is Ethernet, else off
    int udpWifiPort = -2;      // -2: 502 when the interface is WiFi, else off
    // When set, the UDP ports also take datagrams sent to this broadcast address
    // (e.g. the subnet's), and answer them from the device's own address.
    std::string udpBroadcastAddress;

    int maxPacketUsb = 64;
    int maxPacketEthernet = 1040;
    int maxPacketWifi = 500;

    CalibrationMode calibration = CalibrationMode::Nominal;
    std::vector<std::string> faults;                      // faults applied at start
    std::map<uint32_t, std::vector<uint16_t>> registers;  // initial register contents

    std::string EffectiveName() const;
    int EffectiveUdpEthernetPort() const;
    int EffectiveUdpWifiPort() const;
    int MaxPacketFor(Medium medium) const;

    // "K5", "dqx_dtK5", "7" and the like; false when not a known type.
    static bool ParseDeviceType(const std::string& text, int& type);
    static std::string DeviceTypeName(int type);
    static bool ParseMedium(const std::string& text, Medium& medium);
    static std::string MediumName(Medium medium);
};

}  // namespace dqxsim
