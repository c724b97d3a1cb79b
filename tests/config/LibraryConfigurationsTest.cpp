/*
 * Tests LibraryConfigurations, a registry of named settings whose kind is integer, boolean or
 * double and whose defaults are listed below. Writes by number or by text are converted to the
 * setting's kind. Pre-change hooks may refuse a value by throwing an int code, post-change hooks
 * see the stored value, and some settings copy their value into others. Other tests cover the
 * per-request snapshot from ForRequests, the 16-bit transaction ID counter, start-up and
 * configuration file loading, and document application running while another thread writes. Raised
 * runs a call and returns the int code it threw.
 */
#include "config/LibraryConfigurations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "api/TevorakM.h"
#include "devices/AddressFileLoader.h"
#include "support/Raised.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

// One row of the table below. value is the default as a double, with booleans as 1.0 or 0.0, so it
// can be compared with ReadNumeric whatever the kind.
struct Expected {
    const char* name;
    ConfigType kind;
    double value;
};

// The documented settings and their defaults.
const Expected kDocumentedDefaults[] = {
    {"DQX_OPEN_TCP_DEVICE_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_SEND_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 4000},
    {"DQX_ALLOWS_AUTO_CONDENSE_ADDRESSES", ConfigTypeBool, 1.0},
    {"DQX_ALLOWS_AUTO_MULTIPLE_FEEDBACKS", ConfigTypeBool, 1.0},
    {"DQX_AUTO_IPS", ConfigTypeBool, 1.0},
    {"DQX_AUTO_RECONNECT_STICKY_CONNECTION", ConfigTypeBool, 1.0},
    {"DQX_AUTO_RECONNECT_STICKY_SERIAL", ConfigTypeBool, 1.0},
    {"DQX_AUTO_RECONNECT_WAIT_MS", ConfigTypeInt, 500},
    {"DQX_DEBUG_LOG_BUFFER_MAX_SIZE", ConfigTypeInt, 4000},
    {"DQX_DEBUG_LOG_FILE_MAX_SIZE", ConfigTypeInt, 50000},
    {"DQX_DEBUG_LOG_LEVEL", ConfigTypeInt, 6},
    {"DQX_DEBUG_LOG_MODE", ConfigTypeInt, 1},
    {"DQX_DEBUG_LOG_SHOULD_INTERPRET_PACKETS", ConfigTypeBool, 1.0},
    {"DQX_DEBUG_LOG_SLEEP_TIME_MS", ConfigTypeInt, 20},
    {"DQX_DEEP_SEARCH_ENABLED", ConfigTypeBool, 1.0},
    {"DQX_ETHERNET_OPEN_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 2600},
    {"DQX_INTERVAL_CLOCK_TYPE", ConfigTypeInt, 1},
    {"DQX_LISTALL_NUM_ATTEMPTS_ETHERNET", ConfigTypeInt, 2},
    {"DQX_LISTALL_NUM_ATTEMPTS_WIFI", ConfigTypeInt, 2},
    {"DQX_LISTALL_THREADED_ETHERNET", ConfigTypeBool, 1.0},
    {"DQX_LISTALL_THREADED_USB", ConfigTypeBool, 1.0},
    {"DQX_LISTALL_THREADED_WIFI", ConfigTypeBool, 1.0},
    {"DQX_LISTALL_TIMEOUT_MS_ETHERNET", ConfigTypeInt, 900},
    {"DQX_LISTALL_TIMEOUT_MS_WIFI", ConfigTypeInt, 1000},
    {"DQX_LISTALL_UDP_ETHERNET", ConfigTypeBool, 1.0},
    {"DQX_LISTALL_UDP_WIFI", ConfigTypeBool, 1.0},
    {"DQX_LIMIT_NUM_BYTES_PER_PACKET", ConfigTypeInt, 2147483647},
    {"DQX_OLD_FIRMWARE_CHECK", ConfigTypeBool, 1.0},
    {"DQX_RETRY_ON_TRANSACTION_ID_MISMATCH", ConfigTypeBool, 1.0},
    {"DQX_RPC_HEARTBEAT_PORT", ConfigTypeInt, 50051},
    {"DQX_RPC_ENABLE", ConfigTypeBool, 1.0},
    {"DQX_RPC_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_SCAN_INADDR_BROADCAST_ENABLED", ConfigTypeBool, 1.0},
    {"DQX_STREAM_AIN_BINARY", ConfigTypeBool, 0.0},
    {"DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED", ConfigTypeBool, 0.0},
    {"DQX_STREAM_AUTO_RECOVERY", ConfigTypeBool, 1.0},
    {"DQX_STREAM_BUFFER_MAX_NUM_SECONDS", ConfigTypeInt, 20},
    {"DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS", ConfigTypeInt, 20},
    {"DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES", ConfigTypeInt, 16384},
    {"DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS", ConfigTypeInt, 10},
    {"DQX_STREAM_CONVERT_AIN14", ConfigTypeBool, 0.0},
    {"DQX_STREAM_BYTES_WAIT_INCREMENT", ConfigTypeInt, 0},
    {"DQX_STREAM_MINIMAL_US_PER_READ", ConfigTypeInt, 0},
    {"DQX_STREAM_PORT", ConfigTypeInt, 702},
    {"DQX_STREAM_TCP_RECEIVE_BUFFER_SIZE", ConfigTypeInt, 0},
    {"DQX_STREAM_RECEIVE_TIMEOUT_MODE", ConfigTypeInt, 1},
    {"DQX_STREAM_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 20000},
    {"DQX_STREAM_SCANS_RETURN", ConfigTypeInt, 1},
    {"DQX_STREAM_SLEEP_FACTOR", ConfigTypeDouble, 1.0005},
    {"DQX_STREAM_TRANSFERS_PER_SECOND", ConfigTypeInt, 25},
    {"DQX_STREAM_THREADS_PRIORITY_MODE", ConfigTypeInt, 1},
    {"DQX_STREAM_PROCESS_PRIORITY_MODE", ConfigTypeInt, 1},
    {"DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP", ConfigTypeBool, 1.0},
    {"DQX_USB_OPEN_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_USB_SEND_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 2600},
    {"DQX_WIFI_OPEN_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 4000},
    {"DQX_ZERO_LENGTH_ARRAY_MODE", ConfigTypeInt, 1},
};

using test::Raised;

// Reads every listed setting both as a number and through the getter of its own kind.
TEST(LibraryConfigurations, EverySettingHasItsDocumentedKindAndDefault) {
    LibraryConfigurations settings;
    std::set<std::string> names;
    for (const Expected& e : kDocumentedDefaults) {
        names.insert(e.name);
        EXPECT_DOUBLE_EQ(settings.ReadNumeric(e.name), e.value) << e.name;
        // The default branch covers ConfigTypeBool, the only other kind in the table.
        switch (e.kind) {
            case ConfigTypeInt:
                EXPECT_EQ(settings.GetInt(e.name), static_cast<int32_t>(e.value)) << e.name;
                break;
            case ConfigTypeDouble:
                EXPECT_DOUBLE_EQ(settings.GetDouble(e.name), e.value) << e.name;
                break;
            default:
                EXPECT_EQ(settings.GetBool(e.name), e.value != 0.0) << e.name;
                break;
        }
    }
    // A count of distinct names catches a row listed twice in the table.
    EXPECT_EQ(names.size(), 59u);
    // A name of another kind reads as that kind's zero, and adds nothing.
    EXPECT_EQ(settings.GetInt("DQX_STREAM_SLEEP_FACTOR"), 0);
    EXPECT_FALSE(settings.GetBool("DQX_STREAM_PORT"));
    // An unknown name throws DQXE_UNKNOWN_CONFIG_NAME instead of returning a value.
    EXPECT_EQ(Raised([&] { settings.ReadNumeric("DQX_NOT_A_SETTING"); }), DQXE_UNKNOWN_CONFIG_NAME);
}

// Setting names match ignoring case, but symbolic text values must match exactly.
TEST(LibraryConfigurations, NamesIgnoreCaseButSymbolsDoNot) {
    LibraryConfigurations settings;
    EXPECT_TRUE(settings.WriteNumeric("dqx_stream_port", 703));
    EXPECT_EQ(settings.GetInt("DQX_STREAM_PORT"), 703);

    // The symbol DQX_TRACE stores 2. The lower-case spelling is refused and leaves that 2 in
    // place.
    EXPECT_TRUE(settings.WriteFromText("DQX_DEBUG_LOG_LEVEL", "DQX_TRACE"));
    EXPECT_EQ(settings.GetInt("DQX_DEBUG_LOG_LEVEL"), 2);
    EXPECT_FALSE(settings.WriteFromText("DQX_DEBUG_LOG_LEVEL", "dqx_trace"));
    EXPECT_EQ(settings.GetInt("DQX_DEBUG_LOG_LEVEL"), 2);

    // For this setting the text UDP stores false and TCP stores true.
    EXPECT_TRUE(settings.WriteFromText("DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP", "UDP"));
    EXPECT_FALSE(settings.GetBool("DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP"));
    EXPECT_TRUE(settings.WriteFromText("DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP", "TCP"));
    EXPECT_TRUE(settings.GetBool("DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP"));
}

// Checks that text is parsed as a whole number and then converted to the setting's kind.
TEST(LibraryConfigurations, WritesConvertToTheSettingsKind) {
    struct Case {
        const char* name;
        const char* text;
        bool written;
        double read;
    };
    // Exponent forms are accepted ("1e3" gives 1000), while a trailing "e" or a leading space
    // refuses the whole text. A read of -1 marks rows whose value is not checked, since
    // ReadNumeric throws for unknown names.
    const Case cases[] = {
        {"DQX_STREAM_PORT", "2.9", true, 2},
        {"DQX_STREAM_PORT", "-2.9", true, -2},
        {"DQX_STREAM_PORT", "1e3", true, 1000},
        {"DQX_STREAM_PORT", "5e", false, 702},
        {"DQX_STREAM_PORT", " 5", false, 702},
        {"DQX_STREAM_PORT", "five", false, 702},
        {"DQX_AUTO_IPS", "0.5", true, 0},  // truncated to 0 before it becomes a boolean
        {"DQX_AUTO_IPS", "1.5", true, 1},
        {"DQX_STREAM_SLEEP_FACTOR", "1.25", true, 1.25},
        {"DQX_STREAM_SLEEP_FACTOR", "default", true, 1.0005},
        {"DQX_NOT_A_SETTING", "1", false, -1},
        {"DQX_NOT_A_SETTING", "default", false, -1},
    };
    for (const Case& c : cases) {
        LibraryConfigurations settings;
        // Writing 7 first makes the restore of the default visible: the sleep factor goes from 7
        // back to 1.0005.
        if (std::string(c.text) == "default") settings.WriteNumeric(c.name, 7);
        EXPECT_EQ(settings.WriteFromText(c.name, c.text), c.written) << c.name << "=" << c.text;
        if (c.read >= 0) {
            EXPECT_DOUBLE_EQ(settings.ReadNumeric(c.name), c.read) << c.name << "=" << c.text;
        }
    }

    LibraryConfigurations settings;
    // 0.5 truncates to 0 before the write, so the boolean reads false.
    EXPECT_TRUE(settings.WriteNumeric("DQX_AUTO_IPS", 0.5));
    EXPECT_FALSE(settings.GetBool("DQX_AUTO_IPS"));
    // 1e12 is outside the int32 range, yet this write is accepted here and the setting reads back
    // the int32 minimum.
    EXPECT_TRUE(settings.WriteNumeric("DQX_STREAM_PORT", 1e12));
    EXPECT_EQ(settings.GetInt("DQX_STREAM_PORT"), std::numeric_limits<int32_t>::min());
    // DQX_LIBRARY_VERSION is not in the writable table and the write returns false.
    EXPECT_FALSE(settings.WriteNumeric("DQX_LIBRARY_VERSION", 2.0));
}

// Writing one general timeout copies its value into the per-connection timeouts.
TEST(LibraryConfigurations, CopyingHooksSpreadTimeouts) {
    LibraryConfigurations settings;
    EXPECT_TRUE(settings.WriteNumeric("DQX_SEND_RECEIVE_TIMEOUT_MS", 3000));
    for (const char* name :
         {"DQX_USB_SEND_RECEIVE_TIMEOUT_MS", "DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS",
          "DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS"})
        EXPECT_EQ(settings.GetInt(name), 3000) << name;

    // The TCP open timeout reaches Ethernet and WiFi only, so USB keeps its 1000 default.
    EXPECT_TRUE(settings.WriteNumeric("DQX_OPEN_TCP_DEVICE_TIMEOUT_MS", 500));
    EXPECT_EQ(settings.GetInt("DQX_ETHERNET_OPEN_TIMEOUT_MS"), 500);
    EXPECT_EQ(settings.GetInt("DQX_WIFI_OPEN_TIMEOUT_MS"), 500);
    EXPECT_EQ(settings.GetInt("DQX_USB_OPEN_TIMEOUT_MS"), 1000);

    // Restoring the default runs the hook too.
    EXPECT_TRUE(settings.WriteNumeric("DQX_STREAM_RECEIVE_TIMEOUT_MS", 5));
    // CALCULATED stores mode 2. That 2 is still read after the timeout is restored to its default
    // of 20000.
    EXPECT_TRUE(settings.WriteFromText("DQX_STREAM_RECEIVE_TIMEOUT_MODE", "CALCULATED"));
    EXPECT_TRUE(settings.WriteFromText("DQX_STREAM_RECEIVE_TIMEOUT_MS", "default"));
    EXPECT_EQ(settings.GetInt("DQX_STREAM_RECEIVE_TIMEOUT_MS"), 20000);
    EXPECT_EQ(settings.GetInt("DQX_STREAM_RECEIVE_TIMEOUT_MODE"), 2);
}

// Hooks refuse bad values by throwing an int code, and a refused value is not stored.
TEST(LibraryConfigurations, HooksRefuseOrReportValues) {
    LibraryConfigurations settings;
    // Transfers per second must be positive, so both 0 and -3 are refused and 25 stays.
    EXPECT_EQ(Raised([&] { settings.WriteNumeric("DQX_STREAM_TRANSFERS_PER_SECOND", 0); }),
              DQXE_VALUE_NOT_ALLOWED);
    EXPECT_EQ(Raised([&] { settings.WriteNumeric("DQX_STREAM_TRANSFERS_PER_SECOND", -3); }),
              DQXE_VALUE_NOT_ALLOWED);
    EXPECT_EQ(settings.GetInt("DQX_STREAM_TRANSFERS_PER_SECOND"), 25);

    // SYSTEM stores 2 and a numeric 1 is accepted, while 3 is refused with DQXE_INVALID_VALUE
    // instead of DQXE_VALUE_NOT_ALLOWED.
    EXPECT_TRUE(settings.WriteFromText("DQX_INTERVAL_CLOCK_TYPE", "SYSTEM"));
    EXPECT_EQ(settings.GetInt("DQX_INTERVAL_CLOCK_TYPE"), 2);
    EXPECT_TRUE(settings.WriteNumeric("DQX_INTERVAL_CLOCK_TYPE", 1));
    EXPECT_EQ(Raised([&] { settings.WriteNumeric("DQX_INTERVAL_CLOCK_TYPE", 3); }),
              DQXE_INVALID_VALUE);
    EXPECT_EQ(settings.GetInt("DQX_INTERVAL_CLOCK_TYPE"), 1);  // a refused clock is not kept
}

// Hooks added at run time: post-change hooks get the stored value, and pre-change hooks can veto a
// value.
TEST(LibraryConfigurations, PostChangeHooksSeeTheValueAndMayReadTheRegistry) {
    LibraryConfigurations settings;
    int seenInt = 0;
    bool seenBool = true;
    double seenDouble = 0;
    // With 800 written, the hook computes 800 plus the value it reads back from the registry, 800,
    // giving 1600. This shows the value is stored before the hook runs.
    settings.AddIntPostChangeHook("DQX_STREAM_PORT", [&](int32_t v) {
        // Integer hooks run after the registry lock is released.
        seenInt = v + settings.GetInt("DQX_STREAM_PORT");
    });
    settings.AddBoolPostChangeHook("DQX_AUTO_IPS", [&](bool v) { seenBool = v; });
    settings.AddDoublePostChangeHook("DQX_STREAM_SLEEP_FACTOR", [&](double v) { seenDouble = v; });
    // This pre-change hook throws for false, so the write below raises its code and the setting
    // keeps true.
    settings.AddBoolPreChangeHook("DQX_DEEP_SEARCH_ENABLED", [](bool v) {
        if (!v) throw static_cast<int>(DQXE_VALUE_NOT_ALLOWED);
    });

    EXPECT_TRUE(settings.WriteNumeric("DQX_STREAM_PORT", 800));
    EXPECT_EQ(seenInt, 1600);
    EXPECT_TRUE(settings.WriteNumeric("DQX_AUTO_IPS", 0));
    EXPECT_FALSE(seenBool);
    EXPECT_TRUE(settings.WriteNumeric("DQX_STREAM_SLEEP_FACTOR", 1.5));
    EXPECT_DOUBLE_EQ(seenDouble, 1.5);
    EXPECT_EQ(Raised([&] { settings.WriteNumeric("DQX_DEEP_SEARCH_ENABLED", 0); }),
              DQXE_VALUE_NOT_ALLOWED);
    EXPECT_TRUE(settings.GetBool("DQX_DEEP_SEARCH_ENABLED"));

    // Symbolic values are stored without hooks.
    seenInt = 0;
    // Rewriting 800 runs the port hook again and sets seenInt to 1600, the marker the symbolic
    // write must leave untouched.
    EXPECT_TRUE(settings.WriteNumeric("DQX_STREAM_PORT", 800));
    settings.AddIntPostChangeHook("DQX_DEBUG_LOG_MODE", [&](int32_t v) { seenInt = v; });
    EXPECT_TRUE(settings.WriteFromText("DQX_DEBUG_LOG_MODE", "DQX_DEBUG_LOG_MODE_CONTINUOUS"));
    EXPECT_EQ(settings.GetInt("DQX_DEBUG_LOG_MODE"), 2);
    // The symbolic write stored 2 without calling the log-mode hook, so seenInt still holds 1600.
    // The numeric write of 2 then calls it.
    EXPECT_EQ(seenInt, 1600);
    EXPECT_TRUE(settings.WriteNumeric("DQX_DEBUG_LOG_MODE", 2));
    EXPECT_EQ(seenInt, 2);
}

// Maps connection type numbers to the matching timeout settings.
TEST(LibraryConfigurations, TimeoutsByConnectionType) {
    LibraryConfigurations settings;
    settings.WriteNumeric("DQX_USB_SEND_RECEIVE_TIMEOUT_MS", 11);
    settings.WriteNumeric("DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS", 33);
    settings.WriteNumeric("DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS", 44);
    settings.WriteNumeric("DQX_USB_OPEN_TIMEOUT_MS", 1);
    settings.WriteNumeric("DQX_ETHERNET_OPEN_TIMEOUT_MS", 3);
    settings.WriteNumeric("DQX_WIFI_OPEN_TIMEOUT_MS", 4);
    // Traced from the values written: type 1 reads the USB values (11, 1), type 3 the Ethernet
    // values (33, 3), and types 0, 2 and 4 the WiFi values (44, 4).
    const int sendReceive[] = {44, 11, 44, 33, 44};
    const int open[] = {4, 1, 4, 3, 4};
    for (int type = 0; type <= 4; ++type) {
        EXPECT_EQ(settings.GetSendReceiveTimeout(type), sendReceive[type]) << type;
        EXPECT_EQ(settings.GetOpenTimeout(type), open[type]) << type;
    }
    // Types above 4 throw DQXE_INVALID_CONNECTION_TYPE for both timeouts.
    EXPECT_EQ(Raised([&] { settings.GetSendReceiveTimeout(5); }), DQXE_INVALID_CONNECTION_TYPE);
    EXPECT_EQ(Raised([&] { settings.GetOpenTimeout(11); }), DQXE_INVALID_CONNECTION_TYPE);
}

// Requests read a per-thread copy of their settings: every way of changing one
// must reach the next request, on any thread, and two registries never share.
TEST(LibraryConfigurations, RequestSettingsFollowEveryChange) {
    LibraryConfigurations settings;
    // A snapshot taken before any change, kept to compare against the later snapshot.
    const RequestSettings before = settings.ForRequests();
    const int ethernetDefault = settings.GetSendReceiveTimeout(DQX_ctETHERNET);
    EXPECT_EQ(before.SendReceiveTimeout(DQX_ctETHERNET), ethernetDefault);
    EXPECT_TRUE(before.autoCondense);

    ASSERT_TRUE(settings.WriteInt("DQX_SEND_RECEIVE_TIMEOUT_MS", 1234));  // sets all three
    ASSERT_TRUE(settings.WriteBool("DQX_OLD_FIRMWARE_CHECK", !before.oldFirmwareCheck));
    ASSERT_TRUE(settings.WriteNumeric("DQX_ALLOWS_AUTO_CONDENSE_ADDRESSES", 0));
    ASSERT_TRUE(
        settings.WriteBool("DQX_RETRY_ON_TRANSACTION_ID_MISMATCH", !before.retryOnMismatch));
    // A new snapshot reflects writes through WriteInt, WriteBool and WriteNumeric, including the
    // timeout copied into all three connection types.
    RequestSettings after = settings.ForRequests();
    for (int type : {DQX_ctUSB, DQX_ctETHERNET, DQX_ctWIFI})
        EXPECT_EQ(after.SendReceiveTimeout(type), 1234) << type;
    EXPECT_NE(after.oldFirmwareCheck, before.oldFirmwareCheck);
    EXPECT_FALSE(after.autoCondense);
    EXPECT_NE(after.retryOnMismatch, before.retryOnMismatch);
    // The snapshot's own lookup refuses an invalid connection type just as the registry does.
    EXPECT_EQ(Raised([&] { after.SendReceiveTimeout(5); }), DQXE_INVALID_CONNECTION_TYPE);

    // Applying a config document must also reach the next snapshot.
    Json::Value entry, document;
    entry["DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS"] = 777;
    document["DQX_CONFIG_VALUES"].append(entry);
    settings.ApplyConfigDocument(document);
    EXPECT_EQ(settings.ForRequests().ethernetTimeoutMs, 777);

    int otherThread = 0;
    // A snapshot taken on another thread sees the same 777.
    std::thread([&] { otherThread = settings.ForRequests().ethernetTimeoutMs; }).join();
    EXPECT_EQ(otherThread, 777);

    // A second registry starts from defaults and does not change the first registry's snapshot.
    LibraryConfigurations fresh;
    EXPECT_EQ(fresh.ForRequests().ethernetTimeoutMs, ethernetDefault);
    EXPECT_EQ(settings.ForRequests().ethernetTimeoutMs, 777);
}

// Argument 0 always returns 0 without advancing the counter, as the second call shows. Argument 1
// advances a 16-bit counter.
TEST(LibraryConfigurations, TransactionIdsAdvanceAndWrap) {
    LibraryConfigurations settings;
    EXPECT_EQ(settings.NextTransactionID(0), 0);
    uint16_t first = settings.NextTransactionID(1);
    EXPECT_EQ(settings.NextTransactionID(0), 0);
    EXPECT_EQ(settings.NextTransactionID(1), static_cast<uint16_t>(first + 1));
    bool wrapped = false;
    uint16_t previous = static_cast<uint16_t>(first + 1);
    // Starting anywhere, 65536 steps must pass 65535, after which the counter returns 0.
    for (int i = 0; i < 65536 && !wrapped; ++i) {
        uint16_t next = settings.NextTransactionID(1);
        if (previous == 65535) {
            EXPECT_EQ(next, 0);
            wrapped = true;
        } else {
            EXPECT_EQ(next, previous + 1);
        }
        previous = next;
    }
    EXPECT_TRUE(wrapped);
}

// A missing start-up file returns DQXE_FILE_OPEN_FAILED instead of throwing. The address file
// paths stay empty, including the auto IPs path that was passed in, and the settings keep their
// defaults.
TEST(LibraryConfigurations, StartupWithoutFileLeavesAddressFilesEmpty) {
    test::TempDir dir;
    LibraryConfigurations settings;
    EXPECT_EQ(settings.ApplyStartup(dir.File("dqx_startup_configs.json"), "/auto.json"),
              DQXE_FILE_OPEN_FAILED);
    EXPECT_EQ(settings.GetSpecificIPsFile(), "");
    EXPECT_EQ(settings.GetDeepSearchFile(), "");
    EXPECT_EQ(settings.GetAutoIPsFile(), "");
    EXPECT_EQ(settings.GetInt("DQX_STREAM_PORT"), 702);
}

TEST(LibraryConfigurations, StartupFileIsApplied) {
    // Address files named by the start-up file are loaded instead of the
    // defaults, whose directory need not exist here.
    AddressFileLoader::Install();
    test::TempDir dir;
    const std::string specific = dir.Write("specific.config", "10.0.0.1\n");
    const std::string deep = dir.Write("deep.config", "10.0.0.1-2\n");
    // The start-up file contains a // comment, which must be accepted, and names address files by
    // concatenating their temp paths into the JSON text.
    std::string path = dir.Write("dqx_startup_configs.json", R"({
        // comments are allowed
        "DQX_CONFIG_VALUES": [ {"DQX_STREAM_PORT": 710}, {"DQX_AUTO_IPS": "false"},
                               {"DQX_SPECIFIC_IPS_FILE": ")" + specific +
                                                                 R"("},
                               {"DQX_DEEP_SEARCH_FILE": ")" + deep +
                                                                 R"("} ]
    })");
    LibraryConfigurations settings;
    EXPECT_EQ(settings.ApplyStartup(path, "/auto.json"), 0);
    EXPECT_EQ(settings.GetInt("DQX_STREAM_PORT"), 710);
    EXPECT_FALSE(settings.GetBool("DQX_AUTO_IPS"));
    EXPECT_EQ(settings.GetAutoIPsFile(), "/auto.json");
    EXPECT_EQ(settings.GetSpecificIPs(), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(settings.GetDeepSearchIPs(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

// Unlike ApplyStartup, LoadConfigurationFile throws its error codes.
TEST(LibraryConfigurations, FileLoadErrors) {
    test::TempDir dir;
    LibraryConfigurations settings;
    EXPECT_EQ(Raised([&] { settings.LoadConfigurationFile(dir.File("missing.json")); }),
              DQXE_FILE_OPEN_FAILED);
    // A directory path fails to open just as a missing file does.
    EXPECT_EQ(Raised([&] { settings.LoadConfigurationFile(dir.path()); }), DQXE_FILE_OPEN_FAILED);
    std::string broken = dir.Write("broken.json", "{ \"DQX_CONFIG_VALUES\": [ ");
    EXPECT_EQ(Raised([&] { settings.LoadConfigurationFile(broken); }), DQXE_CONFIG_PARSE_FAILED);
    // rfind at position 0 checks that the detail text starts with the prefix.
    EXPECT_EQ(settings.GetLastErrorDetail().rfind("Error parsing config file: ", 0), 0u)
        << settings.GetLastErrorDetail();
    // 100000 nested arrays must also be reported as a parse failure.
    std::string deep = dir.Write("deep.json", std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(Raised([&] { settings.LoadConfigurationFile(deep); }), DQXE_CONFIG_PARSE_FAILED);
}

// Applying a document on one thread and writing on another must both go through, and the port must
// end at a value one of them wrote.
TEST(LibraryConfigurations, FileApplicationIsSerialisedWithWrites) {
    LibraryConfigurations settings;
    Json::Value document;
    Json::Value entry;
    entry["DQX_STREAM_PORT"] = 900;
    document["DQX_CONFIG_VALUES"].append(entry);
    entry.clear();
    entry["DQX_STREAM_SLEEP_FACTOR"] = 2.5;
    document["DQX_CONFIG_VALUES"].append(entry);

    std::atomic<bool> done{false};
    // The loader applies the document 200 times while the main thread keeps writing, so the final
    // port depends on which side wrote last.
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) settings.ApplyConfigDocument(document);
        done = true;
    });
    int writes = 0;
    do {  // at least once, however fast the loader is on a busy machine
        settings.WriteNumeric("DQX_STREAM_PORT", 901);
        settings.WriteFromText("DQX_DEBUG_LOG_LEVEL", "TRACE");
        settings.ReadNumeric("DQX_STREAM_SLEEP_FACTOR");
        ++writes;
    } while (!done);
    loader.join();
    EXPECT_GT(writes, 0);
    int port = settings.GetInt("DQX_STREAM_PORT");
    // 900 comes from the loader's document and 901 from the main thread's write. Any other value
    // would mean writes interleaved inside one update.
    EXPECT_TRUE(port == 900 || port == 901) << port;
}

}  // namespace
}  // namespace dqx
