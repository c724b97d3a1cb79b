/*
 * Tests how LibraryConfigurations::ApplyConfigDocument applies the entries of a parsed JSON
 * document's DQX_CONFIG_VALUES array to the settings registry. Each value is converted to its
 * setting's kind. A rejected entry is recorded as an entry error, and once the whole array is
 * processed the int code DQXE_CONFIG_PARSE_FAILED is thrown. Parse turns JSON text into a value,
 * and ApplyEntry wraps entry text in a document and turns the thrown code into a return value of 0
 * or the code. The default values the tests expect, 702 for the stream port and 1.0005 for the
 * sleep factor, show which writes were refused.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"

namespace dqx {
namespace {

// Parses with JsonCpp's default builder. A parse failure is recorded as a non-fatal test failure
// carrying the reader's messages, and whatever value was filled is still returned, so the calling
// test keeps running.
Json::Value Parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

// Applies one entry and reports the code raised (0 when none).
int ApplyEntry(LibraryConfigurations& settings, const std::string& entryJson) {
    try {
        // The entry text is pasted inside the array brackets, so entryJson may hold several
        // comma-separated entries, as the rejection test below relies on.
        settings.ApplyConfigDocument(Parse("{\"DQX_CONFIG_VALUES\": [" + entryJson + "]}"));
    } catch (int code) {
        return code;
    }
    return 0;
}

// Checks how one entry's value is converted to the kind of its setting, and whether the entry is
// accepted or reported.
TEST(ConfigDocument, EntryValuesByKind) {
    struct Case {
        const char* entry;
        const char* setting;
        bool applied;
        double read;  // the value afterwards
    };
    // Numbers given to integer settings are truncated toward zero (7.9 gives 7, -7.9 gives -7),
    // and true and null read as 1 and 0. Strings must be plain decimal: "0012" gives 12 and "-5"
    // gives -5, but "+5", "-05" and "5.0" are refused. Values outside the int32 range (3e10,
    // 4294967295) and arrays are refused and leave 702. Keys match ignoring case, yet "default" is
    // only honoured with the spellings shown as accepted. The timeout entry writes one setting and
    // reads DQX_STREAM_RECEIVE_TIMEOUT_MODE. A key without the DQX_ prefix is skipped silently,
    // while an unknown DQX_ key is reported.
    const Case cases[] = {
        // integer settings
        {R"({"DQX_STREAM_PORT": 710})", "DQX_STREAM_PORT", true, 710},
        {R"({"DQX_STREAM_PORT": 7.9})", "DQX_STREAM_PORT", true, 7},
        {R"({"DQX_STREAM_PORT": -7.9})", "DQX_STREAM_PORT", true, -7},
        {R"({"DQX_STREAM_PORT": true})", "DQX_STREAM_PORT", true, 1},
        {R"({"DQX_STREAM_PORT": null})", "DQX_STREAM_PORT", true, 0},
        {R"({"DQX_STREAM_PORT": "0012"})", "DQX_STREAM_PORT", true, 12},
        {R"({"DQX_STREAM_PORT": "-5"})", "DQX_STREAM_PORT", true, -5},
        {R"({"DQX_STREAM_PORT": "+5"})", "DQX_STREAM_PORT", false, 702},
        {R"({"DQX_STREAM_PORT": "-05"})", "DQX_STREAM_PORT", false, 702},
        {R"({"DQX_STREAM_PORT": "5.0"})", "DQX_STREAM_PORT", false, 702},
        {R"({"DQX_STREAM_PORT": 3e10})", "DQX_STREAM_PORT", false, 702},
        {R"({"DQX_STREAM_PORT": 4294967295})", "DQX_STREAM_PORT", false, 702},
        {R"({"DQX_STREAM_PORT": [1]})", "DQX_STREAM_PORT", false, 702},
        {R"({"dqx_stream_port": 711})", "DQX_STREAM_PORT", true, 711},
        {R"({"dqx_stream_port": "default"})", "DQX_STREAM_PORT", false,
         702},  // no default by that spelling
        // boolean settings
        {R"({"DQX_AUTO_IPS": "FALSE"})", "DQX_AUTO_IPS", true, 0},
        {R"({"DQX_AUTO_IPS": 0.0})", "DQX_AUTO_IPS", true, 0},
        {R"({"DQX_AUTO_IPS": null})", "DQX_AUTO_IPS", true, 0},
        {R"({"DQX_AUTO_IPS": "0"})", "DQX_AUTO_IPS", true, 0},
        {R"({"DQX_AUTO_IPS": "yes"})", "DQX_AUTO_IPS", false, 1},
        {R"({"DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP": "UDP"})", "DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP", true,
         0},
        // double settings take numbers only
        {R"({"DQX_STREAM_SLEEP_FACTOR": 1.5})", "DQX_STREAM_SLEEP_FACTOR", true, 1.5},
        {R"({"DQX_STREAM_SLEEP_FACTOR": 2})", "DQX_STREAM_SLEEP_FACTOR", true, 2},
        {R"({"DQX_STREAM_SLEEP_FACTOR": "1.5"})", "DQX_STREAM_SLEEP_FACTOR", false, 1.0005},
        // symbols and defaults
        {R"({"DQX_DEBUG_LOG_MODE": "CONTINUOUS"})", "DQX_DEBUG_LOG_MODE", true, 2},
        {R"({"DQX_DEBUG_LOG_MODE": "continuous"})", "DQX_DEBUG_LOG_MODE", false, 1},
        {R"({"DQX_STREAM_PORT": "Default"})", "DQX_STREAM_PORT", true, 702},
        {R"({"DQX_STREAM_RECEIVE_TIMEOUT_MS": "default"})", "DQX_STREAM_RECEIVE_TIMEOUT_MODE", true,
         1},
        // not settings
        {R"({"description": "anything"})", "DQX_STREAM_PORT", true, 702},
        {R"({"DQX_NO_SUCH_SETTING": 1})", "DQX_STREAM_PORT", false, 702},
    };
    // A fresh registry per case keeps one case's write from changing the value the next case
    // reads.
    for (const Case& c : cases) {
        LibraryConfigurations settings;
        int code = ApplyEntry(settings, c.entry);
        EXPECT_EQ(code, c.applied ? 0 : DQXE_CONFIG_PARSE_FAILED) << c.entry;
        EXPECT_DOUBLE_EQ(settings.ReadNumeric(c.setting), c.read) << c.entry;
    }
}

// The bad key and the string sent to a double setting are both reported. The entries around them,
// including DQX_AUTO_IPS after them, are still applied, so processing continues past failures and
// throws a single code at the end.
TEST(ConfigDocument, RejectedEntriesAreReportedAndOthersStay) {
    LibraryConfigurations settings;
    int code = ApplyEntry(settings, R"({"DQX_STREAM_PORT": 720}, {"DQX_BOGUS": "x"},
                                       {"DQX_STREAM_SLEEP_FACTOR": "1.5"}, {"DQX_AUTO_IPS": false})");
    EXPECT_EQ(code, DQXE_CONFIG_PARSE_FAILED);
    EXPECT_EQ(settings.GetInt("DQX_STREAM_PORT"), 720);
    EXPECT_FALSE(settings.GetBool("DQX_AUTO_IPS"));

    // Errors are kept in document order. The detail text quotes each value in JSON form, so the
    // string "x" appears as '"x"'.
    std::vector<ConfigEntryError> errors = settings.GetEntryErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].key, "DQX_BOGUS");
    EXPECT_EQ(errors[0].message, "Unrecognized key");
    EXPECT_EQ(errors[0].kind, ConfigEntryError::kMessage);
    EXPECT_EQ(errors[1].message, "Could not update key");
    EXPECT_EQ(settings.GetLastErrorDetail(),
              "Errors loading config file: "
              "\n  - problem parsing key: 'DQX_BOGUS' with value: '\"x\"'. Unrecognized key."
              "\n  - problem parsing key: 'DQX_STREAM_SLEEP_FACTOR' with value: '\"1.5\"'. "
              "Could not update key.");
}

// Checks which document shapes are refused outright and which elements are only counted as entry
// errors.
TEST(ConfigDocument, ShapeOfTheDocument) {
    LibraryConfigurations settings;
    // A document without the DQX_CONFIG_VALUES member must throw and must leave the port at its
    // default.
    try {
        settings.ApplyConfigDocument(Parse(R"({"OTHER": [{"DQX_STREAM_PORT": 1}]})"));
        ADD_FAILURE() << "a document without DQX_CONFIG_VALUES was accepted";
    } catch (int code) {
        EXPECT_EQ(code, DQXE_CONFIG_PARSE_FAILED);
    }
    EXPECT_EQ(settings.GetInt("DQX_STREAM_PORT"), 702);

    // Found ignoring case, but read by its exact name: nothing to apply.
    EXPECT_NO_THROW(
        settings.ApplyConfigDocument(Parse(R"({"dqx_config_values": [{"DQX_STREAM_PORT": 1}]})")));
    EXPECT_EQ(settings.GetInt("DQX_STREAM_PORT"), 702);

    // A top-level array, string or null is not an object and throws.
    for (const char* document : {R"([1, 2])", R"("text")", R"(null)"}) {
        EXPECT_THROW(settings.ApplyConfigDocument(Parse(document)), int) << document;
    }
    // Elements that are no object with a key, and a values member that is no array.
    EXPECT_EQ(ApplyEntry(settings, R"(1, {}, [], {"DQX_STREAM_PORT": 730})"),
              DQXE_CONFIG_PARSE_FAILED);
    // The three bad elements are each counted as an entry error, yet the valid port entry after
    // them still takes effect.
    EXPECT_EQ(settings.GetInt("DQX_STREAM_PORT"), 730);
    EXPECT_EQ(settings.GetEntryErrors().size(), 3u);
    // A values member that is an object instead of an array throws instead of being applied.
    EXPECT_THROW(
        settings.ApplyConfigDocument(Parse(R"({"DQX_CONFIG_VALUES": {"DQX_STREAM_PORT": 1}})")),
        int);

    // The key of an entry with several members is the first in byte order.
    EXPECT_EQ(ApplyEntry(settings, R"({"DQX_STREAM_PORT": 740, "DQX_AUTO_IPS": false})"), 0);
    EXPECT_FALSE(settings.GetBool("DQX_AUTO_IPS"));
    // "DQX_AUTO_IPS" sorts before "DQX_STREAM_PORT" because 'A' < 'S', so only the boolean is
    // applied and the port keeps 730 from the earlier call.
    EXPECT_EQ(settings.GetInt("DQX_STREAM_PORT"), 730);
}

// Path-valued keys are stored as text, read back by ReadTextItem under any case, and kept
// unchanged when a later value is not a string.
TEST(ConfigDocument, FileKeysTakeEffect) {
    LibraryConfigurations settings;
    EXPECT_EQ(ApplyEntry(settings, R"({"DQX_AUTO_IPS_FILE": "/tmp/auto.json"})"), 0);
    EXPECT_EQ(settings.GetAutoIPsFile(), "/tmp/auto.json");
    std::string path;
    EXPECT_EQ(ApplyEntry(settings, R"({"DQX_MODBUS_MAP_CONSTANTS_FILE": "/tmp/map.json"})"), 0);
    ASSERT_TRUE(settings.ReadTextItem("dqx_modbus_map_constants_file", &path));
    EXPECT_EQ(path, "/tmp/map.json");
    // DQX_CONSTANTS_FILE sets both the error constants file and the Modbus map constants file.
    EXPECT_EQ(ApplyEntry(settings, R"({"DQX_CONSTANTS_FILE": "/tmp/both.json"})"), 0);
    ASSERT_TRUE(settings.ReadTextItem("DQX_ERROR_CONSTANTS_FILE", &path));
    EXPECT_EQ(path, "/tmp/both.json");
    ASSERT_TRUE(settings.ReadTextItem("DQX_MODBUS_MAP_CONSTANTS_FILE", &path));
    EXPECT_EQ(path, "/tmp/both.json");
    EXPECT_EQ(ApplyEntry(settings, R"({"DQX_AUTO_IPS_FILE": {"not": "text"}})"),
              DQXE_CONFIG_PARSE_FAILED);
    EXPECT_EQ(settings.GetAutoIPsFile(), "/tmp/auto.json");
}

}  // namespace
}  // namespace dqx
