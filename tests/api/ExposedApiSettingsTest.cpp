/*
 * Exercises the library settings through the exported C functions: numeric and text reads and
 * writes by name, JSON configuration files, constants files named through a setting, and the log
 * file. Each test works only through return codes and values read back, so the settings live in
 * the library, not in the test. Configuration files hold a DQX_CONFIG_VALUES array of one-key
 * objects, numbers for numeric items and strings for text items. Log tests poll the file, because
 * lines are written by a separate writer rather than during the DQX_Log call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/TevorakM.h"
#include "support/TempDir.h"

namespace {

// Every null argument gives the null-pointer code and nothing reaches stderr, so the null check
// comes before any name lookup or logging.
TEST(SettingsApi, NullPointersAreRefusedFirst) {
    double value = 0;
    char text[DQX_CONFIG_STRING_SIZE];
    testing::internal::CaptureStderr();
    EXPECT_EQ(DQX_WriteLibraryConfigS(nullptr, 1.0), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_ReadLibraryConfigS(nullptr, &value), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_ReadLibraryConfigS(DQX_STREAM_PORT, nullptr), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_WriteLibraryConfigStringS(nullptr, "1"), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_WriteLibraryConfigStringS(DQX_STREAM_PORT, nullptr), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_ReadLibraryConfigStringS(nullptr, text), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_ReadLibraryConfigStringS(DQX_DEBUG_LOG_FILE, nullptr), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_LoadConfigurationFile(nullptr), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_Log(DQX_INFO, nullptr), DQXE_NULL_POINTER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SettingsApi, UnknownNamesGive1299) {
    double value = 0;
    char text[DQX_CONFIG_STRING_SIZE];
    EXPECT_EQ(DQX_ReadLibraryConfigS("DQX_NO_SUCH", &value), DQXE_UNKNOWN_CONFIG_NAME);
    EXPECT_EQ(DQX_WriteLibraryConfigS("DQX_NO_SUCH", 1), DQXE_UNKNOWN_CONFIG_NAME);
    EXPECT_EQ(DQX_WriteLibraryConfigStringS("DQX_NO_SUCH", "1"), DQXE_UNKNOWN_CONFIG_NAME);
    EXPECT_EQ(DQX_ReadLibraryConfigStringS("DQX_NO_SUCH", text), DQXE_UNKNOWN_CONFIG_NAME);
    // A numeric item read through the text call is treated as an unknown name: each item answers
    // only the calls that fit its kind.
    EXPECT_EQ(DQX_ReadLibraryConfigStringS(DQX_STREAM_PORT, text), DQXE_UNKNOWN_CONFIG_NAME);
    // Items that exist but cannot be read or written this way.
    EXPECT_EQ(DQX_ReadLibraryConfigStringS(DQX_CONSTANTS_FILE, text), DQXE_UNKNOWN_CONFIG_NAME);
    EXPECT_EQ(DQX_ReadLibraryConfigStringS(DQX_DEEP_SEARCH_FILE, text), DQXE_UNKNOWN_CONFIG_NAME);
    EXPECT_EQ(DQX_WriteLibraryConfigStringS(DQX_DEEP_SEARCH_FILE, "/tmp/x"),
              DQXE_UNKNOWN_CONFIG_NAME);
    EXPECT_EQ(DQX_WriteLibraryConfigStringS(DQX_SPECIAL_ADDRESSES_STATUS, "x"),
              DQXE_UNKNOWN_CONFIG_NAME);
    // The library version is read-only: writing it in either form is refused as an unknown name.
    EXPECT_EQ(DQX_WriteLibraryConfigS(DQX_LIBRARY_VERSION, 2), DQXE_UNKNOWN_CONFIG_NAME);
    EXPECT_EQ(DQX_WriteLibraryConfigStringS(DQX_LIBRARY_VERSION, "2"), DQXE_UNKNOWN_CONFIG_NAME);
}

TEST(SettingsApi, ReadsAndWritesThroughTheCInterface) {
    double value = 0;
    // Name lookup ignores case, since the lowercase name is accepted here.
    EXPECT_EQ(DQX_ReadLibraryConfigS("dqx_library_version", &value), DQXE_SUCCESS);
    EXPECT_DOUBLE_EQ(value, 1.21);

    // The text "0712" is read as decimal 712; the leading zero does not make it octal.
    EXPECT_EQ(DQX_WriteLibraryConfigStringS("dqx_stream_port", "0712"), DQXE_SUCCESS);
    EXPECT_EQ(DQX_ReadLibraryConfigS(DQX_STREAM_PORT, &value), DQXE_SUCCESS);
    EXPECT_DOUBLE_EQ(value, 712);
    EXPECT_EQ(DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_LEVEL, "DQX_TRACE"), DQXE_SUCCESS);
    // Unlike item names, the level's value text must match in case: "DQX_TRACE" is accepted and
    // "dqx_trace" refused.
    EXPECT_EQ(DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_LEVEL, "dqx_trace"),
              DQXE_UNKNOWN_CONFIG_NAME);
    EXPECT_EQ(DQX_ReadLibraryConfigS(DQX_DEBUG_LOG_LEVEL, &value), DQXE_SUCCESS);
    EXPECT_DOUBLE_EQ(value, 2);

    EXPECT_EQ(DQX_ReadLibraryConfigS(DQX_AUTO_IPS, &value), DQXE_SUCCESS);
    EXPECT_DOUBLE_EQ(value, 1.0);
    // Two kinds of refusal with two codes: a rate of 0 is not allowed, while 7 is not a valid
    // clock type.
    EXPECT_EQ(DQX_WriteLibraryConfigS(DQX_STREAM_TRANSFERS_PER_SECOND, 0), DQXE_VALUE_NOT_ALLOWED);
    EXPECT_EQ(DQX_WriteLibraryConfigS(DQX_INTERVAL_CLOCK_TYPE, 7), DQXE_INVALID_VALUE);
}

TEST(SettingsApi, TextItemsAreCutTo255Characters) {
    // A path of 5 + 300 + 4 = 309 characters; reading it back gives the first 255 and a
    // terminator, 256 bytes, so text[256] keeps its 'X'.
    std::string longPath = "/tmp/" + std::string(300, 'a') + ".log";
    ASSERT_EQ(DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_FILE, longPath.c_str()), DQXE_SUCCESS);
    char text[400];
    std::memset(text, 'X', sizeof(text));
    ASSERT_EQ(DQX_ReadLibraryConfigStringS(DQX_DEBUG_LOG_FILE, text), DQXE_SUCCESS);
    EXPECT_EQ(std::strlen(text), 255u);
    EXPECT_EQ(std::string(text), longPath.substr(0, 255));
    EXPECT_EQ(text[256], 'X');  // nothing is written past the 256-byte buffer

    // Writing "DEFAULT" restores the default path, DQX_DATA_DIR followed by "dqx.log".
    ASSERT_EQ(DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_FILE, "DEFAULT"), DQXE_SUCCESS);
    ASSERT_EQ(DQX_ReadLibraryConfigStringS(DQX_DEBUG_LOG_FILE, text), DQXE_SUCCESS);
    EXPECT_EQ(std::string(text), std::string(DQX_DATA_DIR) + "dqx.log");
}

TEST(SettingsApi, ConfigurationFiles) {
    dqx::test::TempDir dir;
    // A missing file and a file that is not JSON are told apart by two different codes.
    EXPECT_EQ(DQX_LoadConfigurationFile(dir.File("missing.json").c_str()), DQXE_FILE_OPEN_FAILED);
    std::string bad = dir.Write("bad.json", "not json");
    EXPECT_EQ(DQX_LoadConfigurationFile(bad.c_str()), DQXE_CONFIG_PARSE_FAILED);
    std::string good = dir.Write("good.json", R"({"DQX_CONFIG_VALUES": [
        {"DQX_STREAM_PORT": 705}, {"DQX_AUTO_IPS_FILE": "/tmp/auto_ips.json"}]})");
    EXPECT_EQ(DQX_LoadConfigurationFile(good.c_str()), DQXE_SUCCESS);
    double value = 0;
    EXPECT_EQ(DQX_ReadLibraryConfigS(DQX_STREAM_PORT, &value), DQXE_SUCCESS);
    EXPECT_DOUBLE_EQ(value, 705);
    char text[DQX_CONFIG_STRING_SIZE];
    EXPECT_EQ(DQX_ReadLibraryConfigStringS(DQX_AUTO_IPS_FILE, text), DQXE_SUCCESS);
    EXPECT_STREQ(text, "/tmp/auto_ips.json");
}

TEST(SettingsApi, ConstantsFilesAreLoadedWhenNamed) {
    dqx::test::TempDir dir;
    // Naming a constants file loads it at once, so a missing file fails the write itself; a loaded
    // file's path reads back exactly as written.
    EXPECT_EQ(
        DQX_WriteLibraryConfigStringS(DQX_MODBUS_MAP_CONSTANTS_FILE, dir.File("none.json").c_str()),
        DQXE_CONSTANTS_FILE_NOT_FOUND);
    std::string map = dir.Write(
        "map.json",
        R"json({"registers": [{"address": 0, "type": "FLOAT32", "name": "AIN#(0:3)"}]})json");
    EXPECT_EQ(DQX_WriteLibraryConfigStringS(DQX_MODBUS_MAP_CONSTANTS_FILE, map.c_str()),
              DQXE_SUCCESS);
    char text[DQX_CONFIG_STRING_SIZE];
    EXPECT_EQ(DQX_ReadLibraryConfigStringS(DQX_MODBUS_MAP_CONSTANTS_FILE, text), DQXE_SUCCESS);
    EXPECT_EQ(std::string(text), map);
}

}  // namespace

namespace {

TEST(SettingsApi, LogSettingsFromAFileTakeEffect) {
    dqx::test::TempDir dir;
    std::string log = dir.File("from-file.log");
    std::string config = dir.Write("log.json", R"({"DQX_CONFIG_VALUES": [
        {"DQX_DEBUG_LOG_FILE": ")" + log + R"("},
        {"DQX_DEBUG_LOG_MODE": "CONTINUOUS"}, {"DQX_DEBUG_LOG_LEVEL": "DQX_USER"},
        {"DQX_DEBUG_LOG_SLEEP_TIME_MS": 5}]})");
    // Level DQX_USER filters out DQX_INFO lines, and the level can be given by name in the file.
    ASSERT_EQ(DQX_LoadConfigurationFile(config.c_str()), DQXE_SUCCESS);
    DQX_Log(DQX_INFO, "below the level");
    DQX_Log(DQX_USER, "written");
    // The writer works apart from the caller, so the test polls for the USER line; only after it
    // appears is the absence of the INFO line meaningful.
    ASSERT_TRUE(dqx::test::WaitFor(
        [&] { return dqx::test::ReadFile(log).find("USER - written") != std::string::npos; }));
    EXPECT_EQ(dqx::test::ReadFile(log).find("below the level"), std::string::npos);
    EXPECT_EQ(DQX_Log(DQX_USER, "again"), DQXE_SUCCESS);
    // Written before the reset: the writer would otherwise put it in the
    // emptied file whenever it next wakes.
    ASSERT_TRUE(dqx::test::WaitFor(
        [&] { return dqx::test::ReadFile(log).find("USER - again") != std::string::npos; }));
    char text[DQX_CONFIG_STRING_SIZE];
    ASSERT_EQ(DQX_ReadLibraryConfigStringS(DQX_DEBUG_LOG_FILE, text), DQXE_SUCCESS);
    EXPECT_EQ(std::string(text), log);
    // ResetLog empties the file at once, as the read right after it shows.
    EXPECT_EQ(DQX_ResetLog(), DQXE_SUCCESS);
    EXPECT_EQ(dqx::test::ReadFile(log), "");
}

TEST(SettingsApi, LogWarnsAboutAnUnwritableFile) {
    // Before any log file has been opened, both logging and reset report that no file is open.
    EXPECT_EQ(DQX_Log(DQX_FATAL, "mode is never"), DQXE_LOG_FILE_NOT_OPEN);
    EXPECT_EQ(DQX_ResetLog(), DQXE_LOG_FILE_NOT_OPEN);
    dqx::test::TempDir dir;
    std::string bad = dir.File("missing/dqx.log");
    ASSERT_EQ(DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_FILE, bad.c_str()), DQXE_SUCCESS);
    ASSERT_EQ(DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_SLEEP_TIME_MS, 5), DQXE_SUCCESS);
    // The mode is given here as digits in the text form, and the text write accepts it.
    ASSERT_EQ(DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_MODE, "2"), DQXE_SUCCESS);
    testing::internal::CaptureStderr();
    DQX_Log(DQX_ERROR, "cannot be written");
    // The failure to open the missing directory's file is found by the writer, so a later DQX_Log
    // call reports it; WaitFor polls until one does.
    bool warned = dqx::test::WaitFor(
        [] { return DQX_Log(DQX_ERROR, "again") == DQXE_LOG_FILE_NOT_WRITABLE; });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(warned);
    EXPECT_NE(err.find("could not be opened for writing"), std::string::npos) << err;
    // Once the file is known to be unwritable, reset reports the same code instead of success.
    EXPECT_EQ(DQX_ResetLog(), DQXE_LOG_FILE_NOT_WRITABLE);
}

}  // namespace
