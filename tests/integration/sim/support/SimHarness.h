// Runs the simulator inside the test process, every endpoint on 127.0.0.1
// with a port the system chooses, and stops it when the harness goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DeviceProfile.h"
#include "Simulator.h"

namespace simtest {

class SimHarness {
public:
    // A device with every port (Modbus TCP, stream, both UDP ports) left to the system.
    static dqxsim::DeviceProfile LocalDevice(int type = 7, uint32_t serial = 470012345);

    // A K5 (or other type) at address on the standard ports (Modbus TCP 502,
    // UDP 52362) answering broadcasts to broadcast as well, as on a private
    // test network; no broadcast address: it answers only datagrams to itself.
    static dqxsim::DeviceProfile NetworkDevice(const std::string& address, uint32_t serial,
                                               const std::string& broadcast, int type = 7);

    explicit SimHarness(std::vector<dqxsim::DeviceProfile> devices = {LocalDevice()});
    ~SimHarness();

    bool Started() const { return started_; }
    const std::string& Error() const { return error_; }
    dqxsim::Simulator& Sim() { return *simulator_; }
    dqxsim::SimDevice& Device(size_t index = 0) { return simulator_->Device(index); }

    int ModbusPort(int device = 0) const { return simulator_->PortOf(device, "modbus-tcp"); }
    int StreamPort(int device = 0) const { return simulator_->PortOf(device, "stream-tcp"); }
    int UdpEthernetPort(int device = 0) const { return simulator_->PortOf(device, "udp-ethernet"); }
    int UdpWifiPort(int device = 0) const { return simulator_->PortOf(device, "udp-wifi"); }
    int ControlPort() const { return simulator_->PortOf(-1, "control"); }

private:
    std::unique_ptr<dqxsim::Simulator> simulator_;
    bool started_ = false;
    std::string error_;
};

}  // namespace simtest
