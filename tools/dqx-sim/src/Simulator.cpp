/*
 * Builds and runs every simulated device of one process. Start creates a SimDevice per profile,
 * binds each device's sockets through OpenDevice and optionally binds a loopback control listener,
 * and starts listener threads only after every bind has succeeded. Accepted Modbus and control
 * connections each run as a session on sessions_. Listeners and sessions share the stop_ flag.
 * Stop sets that flag and joins listeners before sessions. endpoints_ records each bound address
 * and port in bind order, which PortOf, DeviceInfo and StartupLines report.
 */
#include "Simulator.h"

#include <cstdio>

#include "ControlSession.h"
#include "ModbusTcpSession.h"
#include "SimLog.h"

namespace dqxsim {

// commands_ receives *this while the object is still being built; config_ is declared before
// commands_, so it has already been moved in by then.
Simulator::Simulator(SimConfig config) : config_(std::move(config)), commands_(*this) {}

// Joining every thread here means no listener or session callback that captured this outlives the
// members it uses.
Simulator::~Simulator() {
    Stop();
}

// Binds one device's sockets in a fixed order: Modbus TCP when the profile port is >= 0, then the
// stream pusher, then UDP Ethernet and Wi-Fi when their effective ports are >= 0. Each bound
// socket is added to endpoints_ with the port it reports, which is the chosen one when 0 was
// configured. On failure, endpoints added earlier stay in endpoints_, and Start clears them.
bool Simulator::OpenDevice(size_t index, std::string& error) {
    const DeviceProfile& profile = config_.devices[index];
    DeviceRuntime& runtime = devices_[index];
    const int id = static_cast<int>(index);
    const std::string where = "device " + std::to_string(index) + ": ";
    if (profile.port >= 0) {
        runtime.modbus = std::make_unique<TcpListener>(where + "modbus-tcp");
        if (!runtime.modbus->Open(profile.address, profile.port, error)) return false;
        endpoints_.push_back({id, "modbus-tcp", profile.address, runtime.modbus->Port()});
    }
    // A stream pusher is created for every device. If its Port() is negative after Open, it gets
    // no endpoints_ entry.
    runtime.stream = std::make_unique<StreamPusher>(*runtime.device);
    if (!runtime.stream->Open(profile.address, profile.streamPort, error)) {
        error = where + error;
        return false;
    }
    if (runtime.stream->Port() >= 0) {
        endpoints_.push_back({id, "stream-tcp", profile.address, runtime.stream->Port()});
    }
    if (profile.EffectiveUdpEthernetPort() >= 0) {
        runtime.udpEthernet = std::make_unique<UdpEndpoint>(*runtime.device, Medium::Ethernet);
        if (!runtime.udpEthernet->Open(profile.address, profile.EffectiveUdpEthernetPort(),
                                       profile.udpBroadcastAddress, error)) {
            error = where + "udp-ethernet: " + error;
            return false;
        }
        endpoints_.push_back({id, "udp-ethernet", profile.address, runtime.udpEthernet->Port()});
    }
    if (profile.EffectiveUdpWifiPort() >= 0) {
        runtime.udpWifi = std::make_unique<UdpEndpoint>(*runtime.device, Medium::Wifi);
        if (!runtime.udpWifi->Open(profile.address, profile.EffectiveUdpWifiPort(),
                                   profile.udpBroadcastAddress, error)) {
            error = where + "udp-wifi: " + error;
            return false;
        }
        endpoints_.push_back({id, "udp-wifi", profile.address, runtime.udpWifi->Port()});
    }
    return true;
}

// Two phases: every socket is bound before any thread starts, so a failure clears devices_,
// endpoints_ and control_ and returns with nothing running. started_ is set only on success, so
// Stop does nothing after a failed Start.
bool Simulator::Start(std::string& error) {
    if (started_) {
        error = "already started";
        return false;
    }
    if (config_.devices.empty()) {
        error = "no devices to simulate";
        return false;
    }
    // Every SimDevice exists before any endpoint opens, because the stream and UDP objects are
    // built around a reference to their device.
    devices_.resize(config_.devices.size());
    for (size_t i = 0; i < config_.devices.size(); ++i) {
        devices_[i].device = std::make_unique<SimDevice>(static_cast<int>(i), config_.devices[i]);
    }
    for (size_t i = 0; i < config_.devices.size(); ++i) {
        if (!OpenDevice(i, error)) {
            devices_.clear();
            endpoints_.clear();
            return false;
        }
    }
    if (config_.controlPort >= 0) {
        // Only ever on the loopback address: the channel changes device behaviour.
        control_ = std::make_unique<TcpListener>("control");
        if (!control_->Open("127.0.0.1", config_.controlPort, error)) {
            devices_.clear();
            endpoints_.clear();
            control_.reset();
            return false;
        }
        // The recorded port is the one the listener reports, so a configured port of 0 shows the
        // system's choice.
        endpoints_.push_back({-1, "control", "127.0.0.1", control_->Port()});
    }

    started_ = true;
    // Each SimDevice is owned by a unique_ptr in devices_, so the raw pointer captured by the
    // Modbus callback stays valid while the listener runs.
    for (DeviceRuntime& runtime : devices_) {
        SimDevice* device = runtime.device.get();
        if (runtime.modbus) {
            runtime.modbus->Start(
                [this, device](UniqueFd connection, const std::string& peer) {
                    AcceptModbus(*device, std::move(connection), peer);
                },
                stop_);
        }
        runtime.stream->Start(stop_);
        if (runtime.udpEthernet) runtime.udpEthernet->Start(stop_);
        if (runtime.udpWifi) runtime.udpWifi->Start(stop_);
    }
    if (control_) {
        control_->Start(
            [this](UniqueFd connection, const std::string& peer) {
                AcceptControl(std::move(connection), peer);
            },
            stop_);
    }
    return true;
}

// Called for each accepted Modbus connection. A pending refusal fault is consumed once, counted as
// TcpRefused, and the connection is aborted without a session. Otherwise the connection is counted
// and served on its own worker.
void Simulator::AcceptModbus(SimDevice& device, UniqueFd connection, const std::string& peer) {
    if (device.Faults().TakeRefusal()) {
        SimLog::Info("device " + std::to_string(device.Index()) + ": fault refuse: resetting " +
                     peer);
        device.Counters().Add(Counter::TcpRefused);
        connection.Abort();
        return;
    }
    device.Counters().Add(Counter::TcpConnections);
    // The move-only descriptor is held in a shared_ptr so the lambda that carries it can be
    // copied; the session then moves it out.
    auto shared = std::make_shared<UniqueFd>(std::move(connection));
    sessions_.Spawn("modbus session " + peer, [this, &device, shared, peer]() {
        ModbusTcpSession session(device, std::move(*shared), peer, stop_);
        session.Run();
    });
}

// Each control connection gets its own session, which runs commands_ against this simulator.
void Simulator::AcceptControl(UniqueFd connection, const std::string& peer) {
    auto shared = std::make_shared<UniqueFd>(std::move(connection));
    sessions_.Spawn("control session " + peer, [this, shared, peer]() {
        ControlSession session(commands_, std::move(*shared), peer, stop_);
        session.Run();
    });
}

// Returns at once if never started or already stopped. stop_ is set first so every loop can see
// it. Listeners are joined before sessions_.JoinAll, so no new session can be spawned while the
// set is being joined.
void Simulator::Stop() {
    if (!started_ || stopped_) return;
    stopped_ = true;
    stop_.store(true);
    for (DeviceRuntime& runtime : devices_) {
        if (runtime.modbus) runtime.modbus->Join();
        runtime.stream->Join();
        if (runtime.udpEthernet) runtime.udpEthernet->Join();
        if (runtime.udpWifi) runtime.udpWifi->Join();
    }
    if (control_) control_->Join();
    sessions_.JoinAll();
}

// Returns the first entry that matches both device and kind. The control channel uses device -1,
// as in PortOf(-1, "control").
int Simulator::PortOf(int device, const std::string& kind) const {
    for (const Endpoint& endpoint : endpoints_) {
        if (endpoint.device == device && endpoint.kind == kind) return endpoint.port;
    }
    return -1;
}

// Firmware is printed with four decimals, e.g. 1.5 becomes 1.5000. The device's endpoints follow
// in bind order as kind=address:port.
std::string Simulator::DeviceInfo(size_t index) const {
    const DeviceProfile& profile = devices_[index].device->Profile();
    char firmware[32];
    std::snprintf(firmware, sizeof firmware, "%.4f", static_cast<double>(profile.firmware));
    std::string text = "index=" + std::to_string(index) + " type=" + std::to_string(profile.type) +
                       " model=" + DeviceProfile::DeviceTypeName(profile.type) +
                       " serial=" + std::to_string(profile.serial) + " name=\"" +
                       profile.EffectiveName() + "\" firmware=" + firmware +
                       " interface=" + DeviceProfile::MediumName(profile.interface);
    for (const Endpoint& endpoint : endpoints_) {
        if (endpoint.device == static_cast<int>(index)) {
            text +=
                " " + endpoint.kind + "=" + endpoint.address + ":" + std::to_string(endpoint.port);
        }
    }
    return text;
}

// For example, one device with Modbus and stream endpoints and a control channel gives a header
// line, two endpoint lines, one control line and then "ready".
std::vector<std::string> Simulator::StartupLines() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < devices_.size(); ++i) {
        const DeviceProfile& profile = devices_[i].device->Profile();
        char firmware[32];
        std::snprintf(firmware, sizeof firmware, "%.4f", static_cast<double>(profile.firmware));
        lines.push_back(
            "device " + std::to_string(i) + ": " + DeviceProfile::DeviceTypeName(profile.type) +
            " type=" + std::to_string(profile.type) + " serial=" + std::to_string(profile.serial) +
            " name=\"" + profile.EffectiveName() + "\" firmware=" + firmware +
            " interface=" + DeviceProfile::MediumName(profile.interface));
        for (const Endpoint& endpoint : endpoints_) {
            if (endpoint.device == static_cast<int>(i)) {
                lines.push_back("device " + std::to_string(i) + ": " + endpoint.kind + " " +
                                endpoint.address + ":" + std::to_string(endpoint.port));
            }
        }
    }
    for (const Endpoint& endpoint : endpoints_) {
        if (endpoint.device < 0) {
            lines.push_back("control " + endpoint.address + ":" + std::to_string(endpoint.port));
        }
    }
    lines.push_back("ready");
    return lines;
}

// One counter line per device, in index order.
std::vector<std::string> Simulator::StatsLines() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < devices_.size(); ++i) {
        lines.push_back("stats device " + std::to_string(i) + ": " +
                        devices_[i].device->Counters().Format());
    }
    return lines;
}

}  // namespace dqxsim
