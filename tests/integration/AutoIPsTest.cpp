// Addresses where devices were found are remembered in a file and tried by
// later searches, on a small network of our own inside a fresh namespace:
// nothing leaves the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/TevorakM.h"
#include "support/NetNamespace.h"
#include "support/SimHarness.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using simtest::SimHarness;

// Builds a simulated device with a fixed serial on the test subnet; without broadcasts its UDP
// port is -1 and its broadcast address is empty, so it can only be reached at its own address.
dqxsim::DeviceProfile DeviceAt(const char* address, bool answersBroadcasts) {
    dqxsim::DeviceProfile device = SimHarness::NetworkDevice(address, 470000011u, "10.77.0.255");
    device.name = "remembered";
    if (!answersBroadcasts) {
        device.udpEthernetPort = -1;
        device.udpBroadcastAddress.clear();
    }
    return device;
}

// Found once by broadcast; later, where broadcasts no longer reach it, found
// through the remembered address, which the report names as "auto_ip".
TEST(AutoIPs, DeviceFoundOnceIsFoundAgainWithoutBroadcast) {
    // Runs the body in a fresh network namespace with a 90 second limit; the body returns its
    // failure count, or kNamespaceUnavailable when the interfaces can't be set up.
    int rc = test::RunInFreshNetworkNamespace(
        [] {
            if (std::system("ip link add dqx0 type veth peer name dqx1 && ip addr add 10.77.0.1/24 "
                            "brd + dev dqx0 && ip addr add 10.77.0.11/24 brd + dev dqx1 && "
                            "ip link set dqx0 up && ip link set dqx1 up") != 0)
                return test::kNamespaceUnavailable;
            test::Checks check;
            test::TempDir dir;
            const std::string file = dir.File("dqx_auto_ips.json");
            // Points the remembered-address file into the temporary directory, shortens the list
            // and open timeouts and sets DQX_LISTALL_UDP_ETHERNET to 0.
            DQX_WriteLibraryConfigStringS(DQX_AUTO_IPS_FILE, file.c_str());
            DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_ETHERNET, 300);
            DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_WIFI, 300);
            DQX_WriteLibraryConfigS(DQX_LISTALL_UDP_ETHERNET, 0);
            DQX_WriteLibraryConfigS(DQX_OPEN_TCP_DEVICE_TIMEOUT_MS, 500);
            int found = 0, types[128], connections[128], serials[128], ips[128];
            {
                // The first simulator lives only inside this block, so it stops before the second
                // one starts at the same address.
                SimHarness sim({DeviceAt("10.77.0.11", true)});
                if (!sim.Started()) {
                    std::fprintf(stderr, "simulator: %s\n", sim.Error().c_str());
                    return 1;
                }
                DQX_ListAll(DQX_dtANY, DQX_ctANY, &found, types, connections, serials, ips);
                check(found == 1 && serials[0] == 470000011, "found by broadcast");
            }
            // Read after the first search and before the second simulator starts, so the file
            // holds what that search wrote.
            const std::string saved = test::ReadFile(file);
            check(saved.find("\"10.77.0.11\"") != std::string::npos, "its address remembered");
            check(saved.find("470000011") != std::string::npos, "with the device found there");

            // Same address and serial, now ignoring broadcasts, so opening it has to go through
            // the remembered address.
            SimHarness sim({DeviceAt("10.77.0.11", false)});
            if (!sim.Started()) {
                std::fprintf(stderr, "simulator: %s\n", sim.Error().c_str());
                return 1;
            }
            int opened = 0, handles[128], errors = 0, info = 0;
            const char* report = nullptr;
            check(Internal_DQX_OpenAll(DQX_dtANY, DQX_ctANY, &opened, handles, &errors, &info,
                                       &report) == DQXE_SUCCESS,
                  "open all");
            check(opened == 1, "found through the remembered address");
            const std::string text = report ? report : "";
            check(text.find("\"auto_ip\"") != std::string::npos &&
                      text.find("10.77.0.11") != std::string::npos,
                  "the report names the remembered address");
            // On any failure the report and the saved file are printed, to show what the search
            // saw.
            if (check.Failures())
                std::fprintf(stderr, "report: %s\nfile: %s\n", text.c_str(), saved.c_str());
            // Frees the report's info and closes the opened device before the body returns.
            DQX_CleanInfo(info);
            DQX_CloseAll();
            return check.Failures();
        },
        std::chrono::seconds(90));
    // Without the rights to create namespaces or run ip, the test is skipped rather than failed.
    if (rc == test::kNamespaceUnavailable)
        GTEST_SKIP() << "network namespaces or ip(8) not available here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace dqx
