// Opening by address over real TCP, and listing inside a namespace of our own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "api/TevorakM.h"
#include "devices/DeviceRegisters.h"
#include "support/FakeDevice.h"
#include "support/LoopbackServer.h"
#include "support/NetNamespace.h"

namespace dqx {
namespace {

using test::FakeDevice;
using test::LoopbackServer;

// A K5 (or a device of another type) on 127.0.0.1 that knows its attributes.
struct LoopbackK5 {
    // Sets each register that the tests read back, so an open can identify the device and
    // GetHandleInfo can report it. The product id is cut to 16 bits, so any type constant used
    // here must fit in that range.
    explicit LoopbackK5(int productId = DQX_dtK5)
        : server([this](const std::vector<uint8_t>& request) { return device.Respond(request); }) {
        device.Set16(reg::kProductId, static_cast<uint16_t>(productId));
        device.Set32(reg::kActiveInterface, reg::kActiveInterfaceEthernet);
        device.Set16(reg::kMaxPacketBytesEthernet, 1040);
        device.Set32(reg::kSerialNumber, 470055555);
        device.SetFloat(reg::kFirmwareVersion, 1.0148f);
        device.SetText(reg::kDeviceName, "Loopback K5", reg::kDeviceNameRegisters);
    }
    // The server's port is chosen when it starts, so the address is built on demand rather than
    // fixed.
    std::string Address() const { return "127.0.0.1:" + std::to_string(server.port()); }
    // Declared before server, so it is constructed before and destroyed after the server whose
    // handler calls device.Respond.
    FakeDevice device;
    LoopbackServer server;
};

TEST(OpenByAddress, OpensLoadsRegistersAndTalks) {
    LoopbackK5 k5;
    int handle = 0;
    ASSERT_EQ(DQX_OpenS("K5", "TCP", k5.Address().c_str(), &handle), DQXE_SUCCESS);
    int again = 0;
    ASSERT_EQ(DQX_OpenS("ANY", "ETHERNET", k5.Address().c_str(), &again), DQXE_SUCCESS);
    EXPECT_EQ(again, handle);  // already open: found before any traffic

    int type = 0, connection = 0, serial = 0, ip = 0, port = 0, max = 0;
    ASSERT_EQ(DQX_GetHandleInfo(handle, &type, &connection, &serial, &ip, &port, &max),
              DQXE_SUCCESS);
    EXPECT_EQ(type, DQX_dtK5);
    EXPECT_EQ(connection, DQX_ctETHERNET);
    EXPECT_EQ(serial, 470055555);
    EXPECT_EQ(static_cast<uint32_t>(ip), 0x7F000001u);
    EXPECT_EQ(port, k5.server.port());
    EXPECT_EQ(max, 1040);

    // 3.25 is exact in FLOAT32, so the read-back can be compared with EXPECT_EQ instead of a
    // tolerance.
    EXPECT_EQ(DQX_eWriteAddress(handle, 1000, DQX_FLOAT32, 3.25), DQXE_SUCCESS);
    double value = 0;
    EXPECT_EQ(DQX_eReadAddress(handle, 1000, DQX_FLOAT32, &value), DQXE_SUCCESS);
    EXPECT_EQ(value, 3.25);
    char name[DQX_STRING_ALLOCATION_SIZE];
    EXPECT_EQ(DQX_eReadAddressString(handle, reg::kDeviceName, name), DQXE_SUCCESS);
    EXPECT_STREQ(name, "Loopback K5");
    EXPECT_EQ(DQX_Close(handle), DQXE_SUCCESS);
}

// The device says what it is: one of another type than the one asked for is
// refused with DQXE_INVALID_DEVICE_TYPE, never opened as the asked type.
TEST(OpenByAddress, ADeviceOfAnotherTypeIsRefused) {
    struct Case {
        const char* asked;
        int actual;
        int expected;
    };
    // "ANY" accepts any type and "KSERIES" accepts a K5, while a named type must match exactly. A
    // GAUGE does not count as "KSERIES".
    const Case cases[] = {
        {"K5", DQX_dtK5, DQXE_SUCCESS},
        {"KSERIES", DQX_dtK5, DQXE_SUCCESS},
        {"ANY", DQX_dtK2, DQXE_SUCCESS},
        {"K2", DQX_dtK5, DQXE_INVALID_DEVICE_TYPE},
        {"K5", DQX_dtK2, DQXE_INVALID_DEVICE_TYPE},
        {"GAUGE", DQX_dtK5, DQXE_INVALID_DEVICE_TYPE},
        {"KSERIES", DQX_dtGAUGE, DQXE_INVALID_DEVICE_TYPE},
    };
    for (const Case& c : cases) {
        // A new device on its own port for each case, so no handle from an earlier case can be
        // found again.
        LoopbackK5 device(c.actual);
        int handle = 0;
        EXPECT_EQ(DQX_OpenS(c.asked, "TCP", device.Address().c_str(), &handle), c.expected)
            << c.asked << " at a device of type " << c.actual;
        // A refused open gives no handle, so there is nothing to inspect or close.
        if (c.expected != DQXE_SUCCESS) continue;
        int type = 0;
        // Null pointers skip the fields that are not needed, and the result is checked only
        // through type.
        DQX_GetHandleInfo(handle, &type, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(type, c.actual) << c.asked;
        EXPECT_EQ(DQX_Close(handle), DQXE_SUCCESS);
    }
}

TEST(OpenByAddress, NothingListeningIsNotFoundWithinTheTimeout) {
    int handle = 0;
    ASSERT_EQ(DQX_WriteLibraryConfigS(DQX_ETHERNET_OPEN_TIMEOUT_MS, 300), DQXE_SUCCESS);
    auto start = std::chrono::steady_clock::now();
    // The test assumes nothing listens on loopback port 1, so the connection fails.
    EXPECT_EQ(DQX_OpenS("K5", "TCP", "127.0.0.1:1", &handle), DQXE_DEVICE_NOT_FOUND);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Inside the namespace only loopback exists: the broadcast goes nowhere.
TEST(ListInNamespace, NothingAnswersAndNothingIsWaitedForLong) {
    int rc = test::RunInFreshNetworkNamespace([] {
        test::Checks check;
        DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_ETHERNET, 200);
        DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_WIFI, 200);
        // Without a remembered-addresses file its absence would be the list's error.
        DQX_WriteLibraryConfigS(DQX_AUTO_IPS, 0);
        // found starts at -1, so a list call that never writes it fails the check "nothing found".
        int found = -1, types[128], connections[128], serials[128], ips[128];
        auto start = std::chrono::steady_clock::now();
        check(DQX_ListAll(0, 0, &found, types, connections, serials, ips) == DQXE_SUCCESS,
              "list succeeds");
        check(found == 0, "nothing found");
        // The 20-second limit leaves ample margin over the two 200 ms timeouts.
        check(std::chrono::steady_clock::now() - start < std::chrono::seconds(20),
              "bounded by the time-outs");
        int handle = 0;
        check(DQX_Open(DQX_dtANY, DQX_ctANY, "ANY", &handle) == DQXE_NO_DEVICES_FOUND,
              "open any: 1314");
        check(DQX_Open(DQX_dtK5, DQX_ctANY, "ANY", &handle) == DQXE_DEVICE_NOT_FOUND,
              "open a K5: 1227");
        // The count pointer is required even when the arrays are valid.
        check(DQX_ListAll(0, 0, nullptr, types, connections, serials, ips) == DQXE_NULL_POINTER,
              "null count");
        return check.Failures();
    });
    if (rc == test::kNamespaceUnavailable) GTEST_SKIP() << "network namespaces cannot be made here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace dqx
