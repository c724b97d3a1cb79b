// Devices that do not answer broadcasts, on a small network of our own inside
// a fresh namespace, are found through the specific-IPs file and through a
// deep-search range: nothing leaves the machine.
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

// A K5 that answers on TCP 502 only: broadcast discovery cannot see it.
dqxsim::DeviceProfile SilentDeviceAt(const std::string& address, uint32_t serial) {
    // The profile starts from LocalDevice and is then given its own address, name and TCP port
    // 502; with both UDP ports at -1, neither UDP discovery path gets an answer, so only an open
    // or probe over TCP can reach it.
    dqxsim::DeviceProfile device = SimHarness::LocalDevice(7, serial);
    device.address = address;
    device.name = "silent-" + std::to_string(serial);
    device.port = 502;
    device.udpEthernetPort = -1;
    device.udpWifiPort = -1;
    return device;
}

// The library's side 10.77.0.1, the devices' side .11 to .13.
bool MakeNetwork() {
    // One veth pair: dqx0 holds the library's address and a broadcast address, and dqx1 holds all
    // three device addresses; the && chain stops at the first failing ip command, and any failure
    // becomes kNamespaceUnavailable, which skips the test.
    return std::system(
               "ip link add dqx0 type veth peer name dqx1 && ip addr add 10.77.0.1/24 "
               "brd + dev dqx0 && ip addr add 10.77.0.11/24 dev dqx1 && "
               "ip addr add 10.77.0.12/24 dev dqx1 && ip addr add 10.77.0.13/24 dev dqx1 "
               "&& ip link set dqx0 up && ip link set dqx1 up") == 0;
}

// Called after the TempDir exists and before any search in a body; the auto-IPs file points inside
// that directory, and the short listing and open timeouts keep each failed search brief.
void QuickSearches(const test::TempDir& dir) {
    const std::string autoIPs = dir.File("dqx_auto_ips.json");
    DQX_WriteLibraryConfigStringS(DQX_AUTO_IPS_FILE, autoIPs.c_str());
    DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_ETHERNET, 300);
    DQX_WriteLibraryConfigS(DQX_LISTALL_UDP_ETHERNET, 0);
    DQX_WriteLibraryConfigS(DQX_OPEN_TCP_DEVICE_TIMEOUT_MS, 500);
}

TEST(SpecialAddresses, SpecificIPsFindDevicesBroadcastMisses) {
    int rc = test::RunInFreshNetworkNamespace(
        [] {
            if (!MakeNetwork()) return test::kNamespaceUnavailable;
            test::Checks check;
            test::TempDir dir;
            QuickSearches(dir);
            // Devices sit at .11 and .12 only; .13 is left empty.
            SimHarness sim({SilentDeviceAt("10.77.0.11", 470000011u),
                            SilentDeviceAt("10.77.0.12", 470000012u)});
            if (!sim.Started()) {
                std::fprintf(stderr, "simulator: %s\n", sim.Error().c_str());
                return 1;
            }
            // Each array gives DQX_ListAll room for 128 entries; only found is checked here.
            int found = 0, types[128], connections[128], serials[128], ips[128];
            DQX_ListAll(DQX_dtANY, DQX_ctETHERNET, &found, types, connections, serials, ips);
            check(found == 0, "broadcast alone finds nothing");

            const std::string file =
                dir.Write("specific.config", "10.77.0.11\n// bench\n10.77.0.12\n10.77.0.999\n");
            check(
                DQX_WriteLibraryConfigStringS(DQX_SPECIFIC_IPS_FILE, file.c_str()) == DQXE_SUCCESS,
                "file loads");
            check(DQX_ListAll(DQX_dtANY, DQX_ctETHERNET, &found, types, connections, serials,
                              ips) == DQXE_SUCCESS,
                  "list succeeds");
            check(found == 2, "both listed addresses found");
            int opened = 0, handles[128], errors = 0, info = 0;
            const char* report = nullptr;
            // The report is copied into text before DQX_CleanInfo(info) is called, so nothing
            // reads it after its info handle is cleaned.
            check(Internal_DQX_OpenAll(DQX_dtANY, DQX_ctETHERNET, &opened, handles, &errors, &info,
                                       &report) == DQXE_SUCCESS,
                  "open all");
            check(opened == 2, "both opened");
            const std::string text = report ? report : "";
            check(text.find("\"specific_ip\"") != std::string::npos, "report names the source");
            DQX_CleanInfo(info);
            int statusHandle = 0;
            const char* status = nullptr;
            // The file loaded with success, yet its status returns DQXE_CONFIG_PARSE_FAILED, so
            // one bad line is recorded without losing the good ones.
            check(DQX_GetSpecificIPsInfo(&statusHandle, &status) == DQXE_CONFIG_PARSE_FAILED,
                  "status reports the rejected line");
            check(status && std::string(status).find("10.77.0.999") != std::string::npos,
                  "status names it");
            DQX_CleanInfo(statusHandle);
            DQX_CloseAll();
            // Zero only when every check passed; 1 above means the simulator did not start.
            return check.Failures();
        },
        std::chrono::seconds(90));
    // Only a missing namespace or ip(8) becomes a skip; any other nonzero rc fails.
    if (rc == test::kNamespaceUnavailable)
        GTEST_SKIP() << "network namespaces or ip(8) not available here";
    EXPECT_EQ(rc, 0);
}

TEST(SpecialAddresses, DeepSearchFindsADeviceBySerialNumber) {
    int rc = test::RunInFreshNetworkNamespace(
        [] {
            if (!MakeNetwork()) return test::kNamespaceUnavailable;
            test::Checks check;
            test::TempDir dir;
            QuickSearches(dir);
            SimHarness sim({SilentDeviceAt("10.77.0.12", 470000012u)});
            if (!sim.Started()) {
                std::fprintf(stderr, "simulator: %s\n", sim.Error().c_str());
                return 1;
            }
            int handle = 0;
            // Deep search is on before any range is loaded, so this first open by serial must
            // fail, and the later success can only come from the range.
            DQX_WriteLibraryConfigS(DQX_DEEP_SEARCH_ENABLED, 1);
            check(DQX_OpenS("ANY", "ETHERNET", "470000012", &handle) != DQXE_SUCCESS,
                  "not found without a range");

            const std::string ranges = dir.Write("deep.config", "10.77.0.11-13 // bench\n");
            const std::string config =
                dir.Write("config.json", "{\"DQX_CONFIG_VALUES\": [{\"DQX_DEEP_SEARCH_FILE\": \"" +
                                             ranges + "\"}]}");
            check(DQX_LoadConfigurationFile(config.c_str()) == DQXE_SUCCESS, "range loads");
            check(DQX_OpenS("ANY", "ETHERNET", "470000012", &handle) == DQXE_SUCCESS,
                  "found in the range by serial number");
            int serial = 0;
            // Only the serial number is asked for; every other output is null.
            DQX_GetHandleInfo(handle, nullptr, nullptr, &serial, nullptr, nullptr, nullptr);
            check(serial == 470000012, "the right device");
            int statusHandle = 0;
            const char* status = nullptr;
            // The range file has no bad line, so unlike the specific-IPs status this one must
            // return success.
            check(DQX_GetDeepSearchInfo(&statusHandle, &status) == DQXE_SUCCESS, "status clean");
            DQX_CleanInfo(statusHandle);
            DQX_CloseAll();
            return check.Failures();
        },
        std::chrono::seconds(90));
    if (rc == test::kNamespaceUnavailable)
        GTEST_SKIP() << "network namespaces or ip(8) not available here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace dqx
