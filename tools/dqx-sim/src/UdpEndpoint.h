// A device's UDP port: every datagram is one Modbus request (the discovery
// request among them); the answer goes back from the same port.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "SimDevice.h"
#include "UniqueFd.h"

namespace dqxsim {

class UdpEndpoint {
public:
    UdpEndpoint(SimDevice& device, Medium medium) : device_(device), medium_(medium) {}
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // broadcastAddress may be empty; otherwise a second socket on the same port
    // takes the datagrams sent to it.
    bool Open(const std::string& address, int port, const std::string& broadcastAddress,
              std::string& error);
    int Port() const { return port_; }
    Medium LinkMedium() const { return medium_; }

    void Start(const std::atomic<bool>& stop);
    void Join();

private:
    void Run();
    void Serve(int fd, const std::string& label);

    SimDevice& device_;
    Medium medium_;
    int port_ = 0;
    UniqueFd socket_;
    UniqueFd broadcastSocket_;
    const std::atomic<bool>* stop_ = nullptr;
    std::thread thread_;
};

}  // namespace dqxsim
