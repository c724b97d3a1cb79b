#include "devices/OpenRequest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>

#include "api/TevorakM.h"
#include "support/Raised.h"

namespace dqx {
namespace {

using test::Raised;

// Returns the address in the s_addr form that inet_pton writes (network byte order), for
// comparison with ParseIPv4.
uint32_t Ip(const char* text) {
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

TEST(OpenRequest, DeviceAndConnectionTypeNames) {
    // Names ignore case and work with or without the DQX_dt prefix, digit strings are taken as
    // numbers, and both empty and "ANY" give 0.
    const std::pair<const char*, int> deviceTypes[] = {
        {"dqx_dtk5", 7}, {"k5", 7},          {"7", 7},
        {"", 0},         {"ANY", 0},         {"KSERIES", 84},
        {"gauge", 200},  {"DQX_DTPXR", 204}, {"ORBILUX_BRIDGE", 1000},
        {"v2", 6},
    };
    for (const auto& t : deviceTypes)
        EXPECT_EQ(OpenRequest::ParseDeviceType(t.first), t.second) << t.first;
    // An unknown name and an unknown number throw different codes.
    EXPECT_EQ(Raised([] { OpenRequest::ParseDeviceType("K7"); }), DQXE_INVALID_DEVICE_TYPE_NAME);
    EXPECT_EQ(Raised([] { OpenRequest::CheckDeviceType(5); }), DQXE_INVALID_DEVICE_TYPE);

    // Connection types follow the same rules: any case, an optional prefix, digits as numbers, and
    // empty giving 0.
    const std::pair<const char*, int> connectionTypes[] = {
        {"dqx_ctwifi_udp", 7}, {"ETH", 3}, {"eth_any", 9}, {"UDP", 5},
        {"ANY_TCP", 0},        {"11", 11}, {"", 0},
    };
    for (const auto& c : connectionTypes)
        EXPECT_EQ(OpenRequest::ParseConnectionType(c.first), c.second) << c.first;
    EXPECT_EQ(Raised([] { OpenRequest::ParseConnectionType("SERIAL"); }),
              DQXE_INVALID_CONNECTION_TYPE_NAME);
    int medium, protocol;
    EXPECT_EQ(Raised([&] { OpenRequest::MediumAndProtocol(12, &medium, &protocol); }),
              DQXE_INVALID_CONNECTION_TYPE);
}

TEST(OpenRequest, Identifiers) {
    struct Case {
        int connectionType;
        const char* identifier;
        int kind;
        int code;
    };
    // Only "DQX_DEMO_MODE" in this exact case, or "-2", asks for demo mode; the lowercase form is
    // a name. In the same way, "LOCALHOST" is a name but "localhost" is refused. A port under
    // connection type ANY is overspecified but is allowed with TCP.
    const Case cases[] = {
        {DQX_ctANY, "DQX_DEMO_MODE", OpenRequest::kDemo, 0},
        {DQX_ctANY, "-2", OpenRequest::kDemo, 0},
        {DQX_ctANY, "dqx_demo_mode", OpenRequest::kName, 0},
        {DQX_ctANY, "", OpenRequest::kAny, 0},
        {DQX_ctANY, "any", OpenRequest::kAny, 0},
        {DQX_ctANY, "DQX_idANY", OpenRequest::kAny, 0},
        {DQX_ctANY, "470012345", OpenRequest::kSerialNumber, 0},
        {DQX_ctANY, "MyDevice", OpenRequest::kName, 0},
        {DQX_ctANY, "LOCALHOST", OpenRequest::kName, 0},
        {DQX_ctANY, "localhost", 0, DQXE_LOCALHOST_NOT_ALLOWED},
        {DQX_ctANY, "192.168.1.10:502", 0, DQXE_OVERSPECIFIED_PORT},
        {DQX_ctTCP, "192.168.1.10:503", OpenRequest::kIpAddress, 0},
        {DQX_ctTCP, "0xC0.168.1.10", 0, DQXE_INVALID_IDENTIFIER_FORMAT},
        {DQX_ctTCP, "1.2.3", 0, DQXE_INVALID_IDENTIFIER},
        {DQX_ctTCP, "300.1.1.1", 0, DQXE_INVALID_IDENTIFIER},
        {DQX_ctTCP, "12#4", 0, DQXE_INVALID_IDENTIFIER},
    };
    for (const Case& c : cases) {
        OpenRequest request;
        int code = Raised(
            [&] { request = OpenRequest::FromNumbers(DQX_dtANY, c.connectionType, c.identifier); });
        EXPECT_EQ(code, c.code) << c.identifier;
        if (code == 0) {
            EXPECT_EQ(request.identifierKind, c.kind) << c.identifier;
        }
    }
}

TEST(OpenRequest, AddressesPortsAndPipes) {
    // Leading zeros are read as decimal, and octets with 0x or bare hex digits are read as hex, so
    // all three texts give 192.168.1.10. Mixing a 0x octet with decimal ones is refused (see the
    // Identifiers table).
    for (const char* text : {"192.168.001.010", "0xC0.0xA8.0x01.0x0A", "C0.A8.01.0A"})
        EXPECT_EQ(OpenRequest::ParseIPv4(text), Ip("192.168.1.10")) << text;

    // After a serial number, ":2" is read as a USB pipe, and portUnspecified becomes false.
    OpenRequest serial = OpenRequest::FromNumbers(DQX_dtK5, DQX_ctUSB, "470012345:2");
    EXPECT_EQ(serial.identifierKind, OpenRequest::kSerialNumber);
    EXPECT_EQ(serial.serialNumber, 470012345u);
    EXPECT_EQ(serial.usbPipe, 2);
    EXPECT_FALSE(serial.portUnspecified);

    OpenRequest tcp = OpenRequest::FromTexts("K5", "TCP", "127.0.0.1:1502");
    EXPECT_EQ(tcp.port, 1502);
    EXPECT_EQ(tcp.ipAddress, Ip("127.0.0.1"));
    EXPECT_EQ(tcp.medium, 2);
    EXPECT_EQ(tcp.protocol, 2);

    // When no port is given, the default depends on the connection type.
    EXPECT_EQ(OpenRequest::FromTexts("ANY", "ETHERNET_UDP", "ANY").port, 52362);
    EXPECT_EQ(OpenRequest::FromTexts("ANY", "WIFI_UDP", "ANY").port, 502);
    EXPECT_EQ(OpenRequest::FromTexts("ANY", "ANY_UDP", "ANY").port, 502);
    // A null identifier is treated as "DQX_idANY".
    OpenRequest null = OpenRequest::FromNumbers(0, 0, nullptr);
    EXPECT_EQ(null.identifierKind, OpenRequest::kAny);
    EXPECT_EQ(null.identifier, "DQX_idANY");
}

TEST(OpenRequest, TypeMatching) {
    // 0 matches any type. 84, the value "KSERIES" parses to, matches 4 and 7 but not 200. The pair
    // (7, 4) does not match.
    EXPECT_TRUE(DeviceTypeMatches(0, 200));
    EXPECT_TRUE(DeviceTypeMatches(84, 4));
    EXPECT_TRUE(DeviceTypeMatches(84, 7));
    EXPECT_FALSE(DeviceTypeMatches(84, 200));
    EXPECT_FALSE(DeviceTypeMatches(7, 4));
}

}  // namespace
}  // namespace dqx
