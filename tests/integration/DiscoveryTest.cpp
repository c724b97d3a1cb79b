// Opening by address over UDP, and discovery by broadcast on a small network
// of our own inside a fresh namespace: nothing leaves the machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/TevorakM.h"
#include "support/NetNamespace.h"
#include "support/SimHarness.h"

namespace dqx {
namespace {

using simtest::SimHarness;

TEST(Discovery, OpenByAddressOverUdp) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Opening by address over UDP works on the simulator's UDP port. The info call accepts null
    // for the outputs it is not asked for, and reports the UDP connection type, the simulator's
    // serial 470012345 and that same port; a FLOAT32 write of 6.5 then reads back exactly.
    const std::string address = "127.0.0.1:" + std::to_string(sim.UdpEthernetPort());
    int handle = 0;
    ASSERT_EQ(DQX_OpenS("K5", "UDP", address.c_str(), &handle), DQXE_SUCCESS);
    int connection = 0, serial = 0, port = 0;
    ASSERT_EQ(DQX_GetHandleInfo(handle, nullptr, &connection, &serial, nullptr, &port, nullptr),
              DQXE_SUCCESS);
    EXPECT_EQ(connection, DQX_ctETHERNET_UDP);
    EXPECT_EQ(serial, 470012345);
    EXPECT_EQ(port, sim.UdpEthernetPort());
    EXPECT_EQ(DQX_eWriteAddress(handle, 1000, DQX_FLOAT32, 6.5), DQXE_SUCCESS);
    double value = 0;
    EXPECT_EQ(DQX_eReadAddress(handle, 1000, DQX_FLOAT32, &value), DQXE_SUCCESS);
    EXPECT_EQ(value, 6.5);
    EXPECT_EQ(DQX_Close(handle), DQXE_SUCCESS);
}

// Three simulated K5s on a veth pair 10.77.0.0/24 in a fresh namespace
// (and one address where nothing answers); broadcasts reach them there only.
TEST(Discovery, BroadcastFindsEachDeviceOnce) {
    // The lambda's return value becomes rc: kNamespaceUnavailable when the links cannot be made,
    // otherwise the number of failed checks, with the whole run limited to 90 seconds.
    int rc = test::RunInFreshNetworkNamespace(
        [] {
            // A veth pair: the library's side 10.77.0.1, the devices' side .11 to .13.
            if (std::system("ip link add dqx0 type veth peer name dqx1 && ip addr add 10.77.0.1/24 "
                            "brd + dev dqx0 && "
                            "ip addr add 10.77.0.11/24 brd + dev dqx1 && ip addr add 10.77.0.12/24 "
                            "dev dqx1 && "
                            "ip addr add 10.77.0.13/24 dev dqx1 && ip link set dqx0 up && ip link "
                            "set dqx1 up") != 0)
                return test::kNamespaceUnavailable;
            std::vector<dqxsim::DeviceProfile> devices;
            for (int i = 0; i < 3; ++i) {
                dqxsim::DeviceProfile device =
                    SimHarness::NetworkDevice("10.77.0.1" + std::to_string(1 + i),
                                              470000011u + static_cast<uint32_t>(i), "10.77.0.255");
                device.name = "bench-" + std::to_string(1 + i);
                devices.push_back(device);
            }
            devices[2].faults.push_back(
                "exception 60028");  // answers discovery; its serial cannot be read
            SimHarness sim(devices);
            test::Checks check;
            if (!sim.Started()) {
                std::fprintf(stderr, "simulator: %s\n", sim.Error().c_str());
                return 1;
            }
            // Short time-outs keep the run quick: 300 ms for each discovery round and 500 ms for
            // each open.
            DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_ETHERNET, 300);
            DQX_WriteLibraryConfigS(DQX_OPEN_TCP_DEVICE_TIMEOUT_MS, 500);
            // Each output array has room for 128 devices, well above the two that answer; found
            // tells how many entries were filled.
            int found = 0, types[128], connections[128], serials[128], ips[128];
            auto start = std::chrono::steady_clock::now();
            check(DQX_ListAll(DQX_dtANY, DQX_ctETHERNET, &found, types, connections, serials,
                              ips) == DQXE_SUCCESS,
                  "list succeeds");
            // Two rounds of 300 ms and the opens take a second or two; far more
            // than that, but well inside the run's limit, means a wait hung.
            check(std::chrono::steady_clock::now() - start < std::chrono::seconds(30),
                  "list bounded by its time-outs");
            check(found == 2, "the two answering devices, once each");
            for (int i = 0; i < found; ++i) {
                const uint32_t ip = static_cast<uint32_t>(ips[i]);
                const bool known = (serials[i] == 470000011 && ip == 0x0A4D000Bu) ||
                                   (serials[i] == 470000012 && ip == 0x0A4D000Cu);
                check(known && types[i] == DQX_dtK5 && connections[i] == 3,
                      "type, serial and address of each");
            }
            // Each listed device also answers a register query: 4 bytes of serial number.
            const int queryAddress[] = {60028}, twoRegisters[] = {2}, tooMany[] = {256};
            unsigned char bytes[128 * 4];
            check(DQX_ListAllExtended(DQX_dtANY, DQX_ctETHERNET, 1, queryAddress, twoRegisters, 128,
                                      &found, types, connections, serials, ips,
                                      bytes) == DQXE_SUCCESS,
                  "extended list succeeds");
            bool bytesMatch = found == 2;
            for (int i = 0; i < found; ++i) {
                // The four bytes for entry i sit at 4i to 4i + 3, most significant first, and must
                // rebuild that entry's serial exactly, with no other bytes between entries.
                const uint32_t fromBytes = (static_cast<uint32_t>(bytes[4 * i]) << 24) |
                                           (bytes[4 * i + 1] << 16) | (bytes[4 * i + 2] << 8) |
                                           bytes[4 * i + 3];
                bytesMatch = bytesMatch && fromBytes == static_cast<uint32_t>(serials[i]);
            }
            check(bytesMatch, "queried bytes are each device's own, data only");
            check(DQX_ListAllExtended(DQX_dtANY, DQX_ctETHERNET, 1, queryAddress, tooMany, 128,
                                      &found, types, connections, serials, ips,
                                      bytes) == DQXE_INVALID_VALUE,
                  "more than 255 registers refused");
            int handle = 0, serial = 0;
            // With ANY and ETHERNET the third argument can be a serial number or a device name,
            // and each open is checked against the serial the handle then reports.
            check(DQX_OpenS("ANY", "ETHERNET", "470000012", &handle) == DQXE_SUCCESS,
                  "open by serial");
            DQX_GetHandleInfo(handle, nullptr, nullptr, &serial, nullptr, nullptr, nullptr);
            check(serial == 470000012, "the right device by serial");
            check(DQX_OpenS("ANY", "ETHERNET", "bench-1", &handle) == DQXE_SUCCESS, "open by name");
            DQX_GetHandleInfo(handle, nullptr, nullptr, &serial, nullptr, nullptr, nullptr);
            check(serial == 470000011, "the right device by name");
            // The third device is found, fails to open, and is reported.
            int opened = 0, handles[128], errors = 0, info = 0;
            const char* report = nullptr;
            // OpenAll still succeeds when one device found cannot be opened: 2 opened, at least
            // one error, and a report naming 10.77.0.13. info is handed back to DQX_CleanInfo once
            // the report has been read.
            check(Internal_DQX_OpenAll(DQX_dtK5, DQX_ctETHERNET, &opened, handles, &errors, &info,
                                       &report) == DQXE_SUCCESS,
                  "open all");
            check(opened == 2 && errors >= 1, "two open, the failing one reported");
            check(report && std::string(report).find("10.77.0.13") != std::string::npos,
                  "report names it");
            DQX_CleanInfo(info);
            DQX_CloseAll();
            // The count of failed checks is the child's result, so rc is 0 only when every check
            // held.
            return check.Failures();
        },
        std::chrono::seconds(90));
    // Where namespaces or ip(8) are missing, the test is skipped rather than failed.
    if (rc == test::kNamespaceUnavailable)
        GTEST_SKIP() << "network namespaces or ip(8) not available here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace dqx
