/*
 * Tests the static helpers of SpecialAddressSearch, using a NixDeviceFactory and a
 * DiscoveryResults collector. TypeName maps the special address types to fixed strings. EntriesFor
 * expands one IP into DeviceAddress entries, one per port, chosen by medium and protocol. Record
 * turns an entry and a type into a JSON object. Search is driven end to end only on failure paths,
 * where the results must hold error codes and report text but no devices.
 */
#include "devices/SpecialAddressSearch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "devices/DiscoveryResults.h"
#include "devices/NixDeviceFactory.h"
#include "transport/Connection.h"

namespace dqx {
namespace {

TEST(SpecialAddressSearch, TypeNames) {
    const struct {
        int type;
        const char* name;
    } cases[] = {
        {0, "specific_ip"},
        {1, "deep_search_ip"},
        {2, "auto_ip"},
        {3, "unknown_special_address_type"},
        {-1, "unknown_special_address_type"},
    };
    // Both 3, one past the last known type, and -1 must map to the same unknown name, so the
    // mapping is bounded on each side.
    for (const auto& c : cases) EXPECT_STREQ(SpecialAddressSearch::TypeName(c.type), c.name);
}

TEST(SpecialAddressSearch, EntriesPerMediumAndListProtocol) {
    const struct {
        const char* name;
        int medium;
        int protocol;
        std::vector<int> ports;
    } cases[] = {
        {"network over UDP", kMediumNetwork, kProtocolUdp, {502, 52362}},
        {"network over TCP", kMediumNetwork, kProtocolTcp, {502}},
        {"Ethernet over UDP", kMediumEthernet, kProtocolUdp, {52362}},
        {"Ethernet over TCP", kMediumEthernet, kProtocolTcp, {502}},
        {"WiFi over UDP", kMediumWifi, kProtocolUdp, {502}},
        {"WiFi over TCP", kMediumWifi, kProtocolTcp, {502}},
        {"USB", kMediumUsb, kProtocolTcp, {}},
    };
    // inet_addr returns the address in network byte order, and each entry must carry that value
    // unchanged.
    const uint32_t ip = inet_addr("10.0.0.7");
    for (const auto& c : cases) {
        std::vector<DeviceAddress> entries =
            SpecialAddressSearch::EntriesFor(c.medium, c.protocol, ip);
        std::vector<int> ports;
        for (const DeviceAddress& entry : entries) {
            ports.push_back(entry.port);
            EXPECT_EQ(entry.ip, ip) << c.name;
            EXPECT_EQ(entry.knownDeviceType, -1) << c.name;
            EXPECT_FALSE(entry.discovered) << c.name;
            EXPECT_TRUE(entry.errorDays.empty()) << c.name;
            EXPECT_TRUE(entry.lastKnownDevice.isNull()) << c.name;
        }
        // The comparison includes order: network over UDP gives 502 and then 52362, while USB
        // gives an empty list, with no entries at all.
        EXPECT_EQ(ports, c.ports) << c.name;
    }
}

TEST(SpecialAddressSearch, RecordsNameTheirType) {
    DeviceAddress address;
    address.ip = inet_addr("192.168.1.9");
    address.port = 52362;
    Json::Value record = SpecialAddressSearch::Record(address, 1);
    EXPECT_EQ(record["ip"].asString(), "192.168.1.9");
    EXPECT_EQ(record["port"].asInt(), 52362);
    EXPECT_EQ(record["type"].asString(), "deep_search_ip");
    // With no error days the key is left out entirely rather than written as an empty array; once
    // one day is set, it appears as the first array element.
    EXPECT_FALSE(record.isMember("errorDaysSinceSuccess"));
    address.errorDays = {"2026-01-02"};
    record = SpecialAddressSearch::Record(address, 2);
    ASSERT_TRUE(record["errorDaysSinceSuccess"].isArray());
    EXPECT_EQ(record["errorDaysSinceSuccess"][0].asString(), "2026-01-02");
}

TEST(SpecialAddressSearch, UnparsableAddressesAreReportedAndSkipped) {
    NixDeviceFactory factory;
    SearchSpec spec;
    spec.request.medium = kMediumEthernet;
    DiscoveryResults results;
    // A zero-padded dotted address and a host name must both be rejected, each with its own
    // INVALID_IDENTIFIER code and report line, and neither failure stops the other.
    SpecialAddressList list{{"10.0.0.07", "host.example"}, SpecialAddressSearch::kSpecificIP};
    SpecialAddressSearch::Search(factory, kMediumEthernet, spec, list, results);
    EXPECT_EQ(results.RecordedCodes(),
              (std::vector<int>{DQXE_INVALID_IDENTIFIER, DQXE_INVALID_IDENTIFIER}));
    EXPECT_EQ(results.Count(), 0u);
    const std::string report = results.Report().toStyledString();
    EXPECT_NE(report.find("Error parsing specific_ip special address: 10.0.0.07"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Error parsing specific_ip special address: host.example"),
              std::string::npos)
        << report;
}

TEST(SpecialAddressSearch, AnInvalidMediumEndsTheSearchWithOneRecord) {
    NixDeviceFactory factory;
    SearchSpec spec;
    DiscoveryResults results;
    SpecialAddressList list{{"10.0.0.7"}, SpecialAddressSearch::kDeepSearchIP};
    // With the USB medium the single listed address yields exactly one UNKNOWN_ERROR code and no
    // INVALID_IDENTIFIER.
    SpecialAddressSearch::Search(factory, kMediumUsb, spec, list, results);
    EXPECT_EQ(results.RecordedCodes(), (std::vector<int>{DQXE_UNKNOWN_ERROR}));
}

}  // namespace
}  // namespace dqx
