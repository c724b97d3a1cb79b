/*
 * These tests cover AttributeLoader. It fills a network connection's attributes by reading
 * registers from the device at the other end. That device is a FakeDevice answering a
 * ScriptedConnection, so each test sets or fails registers and then runs one load. A load yields
 * the device type, the medium taken from the active interface, the packet maximum capped by the
 * DQX_LIMIT_NUM_BYTES_PER_PACKET setting, the serial number, the firmware version and the name.
 * Failures come out as a thrown int or an AttributeLoadError, and Load turns either into one code.
 */
#include "devices/AttributeLoader.h"

#include <gtest/gtest.h>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DeviceRegisters.h"
#include "devices/OpenRequest.h"
#include "support/FakeDevice.h"
#include "support/ScriptedConnection.h"

namespace dqx {
namespace {

using test::FakeDevice;
using test::ScriptedConnection;

// A device on the other end of a fresh network link, before its attributes are known.
struct NewLink {
    // Defaults describe a K5 on Ethernet. Each register set here is what the loader will read,
    // because the connection answers every request through device.Respond.
    explicit NewLink(int productId = DQX_dtK5,
                     int activeInterface = reg::kActiveInterfaceEthernet) {
        connection = std::make_shared<ScriptedConnection>(kNullDeviceType, kMediumNetwork, 62);
        connection->AnswerWith(
            [this](const std::vector<uint8_t>& request) { return device.Respond(request); });
        device.Set16(reg::kProductId, static_cast<uint16_t>(productId));
        device.Set32(reg::kActiveInterface, static_cast<uint32_t>(activeInterface));
        device.Set16(reg::kMaxPacketBytesEthernet, 1040);
        device.Set16(reg::kMaxPacketBytesWifi, 500);
        device.Set32(reg::kSerialNumber, 470012345);
        device.SetFloat(reg::kFirmwareVersion, 1.02f);
        device.SetText(reg::kDeviceName, "Bench K5", reg::kDeviceNameRegisters);
    }
    // Returns 0 on success, or the code of either kind of failure. The requested type lets a test
    // ask for a particular model.
    int Load(int requestedType = DQX_dtANY) {
        try {
            AttributeLoader(connection, 100)
                .Load(OpenRequest::FromParts(requestedType, kMediumNetwork, 2));
        } catch (int code) {
            return code;
        } catch (const AttributeLoadError& e) {
            return e.code;
        }
        return 0;
    }
    FakeDevice device;
    std::shared_ptr<ScriptedConnection> connection;
};

TEST(AttributeLoader, ReadsEveryAttribute) {
    NewLink link;
    ASSERT_EQ(link.Load(), 0);
    // The connection was opened as a network medium. After the load its medium is Ethernet, taken
    // from the active interface register.
    const DevAttributes& a = link.connection->GetAttributes();
    EXPECT_EQ(a.GetDeviceType(), DQX_dtK5);
    EXPECT_EQ(link.connection->GetMedium(), kMediumEthernet);
    EXPECT_EQ(a.GetRawMaxPacketBytes(), 1040);
    EXPECT_EQ(a.GetSerialNumber(), 470012345u);
    EXPECT_FLOAT_EQ(a.GetFirmwareVersion(), 1.02f);
    EXPECT_EQ(a.GetName(), "Bench K5");
    EXPECT_TRUE(a.IsLoaded());
}

TEST(AttributeLoader, PacketMaximumRules) {
    struct Case {
        const char* what;
        int activeInterface;
        // Reads of the packet maximum register fail for this case, instead of returning a value.
        int deviceValue;  // -1: the read fails
        int limit;
        int expected;
    };
    // When the register is unreadable, or holds a value as small as 20, the maximum falls back to
    // 1040 on Ethernet or 500 on WiFi. Otherwise the smaller of the device value and the limit
    // wins, for example 1040 under a 200 limit gives 200.
    const Case cases[] = {
        {"Ethernet value", reg::kActiveInterfaceEthernet, 1040, 2147483647, 1040},
        {"unreadable on Ethernet", reg::kActiveInterfaceEthernet, -1, 2147483647, 1040},
        {"unreadable on WiFi", reg::kActiveInterfaceWifi, -1, 2147483647, 500},
        {"too small to be true", reg::kActiveInterfaceEthernet, 20, 2147483647, 1040},
        {"limit below the device", reg::kActiveInterfaceEthernet, 1040, 200, 200},
        {"limit above the device", reg::kActiveInterfaceEthernet, 700, 900, 700},
    };
    for (const Case& c : cases) {
        // The limit lives in the shared settings instance, so it is rewritten before each case and
        // stays set after the test.
        ASSERT_TRUE(LibraryConfigurations::GetInstance()->WriteInt("DQX_LIMIT_NUM_BYTES_PER_PACKET",
                                                                   c.limit));
        NewLink link(DQX_dtK5, c.activeInterface);
        const int address = c.activeInterface == reg::kActiveInterfaceWifi
                                ? reg::kMaxPacketBytesWifi
                                : reg::kMaxPacketBytesEthernet;
        if (c.deviceValue < 0)
            link.device.FailReadsOf(address);
        else
            link.device.Set16(address, static_cast<uint16_t>(c.deviceValue));
        EXPECT_EQ(link.Load(), 0) << c.what;
        EXPECT_EQ(link.connection->GetAttributes().GetRawMaxPacketBytes(), c.expected) << c.what;
    }
}

TEST(AttributeLoader, FailuresAndOlderModels) {
    // A V2 device whose serial read fails reports DQXE_V2_NOT_SUPPORTED_BY_DQX, not the general
    // load failure.
    NewLink refused(DQX_dtV2);
    refused.device.FailReadsOf(reg::kSerialNumber);
    EXPECT_EQ(refused.Load(), DQXE_V2_NOT_SUPPORTED_BY_DQX);

    NewLink serial;
    serial.device.FailReadsOf(reg::kSerialNumber);
    EXPECT_EQ(serial.Load(), DQXE_ATTRIBUTE_LOAD_FAILED);
    // A failed load leaves the serial at 0 and the attributes not loaded.
    EXPECT_EQ(serial.connection->GetAttributes().GetSerialNumber(), 0u);
    EXPECT_FALSE(serial.connection->GetAttributes().IsLoaded());

    NewLink unknownType(1234);
    EXPECT_EQ(unknownType.Load(), DQXE_ATTRIBUTE_LOAD_FAILED);

    // A GAUGE at firmware 1.15 still loads when its name cannot be read. It gets an empty name and
    // a packet maximum of 64, although its Ethernet register holds 1040.
    NewLink oldGauge(DQX_dtGAUGE);
    oldGauge.device.SetFloat(reg::kFirmwareVersion, 1.15f);
    oldGauge.device.FailReadsOf(reg::kDeviceName);
    EXPECT_EQ(oldGauge.Load(DQX_dtGAUGE), 0);
    EXPECT_EQ(oldGauge.connection->GetAttributes().GetName(), "");
    EXPECT_EQ(oldGauge.connection->GetAttributes().GetRawMaxPacketBytes(), 64);
}

}  // namespace
}  // namespace dqx
