/*
 * Builds device profiles for tests and owns a Simulator running inside the test process. The
 * constructor starts it at once, records whether it started and keeps its error text, and the
 * destructor stops it.
 */
#include "support/SimHarness.h"

namespace simtest {

dqxsim::DeviceProfile SimHarness::LocalDevice(int type, uint32_t serial) {
    dqxsim::DeviceProfile device;
    device.type = type;
    device.serial = serial;
    device.address = "127.0.0.1";
    // Port 0 leaves each port to the system; the harness reads the ports actually bound through
    // PortOf.
    device.port = 0;
    device.streamPort = 0;
    device.udpEthernetPort = 0;
    device.udpWifiPort = 0;
    return device;
}

dqxsim::DeviceProfile SimHarness::NetworkDevice(const std::string& address, uint32_t serial,
                                                const std::string& broadcast, int type) {
    dqxsim::DeviceProfile device = LocalDevice(type, serial);
    device.address = address;
    device.port = 502;
    device.udpEthernetPort = 52362;
    // -1 disables the Wi-Fi UDP endpoint, leaving only the Ethernet UDP port.
    device.udpWifiPort = -1;
    device.udpBroadcastAddress = broadcast;
    return device;
}

SimHarness::SimHarness(std::vector<dqxsim::DeviceProfile> devices) {
    dqxsim::SimConfig config;
    config.devices = std::move(devices);
    // The control endpoint also gets a system-chosen port.
    config.controlPort = 0;
    simulator_ = std::make_unique<dqxsim::Simulator>(config);
    // Start fills error_ on failure; the destructor calls Stop whether or not this succeeded.
    started_ = simulator_->Start(error_);
}

SimHarness::~SimHarness() {
    simulator_->Stop();
}

}  // namespace simtest
