#include "support/TestNetwork.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/TevorakM.h"
#include "support/TempDir.h"

namespace dqx::test {

bool MakeTestNetwork() {
    // True only when every ip command succeeds, since they are joined with &&; brd + derives each
    // broadcast address from the /24 prefix.
    return std::system(
               "ip link add dqx0 type veth peer name dqx1 && ip addr add 10.78.0.1/24 "
               "brd + dev dqx0 && ip addr add 10.78.0.11/24 brd + dev dqx1 && "
               "ip link set dqx0 up && ip link set dqx1 up") == 0;
}

std::unique_ptr<simtest::SimHarness> StartNetworkDevice(const std::string& address) {
    auto sim = std::make_unique<simtest::SimHarness>(std::vector<dqxsim::DeviceProfile>{
        simtest::SimHarness::NetworkDevice(address, kNetworkSerial, "10.78.0.255")});
    // The harness is returned even when it failed to start; callers check Started.
    if (!sim->Started()) std::fprintf(stderr, "simulator: %s\n", sim->Error().c_str());
    return sim;
}

void QuickReconnectSettings(const TempDir& dir) {
    // The auto IPs file is placed inside the test's own directory.
    DQX_WriteLibraryConfigStringS(DQX_AUTO_IPS_FILE, dir.File("dqx_auto_ips.json").c_str());
    DQX_WriteLibraryConfigS(DQX_AUTO_RECONNECT_WAIT_MS, 100);
    DQX_WriteLibraryConfigS(DQX_ETHERNET_OPEN_TIMEOUT_MS, 300);
    DQX_WriteLibraryConfigS(DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, 300);
    DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_ETHERNET, 300);
    DQX_WriteLibraryConfigS(DQX_LISTALL_UDP_ETHERNET, 0);
    DQX_WriteLibraryConfigS(DQX_OPEN_TCP_DEVICE_TIMEOUT_MS, 500);
}

uint32_t Ipv4(const std::string& dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return (a << 24) | (b << 16) | (c << 8) | d;
}

}  // namespace dqx::test
