// Devices attached by USB, through the exported calls and the library's real
// libusb code, against a libusb stand-in whose devices are simulated: opening
// by type, serial number, name and ANY, the codes of devices that cannot be
// opened, streaming from the stream endpoint, and every libusb context and
// handle released at the end. Lost replies and unplugged devices are rows of
// the fault table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <libusb.h>

#include "UsbFake.h"
#include "api/TevorakM.h"
#include "support/NetNamespace.h"
#include "support/SimHarness.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

namespace fake = usbfake;

constexpr int kSerialRegister = 60028;

class UsbDevices : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        // Test processes running side by side must not ask each other for
        // their simulated devices; the coordination has tests of its own.
        DQX_WriteLibraryConfigS(DQX_RPC_ENABLE, 0);
        DQX_WriteLibraryConfigS(DQX_USB_SEND_RECEIVE_TIMEOUT_MS, 300);
        DQX_WriteLibraryConfigS(DQX_USB_OPEN_TIMEOUT_MS, 300);
    }
    void TearDown() override {
        DQX_CloseAll();
        // Every handle and context is given back once nothing is open.
        EXPECT_EQ(fake::OpenHandles(), 0);
        EXPECT_EQ(fake::AliveContexts(), 0);
        EXPECT_EQ(fake::InFlightTransfers(), 0);
        fake::Reset();
    }

    static double SerialOf(int handle) {
        double serial = 0;
        EXPECT_EQ(DQX_eReadAddress(handle, kSerialRegister, DQX_UINT32, &serial), DQXE_SUCCESS);
        return serial;
    }
};

TEST_F(UsbDevices, OpenByTypeSerialNameAndAny) {
    fake::Attach(fake::UsbProfile(DQX_dtK5, 470000101u, "k5-a"));
    fake::Attach(fake::UsbProfile(DQX_dtK5, 470000102u, "k5-b"));
    fake::Attach(fake::UsbProfile(DQX_dtGAUGE, 200000103u, "gauge"));
    struct Case {
        const char* type;
        const char* identifier;
        uint32_t serial;
    };
    const Case cases[] = {
        {"K5", "470000102", 470000102u},  // by serial: the second K5
        {"K5", "k5-a", 470000101u},       // by name
        {"GAUGE", "ANY", 200000103u},     // by type
        {"ANY", "k5-b", 470000102u},      // any type, by name
    };
    for (const Case& c : cases) {
        int handle = 0;
        ASSERT_EQ(DQX_OpenS(c.type, "USB", c.identifier, &handle), DQXE_SUCCESS)
            << c.type << " " << c.identifier;
        int connection = 0, ip = -1;
        DQX_GetHandleInfo(handle, nullptr, &connection, nullptr, &ip, nullptr, nullptr);
        EXPECT_EQ(connection, DQX_ctUSB) << c.identifier;
        EXPECT_EQ(ip, 0) << c.identifier;
        EXPECT_EQ(SerialOf(handle), c.serial) << c.type << " " << c.identifier;
    }
    EXPECT_EQ(fake::OpenHandles(), 3) << "each device opened once";
    DQX_CloseAll();
    EXPECT_EQ(fake::OpenHandles(), 0);
    EXPECT_EQ(fake::AliveContexts(), 0);
}

TEST_F(UsbDevices, DevicesThatCannotBeOpenedGiveTheirCodes) {
    struct Case {
        const char* what;
        int openResult;
        int claimResult;
        int expected;
    };
    const Case cases[] = {
        {"held by another process", LIBUSB_ERROR_BUSY, 0, DQXE_DEVICE_CLAIMED_ELSEWHERE},
        {"not accessible", LIBUSB_ERROR_ACCESS, 0, DQXE_DEVICE_CLAIMED_ELSEWHERE},
        {"interface claimed elsewhere", 0, LIBUSB_ERROR_BUSY, DQXE_DEVICE_CLAIMED_ELSEWHERE},
        {"gone while opening", LIBUSB_ERROR_NO_DEVICE, 0, DQXE_DEVICE_NOT_FOUND},
        {"other failure", LIBUSB_ERROR_IO, 0, DQXE_DEVICE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        fake::Reset();
        const int id = fake::Attach(fake::UsbProfile(DQX_dtK5, 470000201u, "k5"));
        fake::SetOpenResult(id, c.openResult);
        fake::SetClaimResult(id, c.claimResult);
        int handle = 0, count = 0, handles[128], errors = 0, info = 0;
        const char* report = nullptr;
        EXPECT_EQ(DQX_OpenS("K5", "USB", "ANY", &handle), c.expected) << c.what;
        ASSERT_EQ(
            Internal_DQX_OpenAll(DQX_dtK5, DQX_ctUSB, &count, handles, &errors, &info, &report),
            DQXE_SUCCESS)
            << c.what;
        EXPECT_EQ(count, 0) << c.what;
        EXPECT_EQ(errors, 1) << c.what;
        DQX_CleanInfo(info);
        EXPECT_EQ(fake::OpenHandles(), 0) << c.what;
    }
    fake::Reset();
    int handle = 0;
    EXPECT_EQ(DQX_OpenS("K5", "USB", "ANY", &handle), DQXE_DEVICE_NOT_FOUND) << "none attached";
    // The bridge has no USB link: refused by its type, attached or not.
    fake::Attach(fake::UsbProfile(DQX_dtORBILUX_BRIDGE, 100000001u, "bridge"));
    EXPECT_EQ(DQX_Open(DQX_dtORBILUX_BRIDGE, DQX_ctUSB, "ANY", &handle), DQXE_INVALID_DEVICE_TYPE);
    EXPECT_EQ(fake::OpenHandles(), 0);
}

// The older models are recognised on USB and refused with their own codes.
TEST_F(UsbDevices, OlderModelsAreRefusedWithTheirCodes) {
    struct Case {
        int type;
        int expected;
    };
    const Case cases[] = {{DQX_dtV1, DQXE_V1_NOT_SUPPORTED_BY_DQX},
                          {DQX_dtV2, DQXE_V2_NOT_SUPPORTED_BY_DQX},
                          {DQX_dtVE5, DQXE_VE5NOT_SUPPORTED_BY_DQX}};
    for (const Case& c : cases) {
        fake::Reset();
        fake::Attach(fake::UsbProfile(c.type, 300000001u, "old"));
        int handle = 0;
        EXPECT_EQ(DQX_Open(c.type, DQX_ctUSB, "ANY", &handle), c.expected) << c.type;
        EXPECT_EQ(fake::OpenHandles(), 0) << c.type;
    }
}

// The simulator's signal is an exact ramp: raw(a, s) = (1000 a + s) mod 65535.
TEST_F(UsbDevices, StreamFromTheStreamEndpoint) {
    fake::Attach(fake::UsbProfile(DQX_dtK5, 470000401u, "k5"));
    int handle = 0;
    ASSERT_EQ(DQX_OpenS("K5", "USB", "ANY", &handle), DQXE_SUCCESS);
    DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", 1);
    const std::vector<int> list = {0, 2};
    double rate = 1000;
    ASSERT_EQ(DQX_eStreamStart(handle, 100, 2, list.data(), &rate), DQXE_SUCCESS);
    std::vector<double> data(200);
    int wrong = 0;
    for (int read = 0; read < 10; ++read) {
        int device = 0, library = 0;
        ASSERT_EQ(DQX_eStreamRead(handle, data.data(), &device, &library), DQXE_SUCCESS) << read;
        for (int k = 0; k < 100; ++k)
            for (int c = 0; c < 2; ++c) {
                const int64_t scan = read * 100 + k;
                const double expected = static_cast<double>((1000 * list[c] + scan) % 65535);
                if (data[static_cast<size_t>(2 * k + c)] != expected) ++wrong;
            }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
    DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", 0);
}

// A list of every link finds the USB device and, in a namespace of its own,
// the network device, each once: USB first.
TEST(UsbAndNetwork, ListAllHoldsBothKinds) {
    const int rc = test::RunInFreshNetworkNamespace([] {
        if (std::system("ip link add dqx0 type veth peer name dqx1 && ip addr add 10.79.0.1/24 "
                        "brd + dev dqx0 && ip addr add 10.79.0.11/24 brd + dev dqx1 && "
                        "ip link set dqx0 up && ip link set dqx1 up") != 0)
            return test::kNamespaceUnavailable;
        test::Checks check;
        test::TempDir dir;
        DQX_WriteLibraryConfigStringS(DQX_AUTO_IPS_FILE, dir.File("auto_ips.json").c_str());
        DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_ETHERNET, 300);
        DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_WIFI, 100);
        DQX_WriteLibraryConfigS(DQX_OPEN_TCP_DEVICE_TIMEOUT_MS, 500);
        fake::Reset();
        fake::Attach(fake::UsbProfile(DQX_dtK5, 470000901u, "usb-k5"));
        simtest::SimHarness sim(
            {simtest::SimHarness::NetworkDevice("10.79.0.11", 470000902u, "10.79.0.255")});
        if (!sim.Started()) return 1;
        int found = 0, types[128], connections[128], serials[128], ips[128];
        check(DQX_ListAll(DQX_dtANY, DQX_ctANY, &found, types, connections, serials, ips) ==
                  DQXE_SUCCESS,
              "list succeeds");
        check(found == 2, "one USB and one network device");
        check(found >= 1 && connections[0] == DQX_ctUSB && serials[0] == 470000901 && ips[0] == 0,
              "the USB device first, without an address");
        check(found == 2 && serials[1] == 470000902 && ips[1] == 0x0A4F000B,
              "then the network device");
        check(fake::OpenHandles() == 0 && fake::AliveContexts() == 0,
              "listing leaves nothing open");
        return check.Failures();
    });
    if (rc == test::kNamespaceUnavailable) GTEST_SKIP() << "network namespaces cannot be made here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace dqx
