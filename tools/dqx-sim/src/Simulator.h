// All simulated devices of one process with their endpoints and threads.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ControlCommands.h"
#include "SimDevice.h"
#include "SimOptions.h"
#include "StreamPusher.h"
#include "TcpListener.h"
#include "UdpEndpoint.h"
#include "WorkerSet.h"

namespace dqxsim {

class Simulator {
public:
    struct Endpoint {
        int device;        // -1 for the control channel
        std::string kind;  // modbus-tcp, stream-tcp, udp-ethernet, udp-wifi, control
        std::string address;
        int port;
    };

    explicit Simulator(SimConfig config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds every endpoint, then starts the threads. Nothing runs after a failure.
    bool Start(std::string& error);
    // Stops and joins every thread; safe to call more than once.
    void Stop();

    size_t DeviceCount() const { return devices_.size(); }
    SimDevice& Device(size_t index) { return *devices_[index].device; }
    std::vector<Endpoint> Endpoints() const { return endpoints_; }
    // The port of an endpoint kind of a device, or -1.
    int PortOf(int device, const std::string& kind) const;
    std::string DeviceInfo(size_t index) const;

    // Lines without a prefix: one per device and endpoint, then "ready".
    std::vector<std::string> StartupLines() const;
    std::vector<std::string> StatsLines() const;

    void RequestShutdown() { shutdown_.store(true); }
    bool ShutdownRequested() const { return shutdown_.load(); }

private:
    struct DeviceRuntime {
        std::unique_ptr<SimDevice> device;
        std::unique_ptr<TcpListener> modbus;
        std::unique_ptr<StreamPusher> stream;
        std::unique_ptr<UdpEndpoint> udpEthernet;
        std::unique_ptr<UdpEndpoint> udpWifi;
    };
    bool OpenDevice(size_t index, std::string& error);
    void AcceptModbus(SimDevice& device, UniqueFd connection, const std::string& peer);
    void AcceptControl(UniqueFd connection, const std::string& peer);

    SimConfig config_;
    std::vector<DeviceRuntime> devices_;
    std::unique_ptr<TcpListener> control_;
    ControlCommands commands_;
    std::vector<Endpoint> endpoints_;
    WorkerSet sessions_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> shutdown_{false};
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace dqxsim
