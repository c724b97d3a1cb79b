// The report of a search: error records about the same device replace each
// other in place, special addresses are listed once, and neither costs a
// pass over everything recorded before (files of many bad entries).
#include "devices/DiscoveryResults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dqx {
namespace {

// A failure whose subject is an address under deviceHints. Records with the same ip and port are
// about the same device.
Json::Value ByAddress(const std::string& ip, int port) {
    Json::Value failure;
    failure["deviceHints"]["ip"] = ip;
    failure["deviceHints"]["port"] = port;
    return failure;
}

// A device given by connection type and serial number. Records with the same pair are about the
// same device.
Json::Value BySerial(int connectionType, int serial) {
    Json::Value device;
    device["dqxConnectionType"] = connectionType;
    device["serialNumber"] = serial;
    return device;
}

std::vector<int> Codes(const DiscoveryResults& results) {
    return results.RecordedCodes();
}

TEST(DiscoveryResults, ARecordAboutTheSameDeviceReplacesTheEarliestInPlace) {
    DiscoveryResults results;
    // Trace: 6 replaces 1 and 7 replaces 2, each in its own slot, while 8 has another port and is
    // appended. 9 matches 7 by serial and 3 by address (given here at the top level, not under
    // deviceHints). 7's slot comes first, so 9 takes it and 3 stays.
    results.Record(1, "a", ByAddress("10.0.0.1", 502));
    results.Record(2, "b", Json::Value(), BySerial(3, 470000001));
    results.Record(3, "c", ByAddress("10.0.0.2", 502));
    results.Record(4, "no subject");
    results.Record(5, "no subject");  // records about nothing in particular all stay
    results.Record(6, "a again", ByAddress("10.0.0.1", 502));
    results.Record(7, "b again", Json::Value(), BySerial(3, 470000001));
    results.Record(8, "other port", ByAddress("10.0.0.2", 503));
    // Both keys, each matching another record: the earlier of the two goes.
    Json::Value both = BySerial(3, 470000001);
    both["ip"] = "10.0.0.2";
    both["port"] = 502;
    results.Record(9, "both", Json::Value(), both);
    EXPECT_EQ(Codes(results), (std::vector<int>{6, 9, 3, 4, 5, 8}));
    results.Record(10, "c again", ByAddress("10.0.0.2", 502));
    EXPECT_EQ(Codes(results), (std::vector<int>{6, 10, 3, 4, 5, 8}));
}

TEST(DiscoveryResults, ManyRecordsAreAllKept) {
    DiscoveryResults results;
    constexpr int kEntries = 20000;
    // i/65536 is 0 for every i below 20000, which gives 20000 distinct addresses of the form
    // 10.0.b.c.
    for (int i = 0; i < kEntries; ++i)
        results.Record(1000 + i % 7, "bad entry",
                       ByAddress("10." + std::to_string(i / 65536) + "." +
                                     std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
                                 502));
    // Every even entry is recorded again with code 1. Each one replaces its own slot, so the count
    // stays 20000.
    for (int i = 0; i < kEntries; i += 2)
        results.Record(1, "again",
                       ByAddress("10." + std::to_string(i / 65536) + "." +
                                     std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
                                 502));
    const std::vector<int> codes = Codes(results);
    ASSERT_EQ(codes.size(), static_cast<size_t>(kEntries));
    for (int i = 0; i < kEntries; ++i) ASSERT_EQ(codes[i], i % 2 ? 1000 + i % 7 : 1) << i;
}

TEST(DiscoveryResults, SpecialAddressesAreListedOnce) {
    DiscoveryResults results;
    Json::Value first;
    first["ip"] = "10.0.0.1";
    first["port"] = 502;
    first["type"] = 1;
    // AddSpecialAddress always adds. AddSpecialAddressOnce skips an entry with the same ip and
    // port even when its type differs, so type 1 stays and the port 503 entry is listed once.
    results.AddSpecialAddress(first);
    Json::Value same = first;
    same["type"] = 2;
    results.AddSpecialAddressOnce(same);
    Json::Value other = first;
    other["port"] = 503;
    results.AddSpecialAddressOnce(other);
    results.AddSpecialAddressOnce(other);
    const Json::Value listed = results.Report()["specificIPs"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["type"], 1);
    EXPECT_EQ(listed[1]["port"], 503);
}

}  // namespace
}  // namespace dqx
