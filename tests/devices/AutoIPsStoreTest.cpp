/*
 * Tests the store that remembers device IP addresses in a JSON file, which discovery reads to
 * offer extra addresses and writes back after addresses fail or answer. The fixture gives each
 * test its own file, its own lock name and a shared calendar day that the store's clock lambda
 * reads, so a test moves "today" by assigning through day_. The static conversions are checked
 * directly: document and text layout, parsing with per-element records, file reading, dates and
 * which addresses a listing may use. Store instances then go through GetAutoIPs, AddNewAddress,
 * MarkAddressFailed, MarkAddressSucceeded and SaveAutoIPs, and the saved file is read back from
 * disk. The last tests fork processes to check concurrent saves, kills during a save, planted
 * links and a file size limit.
 */
#include "devices/AutoIPsStore.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "devices/DeviceDiscovery.h"
#include "devices/DiscoveryResults.h"
#include "platform/NamedMutexLock.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using boost::gregorian::date;

uint32_t Ip(const char* text) {
    // Returns the address in network byte order, as inet_addr gives it, which is the form the
    // tests compare DeviceAddress::ip against.
    return inet_addr(text);
}

// Defaults to port 502 and DQX_dtK5. The layout test expects that type to be written as deviceType
// 7.
DeviceAddress Address(const char* ip, int port = 502, int type = DQX_dtK5) {
    DeviceAddress address;
    address.ip = Ip(ip);
    address.port = port;
    address.knownDeviceType = type;
    return address;
}

// Builds eight members, but the layout test expects only dqxConnectionType, firmware, name,
// serialNumber and usableMaxPacketBytes in the file. The connection type and serial vary because
// the moved-device test matches on them.
Json::Value Device(int connectionType, int serial) {
    Json::Value device;
    device["deviceType"] = DQX_dtK5;
    device["dqxConnectionType"] = connectionType;
    device["serialNumber"] = serial;
    device["name"] = "bench";
    device["firmware"] = "1.0148";
    device["usableMaxPacketBytes"] = 1040;
    device["ip"] = "10.0.0.9";
    device["port"] = 502;
    return device;
}

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // A failed parse only fails the expectation. The value is still returned, so the test goes on
    // with whatever was read.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

std::string Indented(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Tab indentation, the form the store's messages are expected to embed elements and roots in,
    // so a message can be compared against Indented(Parse(element)).
    builder["indentation"] = "\t";
    return Json::writeString(builder, value);
}

// Waits for a forked child, killing it once timeoutMs have passed; its wait
// status, or -1.
int WaitForChild(pid_t child, int timeoutMs) {
    // Polls every 10 ms, so a timeout of 60000 gives at most 6000 polls. With WNOHANG, waitpid
    // returns 0 while the child still runs.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return status;
        usleep(10000);
    }
    // Kills and then reaps the child, so no zombie is left behind and the caller's status checks
    // see -1 rather than a real status.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// Directory names other than "." and "..", in readdir order, so callers sort or expect a single
// name. A directory that cannot be opened gives an empty list.
std::vector<std::string> Listing(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Copies the exceptions array into the caller's keep, so the returned reference points at a value
// the caller owns for as long as it needs it.
const Json::Value& Exceptions(const DiscoveryResults& results, Json::Value& keep) {
    keep = results.Report()["exceptions"];
    return keep;
}

// A store on a file of the test's own, with a lock name of its own and a
// calendar the test turns.
class AutoIPsStoreTest : public ::testing::Test {
protected:
    // The lock file lives at a path derived from lockName_ rather than in dir_. Unlinking it keeps
    // per-pid, per-test lock files from piling up between runs.
    void TearDown() override { unlink(NamedMutexLock::LockFilePath(lockName_).c_str()); }

    // Each call makes a fresh store over the same path and lock name, as separate runs or forked
    // processes would.
    std::shared_ptr<AutoIPsStore> MakeStore() {
        auto day = day_;
        // The lambda captures a copy of the shared_ptr, so the store reads whatever date the test
        // has assigned to *day_ at the moment it asks.
        auto store = std::make_shared<AutoIPsStore>([day] { return *day; }, lockName_);
        store->SetAutoIPsPath(path_);
        return store;
    }
    // Reads the saved file through the static reader and parser. Any test that uses this helper
    // therefore also checks that the file opened, parsed and had no unusable element.
    std::vector<DeviceAddress> FileAddresses() {
        Json::Value document;
        std::string text;
        EXPECT_EQ(AutoIPsStore::ReadDocument(path_, &document, &text), 0) << text;
        DiscoveryResults results;
        std::vector<DeviceAddress> addresses = AutoIPsStore::FromDocument(document, results);
        // Any recorded code means an element was dropped, which would hide a damaged or
        // half-written file.
        EXPECT_EQ(results.RecordedCodes().size(), 0u);
        return addresses;
    }
    // Matches on both ip and port. The pointer refers into addresses, so callers that pass a
    // temporary vector only compare the result with nullptr.
    const DeviceAddress* Find(const std::vector<DeviceAddress>& addresses, const char* ip,
                              int port = 502) {
        for (const DeviceAddress& address : addresses) {
            if (address.ip == Ip(ip) && address.port == port) return &address;
        }
        return nullptr;
    }

    test::TempDir dir_;
    // dir_ is declared before path_, so the directory exists by the time this initializer calls
    // File.
    const std::string path_ = dir_.File("dqx_auto_ips.json");
    // The pid and test name keep tests and concurrently running test binaries from contending for
    // the same named lock.
    const std::string lockName_ = "dqx_auto_ips_test_" + std::to_string(getpid()) + "_" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Shared with every store MakeStore creates, so assigning *day_ changes the date those stores
    // see.
    std::shared_ptr<date> day_ = std::make_shared<date>(2026, 3, 1);
};

TEST_F(AutoIPsStoreTest, FileLayoutOfEachKindOfAddress) {
    struct Case {
        const char* what;
        DeviceAddress address;
        const char* expected;  // compact JSON of the element
    };
    // Non-default port and type check that both are written as given; DQX_dtK2 is expected to
    // appear as deviceType 4.
    DeviceAddress failing = Address("10.0.0.2", 52362, DQX_dtK2);
    // Given newest first; the expected element lists the error days oldest first.
    failing.errorDays = {"2026-02-03", "2025-12-31"};
    DeviceAddress known = Address("192.168.1.20");
    known.lastKnownDevice = Device(3, 470012345);
    // Only serialNumber is set, so the other four written members are expected as null.
    DeviceAddress partial = Address("192.168.1.21");
    partial.lastKnownDevice["serialNumber"] = 7;
    // An empty object counts as no device, so lastKnownDevice is left out of the element entirely.
    DeviceAddress emptyDevice = Address("192.168.1.22");
    emptyDevice.lastKnownDevice = Json::Value(Json::objectValue);
    const Case cases[] = {
        {"plain", Address("10.0.0.1"),
         R"({"deviceType":7,"errorDaysSinceSuccess":[],"ip":"10.0.0.1","port":502})"},
        {"error days ascending", failing,
         R"({"deviceType":4,"errorDaysSinceSuccess":["2025-12-31","2026-02-03"],)"
         R"("ip":"10.0.0.2","port":52362})"},
        {"last known device: five members only", known,
         R"({"deviceType":7,"errorDaysSinceSuccess":[],"ip":"192.168.1.20",)"
         R"("lastKnownDevice":{"dqxConnectionType":3,"firmware":"1.0148","name":"bench",)"
         R"("serialNumber":470012345,"usableMaxPacketBytes":1040},"port":502})"},
        {"missing members null", partial,
         R"({"deviceType":7,"errorDaysSinceSuccess":[],"ip":"192.168.1.21",)"
         R"("lastKnownDevice":{"dqxConnectionType":null,"firmware":null,"name":null,)"
         R"("serialNumber":7,"usableMaxPacketBytes":null},"port":502})"},
        {"empty device left out", emptyDevice,
         R"({"deviceType":7,"errorDaysSinceSuccess":[],"ip":"192.168.1.22","port":502})"},
    };
    for (const Case& c : cases) {
        const Json::Value document = AutoIPsStore::ToDocument({c.address});
        ASSERT_TRUE(document["autoIPs"].isArray());
        EXPECT_EQ(document["autoIPs"][0], Parse(c.expected)) << c.what;
    }
    // Indented with tabs, and read back as written.
    const std::string text = AutoIPsStore::ToText({known, failing});
    // A newline followed by one tab before the key shows that autoIPs is a top-level member
    // indented with tabs.
    EXPECT_NE(text.find("\n\t\"autoIPs\""), std::string::npos) << text;
    DiscoveryResults results;
    // Reading the text back keeps the order given to ToText: known first, failing second.
    std::vector<DeviceAddress> back = AutoIPsStore::FromDocument(Parse(text), results);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].ip, known.ip);
    EXPECT_EQ(back[0].lastKnownDevice["serialNumber"], 470012345);
    EXPECT_EQ(back[1].errorDays, failing.errorDays);
    EXPECT_EQ(back[1].knownDeviceType, DQX_dtK2);
    // Addresses read from the file are not marked as discovered.
    EXPECT_FALSE(back[1].discovered);
}

TEST_F(AutoIPsStoreTest, DatesAsCalendarDates) {
    struct Case {
        date day;
        const char* text;
    };
    const Case cases[] = {{date(2026, 1, 5), "2026-01-05"},
                          {date(1999, 12, 31), "1999-12-31"},
                          {date(2024, 2, 29), "2024-02-29"}};
    for (const Case& c : cases) {
        // Dates are written year-month-day with zero padding, and ParseDate reverses DateText,
        // including a leap day.
        EXPECT_EQ(AutoIPsStore::DateText(c.day), c.text);
        EXPECT_EQ(AutoIPsStore::ParseDate(c.text), c.day);
    }
}

TEST_F(AutoIPsStoreTest, EachUnusableEntryIsDroppedWithItsRecord) {
    struct Case {
        const char* element;
        int code;
        const char* message;  // null: the element is kept
    };
    // As these rows show, ports 502 and 52362 are accepted and 503 is not. Device types 7, -4 and
    // 0 are accepted, while -1 and 5 are not. An extra member is ignored. An octet over 255 or
    // with a leading zero is rejected. A well-formed day that is not on the calendar gives a
    // different message from a word that is not a date.
    const Case cases[] = {
        {R"({"ip":"10.0.0.1","port":502,"deviceType":7})", 0, nullptr},
        {R"({"ip":"10.0.0.1","port":52362,"deviceType":-4,"errorDaysSinceSuccess":[]})", 0,
         nullptr},
        {R"({"ip":"10.0.0.1","port":502,"deviceType":0,"other":1})", 0, nullptr},
        {R"({"ip":"10.0.0.1","port":503,"deviceType":7})", 1317,
         "Invalid / unrecognized port: 503"},
        {R"({"ip":"10.0.0.1","port":502,"deviceType":-1})", 1222, "Error while parsing auto IPs"},
        {R"({"ip":"10.0.0.1","port":502,"deviceType":5})", 1222, "Error while parsing auto IPs"},
        {R"({"ip":"10.0.0.256","port":502,"deviceType":7})", 1277, "Error while parsing auto IPs"},
        {R"({"ip":"10.0.0.01","port":502,"deviceType":7})", 1277, "Error while parsing auto IPs"},
        {R"({"ip":"10.0.0.1","port":502,"deviceType":7,"errorDaysSinceSuccess":["2026-02-30"]})",
         1317, "Out of range error"},
        {R"({"ip":"10.0.0.1","port":502,"deviceType":7,"errorDaysSinceSuccess":["yesterday"]})",
         1317, "Error while parsing auto IPs"},
        {R"({"ip":"10.0.0.1","port":"502","deviceType":7})", 1317, "Error while parsing auto IPs"},
    };
    // A fresh document and results for each row, so the record count belongs to that element
    // alone.
    for (const Case& c : cases) {
        Json::Value document;
        document["autoIPs"].append(Parse(c.element));
        DiscoveryResults results;
        std::vector<DeviceAddress> addresses = AutoIPsStore::FromDocument(document, results);
        Json::Value keep;
        const Json::Value& records = Exceptions(results, keep);
        // A null message marks a row whose element must be kept with nothing recorded.
        if (!c.message) {
            EXPECT_EQ(addresses.size(), 1u) << c.element;
            EXPECT_EQ(records.size(), 0u) << c.element;
            continue;
        }
        EXPECT_EQ(addresses.size(), 0u) << c.element;
        ASSERT_EQ(records.size(), 1u) << c.element;
        EXPECT_EQ(records[0]["errorCode"].asInt(), c.code) << c.element;
        EXPECT_EQ(records[0]["errorMessage"].asString(), c.message) << c.element;
    }
}

TEST_F(AutoIPsStoreTest, MissingMembersAndRootAreReportedWithTheirText) {
    const char* missing[] = {R"({"port":502,"deviceType":7})", R"({"ip":"10.0.0.1","port":502})",
                             R"({"ip":null,"port":502,"deviceType":7})"};
    for (const char* element : missing) {
        Json::Value document;
        document["autoIPs"].append(Parse(element));
        // A valid second element shows that one unusable element drops only itself.
        document["autoIPs"].append(Parse(R"({"ip":"10.0.0.9","port":502,"deviceType":7})"));
        DiscoveryResults results;
        std::vector<DeviceAddress> addresses = AutoIPsStore::FromDocument(document, results);
        // An element missing ip or deviceType, or with a null ip, is reported with its
        // tab-indented text and dropped.
        EXPECT_EQ(addresses.size(), 1u) << "the other element stays";
        Json::Value keep;
        const Json::Value& records = Exceptions(results, keep);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["errorCode"].asInt(), 1317);
        EXPECT_EQ(records[0]["errorMessage"].asString(),
                  "json IP did not have an expected param (ip or port or deviceType): " +
                      Indented(Parse(element)));
    }
    // A root without an autoIPs member yields no addresses and one record that embeds the whole
    // root.
    const Json::Value root = Parse(R"({"addresses":[]})");
    DiscoveryResults results;
    EXPECT_TRUE(AutoIPsStore::FromDocument(root, results).empty());
    Json::Value keep;
    const Json::Value& records = Exceptions(results, keep);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["errorCode"].asInt(), 1317);
    EXPECT_EQ(records[0]["errorMessage"].asString(),
              "root[\"autoIPs\"] was null. root was: " + Indented(root));
}

TEST_F(AutoIPsStoreTest, ReadingTheFile) {
    Json::Value document;
    std::string text;
    // No file yet is nothing remembered; a path that cannot be read is a failure.
    EXPECT_EQ(AutoIPsStore::ReadDocument(dir_.File("none.json"), &document, &text), 0);
    // Whatever ReadDocument leaves behind for a missing file, FromDocument turns it into no
    // addresses and no record, unlike a root that lacks autoIPs.
    DiscoveryResults none;
    EXPECT_TRUE(AutoIPsStore::FromDocument(document, none).empty());
    EXPECT_TRUE(none.RecordedCodes().empty());
    // A directory at the path exists but cannot be read as a file, so the read returns 1316
    // together with the text "File open failure".
    ASSERT_EQ(mkdir(dir_.File("a-directory").c_str(), 0700), 0);
    EXPECT_EQ(AutoIPsStore::ReadDocument(dir_.File("a-directory"), &document, &text), 1316);
    EXPECT_EQ(text, "File open failure");
    // Truncated JSON makes ReadDocument return 1317 and put the reader's error text into text.
    dir_.Write("broken.json", "{\"autoIPs\": [");
    EXPECT_EQ(AutoIPsStore::ReadDocument(dir_.File("broken.json"), &document, &text), 1317);
    EXPECT_FALSE(text.empty()) << "the reader's own messages";
    // Comments are accepted, since the CharReaderBuilder defaults in the JSON library allow them.
    dir_.Write("comments.json",
               "// kept by the library\n{\"autoIPs\": [ /* one */ {\"port\": 502, "
               "\"deviceType\": 7, \"ip\": \"10.0.0.1\"}]}");
    EXPECT_EQ(AutoIPsStore::ReadDocument(dir_.File("comments.json"), &document, &text), 0);
    DiscoveryResults results;
    EXPECT_EQ(AutoIPsStore::FromDocument(document, results).size(), 1u);
}

// The status texts of the report, and a save that could not write keeping
// the run's news for the next save.
TEST_F(AutoIPsStoreTest, ReportTextsWhenTheFileCannotBeReadOrWritten) {
    // Each record message is the caller's prefix, then ": ", then the failure text, then ". File:
    // " and the path.
    const std::string missingDir = dir_.File("not-yet");
    auto store = MakeStore();
    store->SetAutoIPsPath(missingDir + "/dqx_auto_ips.json");
    store->AddNewAddress(Address("10.0.0.5"));
    DiscoveryResults results;
    ListParams params = DeviceDiscovery::GetListParameters(kMediumEthernet, SearchSpec());
    std::vector<DeviceAddress> addresses;
    // The load finds no file and records nothing, but still offers the address added during this
    // run.
    store->GetAutoIPs(params, addresses, results);
    store->SaveAutoIPs(results);
    const std::string file = ". File: " + missingDir + "/dqx_auto_ips.json";
    Json::Value keep;
    // A file that is not there yet is nothing remembered; only the write that
    // cannot create it is a failure.
    const Json::Value& records = Exceptions(results, keep);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["errorCode"].asInt(), 1316);
    EXPECT_EQ(records[0]["errorMessage"].asString(),
              "Error while saving auto IP information to file: File open failure" + file);
    // The new address was offered, and is written once the directory exists.
    ASSERT_EQ(addresses.size(), 1u);
    // The next save has no new AddNewAddress call, yet the file gets 10.0.0.5. The store kept the
    // address after the failed save.
    ASSERT_EQ(mkdir(missingDir.c_str(), 0700), 0);
    DiscoveryResults again;
    store->SaveAutoIPs(again);
    EXPECT_TRUE(again.RecordedCodes().empty());

    // A path that exists but cannot be read is reported by both the load and
    // the save.
    const std::string unreadable = dir_.File("a-directory");
    ASSERT_EQ(mkdir(unreadable.c_str(), 0700), 0);
    // The load records one failure. The save records two in order: its own preparatory load and
    // then the write, for three in all.
    store->SetAutoIPsPath(unreadable);
    DiscoveryResults failing;
    store->GetAutoIPs(params, addresses, failing);
    store->SaveAutoIPs(failing);
    Json::Value keepFailing;
    const Json::Value& failures = Exceptions(failing, keepFailing);
    ASSERT_EQ(failures.size(), 3u);
    const char* expected[] = {
        "Error while loading state from file to retrieve auto IPs: File open failure",
        "Error while loading state in preparation to save auto IPs file: File open failure",
        "Error while saving auto IP information to file: File open failure"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(failures[i]["errorCode"].asInt(), 1316);
        EXPECT_EQ(failures[i]["errorMessage"].asString(), expected[i] + (". File: " + unreadable));
    }
    // The file written earlier in the other directory is left alone by the saves aimed at the
    // unreadable path.
    Json::Value document;
    std::string text;
    ASSERT_EQ(AutoIPsStore::ReadDocument(missingDir + "/dqx_auto_ips.json", &document, &text), 0);
    EXPECT_EQ(document["autoIPs"].size(), 1u);
}

// Each row lists medium, listing protocol, request protocol, remembered port, requested device
// type, remembered device type, and whether the address may be offered. Port 502 serves Ethernet
// TCP and WiFi UDP; 52362 serves WiFi TCP, network UDP and a request that allows any protocol.
TEST_F(AutoIPsStoreTest, WhichRememberedAddressesServeAListing) {
    struct Case {
        int medium, listProtocol, requestProtocol, port, requestType, knownType;
        bool applies;
    };
    const int E = kMediumEthernet, W = kMediumWifi, N = kMediumNetwork;
    const int TCP = kProtocolTcp, UDP = kProtocolUdp, ANY = kProtocolAny;
    const Case cases[] = {
        {E, TCP, TCP, 502, 0, 7, true},
        {E, TCP, TCP, 52362, 0, 7, false},  // nothing allows UDP
        {E, UDP, UDP, 502, 0, 7, false},    // nothing allows TCP: no remembered address
        {E, UDP, UDP, 52362, 0, 7, false},
        {E, UDP, ANY, 52362, 0, 7, true},  // the request also allows TCP
        {E, TCP, kProtocolUsbOrTcp, 52362, 0, 7, false},
        {W, UDP, UDP, 502, 0, 7, true},
        {W, UDP, UDP, 52362, 0, 7, false},
        {W, TCP, TCP, 52362, 0, 7, true},
        {N, UDP, UDP, 52362, 0, 7, true},
        {E, TCP, TCP, 502, DQX_dtKSERIES, 4, true},
        {E, TCP, TCP, 502, DQX_dtK5, 4, false},  // device type does not match
        {E, TCP, TCP, 502, DQX_dtGAUGE, 200, true},
    };
    for (const Case& c : cases) {
        ListParams params;
        params.medium = c.medium;
        params.listProtocol = c.listProtocol;
        params.requestProtocol = c.requestProtocol;
        // A requested type of 0 leaves the device type open. DQX_dtKSERIES admits remembered type
        // 4, while DQX_dtK5 does not.
        params.spec.request.deviceType = c.requestType;
        EXPECT_EQ(AutoIPsStore::Applies(Address("10.0.0.1", c.port, c.knownType), params),
                  c.applies)
            << "medium " << c.medium << " list " << c.listProtocol << " request "
            << c.requestProtocol << " port " << c.port << " type " << c.requestType;
    }
}

TEST_F(AutoIPsStoreTest, RememberedAddressesAreOfferedOnceWithTheirRecord) {
    DeviceAddress failing = Address("10.0.0.2");
    failing.errorDays = {"2026-02-01"};
    // The file remembers two addresses, one of them with an error day.
    dir_.Write("dqx_auto_ips.json", AutoIPsStore::ToText({Address("10.0.0.1"), failing}));
    auto store = MakeStore();
    ListParams params = DeviceDiscovery::GetListParameters(kMediumEthernet, SearchSpec());
    std::vector<DeviceAddress> addresses = {Address("10.0.0.1")};
    DiscoveryResults results;
    store->GetAutoIPs(params, addresses, results);
    store->GetAutoIPs(params, addresses, results);  // a second broadcast attempt
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[1].ip, Ip("10.0.0.2"));
    EXPECT_TRUE(results.RecordedCodes().empty());
    // Both remembered addresses are reported once, tagged auto_ip, and the failing one carries its
    // error days.
    const Json::Value special = results.Report()["specificIPs"];
    EXPECT_EQ(special, Parse(R"([{"ip":"10.0.0.1","port":502,"type":"auto_ip"},
        {"ip":"10.0.0.2","port":502,"type":"auto_ip","errorDaysSinceSuccess":["2026-02-01"]}])"));
}

TEST_F(AutoIPsStoreTest, FailingAddressesAgeOutAfterTenDays) {
    dir_.Write("dqx_auto_ips.json", AutoIPsStore::ToText({Address("10.0.0.1")}));
    auto store = MakeStore();
    for (int day = 1; day <= 11; ++day) {
        *day_ = date(2026, 3, day);
        // Every failure is followed by a save that merges into the file, so the second pass on the
        // same day must not add another error day.
        for (int open = 0; open < 2; ++open) {  // twice on the same day: one error day
            store->MarkAddressFailed(Address("10.0.0.1"));
            DiscoveryResults results;
            store->SaveAutoIPs(results);
            EXPECT_TRUE(results.RecordedCodes().empty());
        }
        // Traced for day 3: the error days are March 1 to 3, three entries, with the last one
        // equal to today's text.
        const std::vector<DeviceAddress> file = FileAddresses();
        if (day <= 10) {
            ASSERT_EQ(file.size(), 1u) << "day " << day;
            EXPECT_EQ(file[0].errorDays.size(), static_cast<size_t>(day));
            EXPECT_EQ(*file[0].errorDays.rbegin(), AutoIPsStore::DateText(*day_));
        } else {
            // The eleventh consecutive day of failure removes the address from the file.
            EXPECT_TRUE(file.empty()) << "gone with the eleventh day";
        }
    }
}

TEST_F(AutoIPsStoreTest, AddressThatFailedAndWorksAgain) {
    DeviceAddress remembered = Address("10.0.0.1");
    remembered.errorDays = {"2026-02-20", "2026-02-21"};
    remembered.lastKnownDevice = Device(3, 111);
    dir_.Write("dqx_auto_ips.json", AutoIPsStore::ToText({remembered, Address("10.0.0.2")}));
    auto store = MakeStore();
    // Failed first and opened later in the same run: no error days at all.
    store->MarkAddressFailed(Address("10.0.0.2"));
    // A failure followed by a success in the same run leaves no error day at all.
    store->MarkAddressSucceeded(Address("10.0.0.2"), Device(3, 222));
    // Opened again after failing on earlier days, now with another device.
    store->MarkAddressSucceeded(Address("10.0.0.1"), Device(3, 333));
    DiscoveryResults results;
    store->SaveAutoIPs(results);
    EXPECT_TRUE(results.RecordedCodes().empty());
    const std::vector<DeviceAddress> file = FileAddresses();
    ASSERT_EQ(file.size(), 2u);
    EXPECT_TRUE(file[0].errorDays.empty());
    EXPECT_EQ(file[0].lastKnownDevice["serialNumber"], 333);
    EXPECT_TRUE(file[1].errorDays.empty());
    EXPECT_EQ(file[1].lastKnownDevice["serialNumber"], 222);
}

TEST_F(AutoIPsStoreTest, DeviceThatMovedLeavesItsOldAddressBehind) {
    struct Case {
        const char* what;
        int oldConnectionType, newConnectionType, newSerial;
        bool oldKept;
    };
    // Connection types are used as the row names describe them. Only rows where the new device
    // matches the old one's serial and medium drop the old address.
    const Case cases[] = {
        {"same medium, same serial", 3, 9, 470000011, false},
        {"another medium", 3, 4, 470000011, true},
        {"another serial", 3, 3, 470000099, true},
        {"WiFi, both", 4, 10, 470000011, false},
    };
    for (const Case& c : cases) {
        ::unlink(path_.c_str());
        // Unlinking at the top of the loop means each row starts from a file holding only the old
        // address, and a new store.
        DeviceAddress old = Address("10.77.0.11");
        old.lastKnownDevice = Device(c.oldConnectionType, 470000011);
        dir_.Write("dqx_auto_ips.json", AutoIPsStore::ToText({old}));
        auto store = MakeStore();
        // First run after the move: the old address fails for the first time,
        // the device answers at its new address.
        *day_ = date(2026, 3, 1);
        // The day is reset because the previous row left it at March 2.
        store->MarkAddressFailed(Address("10.77.0.11"));
        store->AddNewAddress(Address("10.77.0.12"));
        store->MarkAddressSucceeded(Address("10.77.0.12"),
                                    Device(c.newConnectionType, c.newSerial));
        DiscoveryResults first;
        store->SaveAutoIPs(first);
        std::vector<DeviceAddress> file = FileAddresses();
        ASSERT_NE(Find(file, "10.77.0.11"), nullptr) << c.what << ": no error day before";
        // On the first day of failure the old address is kept with one error day, whatever the
        // row.
        EXPECT_EQ(Find(file, "10.77.0.11")->errorDays.size(), 1u);
        // The next run finds the device at its new address again.
        *day_ = date(2026, 3, 2);
        // A second failing day, with the device answering at the new address again, is the point
        // at which the row decides whether the old address goes.
        store->MarkAddressFailed(Address("10.77.0.11"));
        store->MarkAddressSucceeded(Address("10.77.0.12"),
                                    Device(c.newConnectionType, c.newSerial));
        DiscoveryResults second;
        store->SaveAutoIPs(second);
        file = FileAddresses();
        EXPECT_EQ(Find(file, "10.77.0.11") != nullptr, c.oldKept) << c.what;
        ASSERT_NE(Find(file, "10.77.0.12"), nullptr) << c.what;
        // The new address carries the device from its latest success.
        EXPECT_EQ(Find(file, "10.77.0.12")->lastKnownDevice["serialNumber"], c.newSerial);
    }
}

TEST_F(AutoIPsStoreTest, DisabledStoreNeitherReadsNorWrites) {
    dir_.Write("other.json", AutoIPsStore::ToText({Address("10.0.0.1")}));
    auto store = MakeStore();
    store->SetAutoIPsPath(dir_.File("other.json"));
    // With the store disabled, loads and saves leave the file alone. AddNewAddress still records
    // the address, and MarkAddressFailed has no effect.
    store->SetAutoIPsEnabled(false);
    store->AddNewAddress(Address("10.0.0.7"));      // kept even while off
    store->MarkAddressFailed(Address("10.0.0.1"));  // ignored while off
    ListParams params = DeviceDiscovery::GetListParameters(kMediumEthernet, SearchSpec());
    std::vector<DeviceAddress> addresses;
    DiscoveryResults results;
    store->GetAutoIPs(params, addresses, results);
    store->SaveAutoIPs(results);
    EXPECT_TRUE(addresses.empty());
    EXPECT_TRUE(results.Report()["specificIPs"].empty());
    // Compares the exact text, so a save that rewrote the same content would also be caught here.
    EXPECT_EQ(test::ReadFile(dir_.File("other.json")), AutoIPsStore::ToText({Address("10.0.0.1")}));
    store->SetAutoIPsEnabled(true);
    store->SaveAutoIPs(results);
    EXPECT_TRUE(results.RecordedCodes().empty());
    Json::Value document;
    std::string text;
    ASSERT_EQ(AutoIPsStore::ReadDocument(dir_.File("other.json"), &document, &text), 0);
    ASSERT_EQ(document["autoIPs"].size(), 2u);
    EXPECT_EQ(document["autoIPs"][1]["ip"], "10.0.0.7");
    EXPECT_TRUE(document["autoIPs"][0]["errorDaysSinceSuccess"].empty());
}

TEST_F(AutoIPsStoreTest, ReplacementKeepsTheFilesPermissionsAndLeavesNoTemporaryFile) {
    dir_.Write("dqx_auto_ips.json", AutoIPsStore::ToText({}));
    // Mode 0640 differs from what the helper's writes would be expected to give, so keeping it
    // shows the replacement copies the old file's mode.
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    auto store = MakeStore();
    store->AddNewAddress(Address("10.0.0.1"));
    DiscoveryResults results;
    store->SaveAutoIPs(results);
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits, keeping only the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The directory holds exactly the saved file, so no temporary file is left after the
    // replacement.
    EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"dqx_auto_ips.json"});
}

// Temporary files of writers that were killed are removed by the next save;
// those of running writers and anything else are left alone.
TEST_F(AutoIPsStoreTest, LeftoversOfKilledWritersAreRemovedBySaving) {
    long pidMax = 0;
    // Read from /proc, so this test needs Linux. Process ids stay below pid_max, which is why
    // pidMax serves as a dead pid.
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    ASSERT_GT(pidMax, 1);
    const std::string gone = std::to_string(pidMax);  // never a running process's
    const std::string running = std::to_string(getpid());
    // Kept: the running pid's file, names with no numeric suffix after the pid, and another file's
    // leftovers.
    const std::vector<std::string> kept = {
        "dqx_auto_ips.json.tmp." + running + ".7", "dqx_auto_ips.json.tmp." + gone,
        "dqx_auto_ips.json.tmp." + gone + ".x", "other.json.tmp." + gone + ".1"};
    for (const std::string& name : kept) dir_.Write(name, "{");
    // Removed whatever their content: a dead pid with numeric suffixes, here partial JSON and an
    // empty file.
    dir_.Write("dqx_auto_ips.json.tmp." + gone + ".0", "{\"autoIPs\": [");
    dir_.Write("dqx_auto_ips.json.tmp." + gone + ".12", "");
    auto store = MakeStore();
    store->AddNewAddress(Address("10.0.0.1"));
    DiscoveryResults results;
    store->SaveAutoIPs(results);
    std::vector<std::string> expected = kept;
    expected.push_back("dqx_auto_ips.json");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listing = Listing(dir_.path());
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(listing, expected);
}

// Two processes saving at the same time, each its own addresses, round after
// round: the file ends with every address of both.
TEST_F(AutoIPsStoreTest, TwoProcessesSavingAtOnceLoseNoAddress) {
    // Each child adds addresses named 10.<child+1>.<round>.<i+1>; for example child 0, round 3, i
    // 4 gives 10.1.3.5.
    constexpr int kRounds = 20, kPerRound = 5;
    int gate[2];
    // The children block reading the pipe until the parent closes both ends. The read then returns
    // end of file in every child at once, so their saves start together.
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            close(gate[1]);
            char byte;
            (void)!read(gate[0], &byte, 1);  // both start together
            auto store = MakeStore();
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kPerRound; ++i) {
                    const std::string ip = "10." + std::to_string(child + 1) + "." +
                                           std::to_string(round) + "." + std::to_string(i + 1);
                    store->AddNewAddress(Address(ip.c_str()));
                }
                DiscoveryResults results;
                store->SaveAutoIPs(results);
                // Only codes other than 1316 count against the child.
                for (int code : results.RecordedCodes()) failures += code != 1316;
            }
            // _exit ends the child without running atexit handlers, destructors or the fixture's
            // TearDown, which would unlink the lock the other process may hold.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) {
        const int status = WaitForChild(child, 60000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::vector<DeviceAddress> file = FileAddresses();
    // 2 children × 20 rounds × 5 addresses gives 200 addresses, all expected in the final file.
    EXPECT_EQ(file.size(), static_cast<size_t>(2 * kRounds * kPerRound));
    for (int child = 0; child < 2; ++child) {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kPerRound; ++i) {
                const std::string ip = "10." + std::to_string(child + 1) + "." +
                                       std::to_string(round) + "." + std::to_string(i + 1);
                EXPECT_NE(Find(file, ip.c_str()), nullptr) << ip;
            }
        }
    }
}

// Sixteen processes, each remembering an address of its own in a large file
// at the same moment (as sixteen opens by address do): every save waits for
// the one before, however long it takes, and none is lost.
TEST_F(AutoIPsStoreTest, SixteenProcessesSavingAtOnceLoseNoAddress) {
    constexpr int kProcesses = 16, kKept = 5000;
    std::vector<DeviceAddress> many;
    for (int i = 0; i < kKept; ++i) {
        const std::string ip =
            "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        many.push_back(Address(ip.c_str()));
    }
    dir_.Write("dqx_auto_ips.json", AutoIPsStore::ToText(many));
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int child = 0; child < kProcesses; ++child) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char byte;
            (void)!read(gate[0], &byte, 1);  // all start together
            auto store = MakeStore();
            const std::string ip = "10.7.0." + std::to_string(child + 1);
            store->AddNewAddress(Address(ip.c_str()));
            DiscoveryResults results;
            store->SaveAutoIPs(results);
            _exit(results.RecordedCodes().empty() ? 0 : 1);
        }
        // Only the parent reaches this point, since each child leaves through _exit.
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) {
        const int status = WaitForChild(child, 120000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::vector<DeviceAddress> file = FileAddresses();
    // 5000 remembered plus 16 new gives 5016.
    EXPECT_EQ(file.size(), static_cast<size_t>(kKept + kProcesses));
    for (int child = 0; child < kProcesses; ++child) {
        const std::string ip = "10.7.0." + std::to_string(child + 1);
        EXPECT_NE(Find(file, ip.c_str()), nullptr) << ip;
    }
}

// A process killed at any moment of its saves leaves the old file or the new
// one, never a part of either; the lock it held is free again at once.
TEST_F(AutoIPsStoreTest, KillDuringSaveLeavesAReadableFile) {
    // Every address carries a device, so a save writes a large file, which widens the window in
    // which a kill lands mid-save.
    constexpr int kAddresses = 2000;
    std::vector<DeviceAddress> many;
    for (int i = 0; i < kAddresses; ++i) {
        const std::string ip =
            "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        many.push_back(Address(ip.c_str()));
        many.back().lastKnownDevice = Device(3, 470000000 + i);
    }
    dir_.Write("dqx_auto_ips.json", AutoIPsStore::ToText(many));
    // Kill delays from 0 to 15 ms after the first save land at different points within the later
    // saves.
    const int delaysUs[] = {0, 700, 3000, 15000};
    for (int delay : delaysUs) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            auto store = MakeStore();
            for (int save = 0; save < 100000; ++save) {
                // Save number s adds 10.8.<s/250%250>.<s%250+1>, a new address on each save.
                const std::string ip = "10.8." + std::to_string(save / 250 % 250) + "." +
                                       std::to_string(save % 250 + 1);
                store->AddNewAddress(Address(ip.c_str()));
                DiscoveryResults results;
                store->SaveAutoIPs(results);
                // Written only after the first save completes, so the file already holds at least
                // kAddresses + 1 addresses before any kill.
                if (save == 0) (void)!write(ready[1], "x", 1);
            }
            _exit(0);
        }
        close(ready[1]);
        char byte;
        // The parent blocks here until the child's first save is done.
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(delay));
        kill(child, SIGKILL);
        const int status = WaitForChild(child, 10000);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        // FileAddresses expects a clean read and no dropped element, so a partly written file
        // fails here.
        const std::vector<DeviceAddress> file = FileAddresses();
        EXPECT_GE(file.size(), static_cast<size_t>(kAddresses + 1)) << "delay " << delay;
    }
    // The killed saver's lock and leftovers do not stop the next save.
    auto store = MakeStore();
    DiscoveryResults results;
    // A save with nothing recorded shows that the dead child's lock and temporary files did not
    // block it.
    store->SaveAutoIPs(results);
    EXPECT_TRUE(results.RecordedCodes().empty());
    EXPECT_GE(FileAddresses().size(), static_cast<size_t>(kAddresses + 1));
}

// Whoever can write the file's directory cannot make a save write elsewhere:
// a link planted at the temporary names is never followed, and a link at the
// file's own name is replaced, not written through.
TEST_F(AutoIPsStoreTest, SavesNeverWriteThroughALink) {
    // If any save followed a link, the target's content would change from "keep me".
    const std::string target = dir_.File("precious");
    dir_.Write("precious", "keep me");
    // Links at every temporary name this process will try first.
    for (int n = 0; n < 8; ++n)
        ASSERT_EQ(
            symlink(target.c_str(),
                    (path_ + ".tmp." + std::to_string(getpid()) + "." + std::to_string(n)).c_str()),
            0);
    // The file's own name is also a link to the target.
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    auto store = MakeStore();
    store->AddNewAddress(Address("10.0.0.1"));
    DiscoveryResults results;
    store->SaveAutoIPs(results);
    EXPECT_EQ(test::ReadFile(target), "keep me");
    struct stat info;
    // lstat examines the name itself rather than the link's target.
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link was replaced by the saved file";
    EXPECT_NE(Find(FileAddresses(), "10.0.0.1"), nullptr);
}

// A file nested deeper than the JSON reader goes is not readable, but the
// save still writes what this process knows.
TEST_F(AutoIPsStoreTest, AFileNestedTooDeeplyIsReplacedBySaving) {
    // 100000 opening brackets followed by as many closing ones.
    dir_.Write("dqx_auto_ips.json", std::string(100000, '[') + std::string(100000, ']'));
    auto store = MakeStore();
    store->AddNewAddress(Address("10.0.0.1"));
    DiscoveryResults results;
    store->SaveAutoIPs(results);
    // Exactly one record: the parse failure. The write itself succeeds.
    EXPECT_EQ(results.RecordedCodes(), std::vector<int>{DQXE_ADDRESS_FILE_PARSE_FAILED});
    EXPECT_NE(Find(FileAddresses(), "10.0.0.1"), nullptr);
}

// A save cut off by the system half-way through writing (the file size limit
// kills the writer there, every time): the old file stays whole.
TEST_F(AutoIPsStoreTest, SaveCutOffHalfWayLeavesTheOldFileWhole) {
    // 500 addresses with devices make the file large enough that half its size falls partway
    // through a new write.
    std::vector<DeviceAddress> many;
    for (int i = 0; i < 500; ++i) {
        const std::string ip =
            "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        many.push_back(Address(ip.c_str()));
        many.back().lastKnownDevice = Device(3, 470000000 + i);
    }
    const std::string before = AutoIPsStore::ToText(many);
    dir_.Write("dqx_auto_ips.json", before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The soft and hard file size limits are both half the old file's length. The new text is
        // longer, since it adds an address, so the write must cross the limit.
        const rlim_t half = before.size() / 2;
        rlimit limit{half, half};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto store = MakeStore();
        store->AddNewAddress(Address("10.8.0.1"));
        DiscoveryResults results;
        store->SaveAutoIPs(results);
        _exit(0);
    }
    const int status = WaitForChild(child, 30000);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action kills the process, so the
    // child must end by that signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const std::string after = test::ReadFile(path_);
    // The file must match the old text byte for byte.
    EXPECT_TRUE(after == before) << "the file now holds " << after.size() << " of " << before.size()
                                 << " bytes";
}

}  // namespace
}  // namespace dqx
