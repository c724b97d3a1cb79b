/*
 * Tests ModbusInterpreter and ErrorInterpreter, both on instances of their own and through the
 * library-wide C interface. The fixture gives each test a map whose file path does not exist and
 * loads JSON text straight into it. test::Raised turns a raised code into a return value, so
 * helpers can yield either a result or an error code. Other tests cover error text formatting, the
 * shipped constants file, and a failed file load that is not retried by each request.
 */
#include "constants/ModbusInterpreter.h"

#include <gtest/gtest.h>

#include <string>

#include "api/TevorakM.h"
#include "constants/ErrorInterpreter.h"
#include "support/Raised.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using test::Raised;

// A map of its own for each test (not the library-wide one).
class MapTest : public testing::Test {
protected:
    // The path does not exist, so any lookup that loads from the file before a string load fails
    // with DQXE_CONSTANTS_FILE_NOT_FOUND.
    MapTest() : map_(std::make_shared<ModbusInterpreter>("/nonexistent/dqx_constants.json")) {}
    int Load(const std::string& json) {
        // Gives 0 when the load raises nothing, or else the code it raised.
        return Raised([&] { map_->LoadFromString(json); });
    }
    int Address(const char* name) {
        int address = -2, type = -2;
        const char* names[1] = {name};
        int code = Raised([&] { map_->NamesToAddresses(1, names, &address, &type); });
        // Errors come back negated so one int carries both outcomes; every valid address here is
        // zero or positive.
        return code ? -code : address;
    }
    std::shared_ptr<ModbusInterpreter> map_;
};

TEST_F(MapTest, RangedNamesAndTheirPaddedForms) {
    // FLOAT32 names step by two registers and UINT16 by one. So AIN7 is 0 + 7*2 = 14, AIN254 is
    // 508, DIO22_STATE is 2000 + 22, and BIG9999 is 5000 + (9999 - 9998) = 5001.
    ASSERT_EQ(Load(R"json({"registers": [
        {"address": 0, "type": "FLOAT32", "name": "AIN#(0:254)", "altnames": ["ANALOG#(0:254)"]},
        {"address": 2000, "type": "UINT16", "name": "DIO#(0:22)_STATE"},
        {"address": 3000, "type": "UINT32", "name": "PLAIN", "isBuffer": true},
        {"address": 5000, "type": "UINT16", "name": "BIG#(9998:10001)"}]})json"),
              0);
    struct Case {
        const char* name;
        int address;
    };
    // Names are trimmed and case-folded, and the index may be zero-padded up to four digits. A
    // name must match a pattern whole: DIO4 lacks the _STATE suffix, and AIN255 and BIG999 fall
    // outside their ranges.
    const Case cases[] = {
        {"AIN0", 0},
        {"AIN00", 0},
        {"AIN0000", 0},
        {"  ain7 ", 14},
        {"AIN254", 508},
        {"AIN0254", 508},
        {"ANALOG3", 6},
        {"DIO4_STATE", 2004},
        {"dio022_state", 2022},
        {"PLAIN", 3000},
        {"AIN255", -DQXE_INVALID_NAME},
        {"DIO4", -DQXE_INVALID_NAME},
        {"BIG9999", 5001},
        {"BIG10001", 5003},
        {"BIG010000", -DQXE_INVALID_NAME},  // beyond four digits, never padded
        {"BIG999", -DQXE_INVALID_NAME},
    };
    for (const Case& c : cases) EXPECT_EQ(Address(c.name), c.address) << c.name;
    EXPECT_EQ(map_->GetTypeByAddress(14), DQX_FLOAT32);
    // The reverse lookup gives the unpadded, upper-case form of the name.
    EXPECT_EQ(map_->GetNameByAddress(14), "AIN7");
    EXPECT_FALSE(map_->IsBufferAddress(14));
    EXPECT_TRUE(map_->IsBufferAddress(3000));
    EXPECT_TRUE(map_->IsBufferAddress(9999));  // no register: a buffer
    EXPECT_EQ(Raised([&] { map_->GetTypeByAddress(9999); }), DQXE_INVALID_ADDRESS);
    // Address 15 is the second register of the FLOAT32 at 14; only a register's start address has
    // a type.
    EXPECT_EQ(Raised([&] { map_->GetTypeByAddress(15); }),
              DQXE_INVALID_ADDRESS);  // inside a float, not a start
}

TEST_F(MapTest, LoadRules) {
    struct Case {
        const char* what;
        const char* json;
        int code;
    };
    // An unknown type or device skips the entry and the load still succeeds. A missing name, a
    // repeated address, bad constants or unparsable text fail the whole load. Two constants on one
    // register must differ by more than some margin between 0.0005 and 0.002.
    const Case cases[] = {
        {"unknown type skipped",
         R"({"registers": [{"address": 0, "type": "DOUBLE", "name": "X"}]})", 0},
        {"unknown device skipped",
         R"({"registers": [{"address": 0, "type": "UINT16", "name": "X", "devices": ["T9"]}]})", 0},
        {"missing name", R"({"registers": [{"address": 0, "type": "UINT16"}]})",
         DQXE_INVALID_CONSTANTS_FILE},
        {"duplicate address", R"({"registers": [{"address": 1, "type": "UINT16", "name": "A"},
                                                 {"address": 1, "type": "UINT16", "name": "B"}]})",
         DQXE_INVALID_CONSTANTS_FILE},
        {"constants too close", R"({"registers": [{"address": 1, "type": "UINT16", "name": "A",
            "constants": [{"name": "ONE", "value": 1.0}, {"name": "TWO", "value": 1.0005}]}]})",
         DQXE_INVALID_CONSTANTS_FILE},
        {"constants far enough", R"({"registers": [{"address": 1, "type": "UINT16", "name": "A",
            "constants": [{"name": "ONE", "value": 1.0}, {"name": "TWO", "value": 1.002}]}]})",
         0},
        {"constant on a string", R"({"registers": [{"address": 1, "type": "STRING", "name": "S",
            "constants": [{"name": "ONE", "value": 1}]}]})",
         DQXE_INVALID_CONSTANTS_FILE},
        {"numeric constant name", R"({"registers": [{"address": 1, "type": "UINT16", "name": "A",
            "constants": [{"name": 5, "value": 1}]}]})",
         DQXE_INVALID_CONSTANTS_FILE},
        {"not json", R"({"registers": [)", DQXE_INVALID_CONSTANTS_FILE},
        {"deep nesting", nullptr, DQXE_INVALID_CONSTANTS_FILE},
    };
    for (const Case& c : cases) {
        // A null json stands for 5000 nested empty arrays, which the load must refuse.
        std::string json = c.json ? c.json : std::string(5000, '[') + std::string(5000, ']');
        EXPECT_EQ(Load(json), c.code) << c.what;
    }
}

TEST_F(MapTest, NamedConstantsByScope) {
    // A register's constants come in two scopes: its own list, and per-device lists under devices,
    // chosen by a "K5:" prefix on the register name.
    ASSERT_EQ(Load(R"json({"registers": [
        {"address": 4016, "type": "UINT32", "name": "STREAM_TARGET",
         "constants": [{"name": "ETHERNET", "value": 1, "default": true}, {"name": "USB", "value": 2}],
         "devices": [{"device": "K5", "constants": [{"name": "WIFI", "value": 4, "default": true}]}]},
        {"address": 40000, "type": "FLOAT32", "name": "AIN#(0:13)_RANGE",
         "constants": [{"name": "TEN", "value": 10, "altnames": ["10V"]}, {"name": "ONE", "value": 1}]}]})json"),
              0);
    EXPECT_EQ(map_->LookupConstantValue("stream_target", "usb"), 2);
    // "default" picks the constant flagged default in the scope asked for: ETHERNET (1) for the
    // plain name, WIFI (4) for K5.
    EXPECT_EQ(map_->LookupConstantValue("STREAM_TARGET", "default"), 1);
    EXPECT_EQ(map_->LookupConstantValue("K5:STREAM_TARGET", "default"), 4);
    EXPECT_EQ(map_->LookupConstantValue("AIN3_RANGE", "10v"), 10);
    // The reverse lookup allows a small difference, so 1.004 finds ONE, while 5 is near no
    // constant.
    EXPECT_EQ(map_->LookupConstantName("AIN3_RANGE", 1.004), "ONE");
    // LookupConstantName refuses the lower-case name here, although LookupConstantValue accepted
    // "stream_target" above.
    EXPECT_EQ(Raised([&] { map_->LookupConstantName("ain3_range", 1); }), DQXE_INVALID_NAME);
    EXPECT_EQ(Raised([&] { map_->LookupConstantName("AIN3_RANGE", 5); }), DQXE_VALUE_NOT_ALLOWED);
    EXPECT_EQ(Raised([&] { map_->LookupConstantValue("NOPE", "X"); }), DQXE_INVALID_NAME);
    // An unknown device prefix has its own code, distinct from an unknown register name.
    EXPECT_EQ(Raised([&] { map_->LookupConstantValue("T9:STREAM_TARGET", "USB"); }),
              DQXE_INVALID_DEVICE_TYPE);
}

TEST_F(MapTest, LoadingStatesAndSources) {
    // Before any load, a lookup tries the constructor's missing path, and LoadNow with "any" fails
    // the same way.
    EXPECT_EQ(Raised([&] { map_->GetTypeByAddress(0); }), DQXE_CONSTANTS_FILE_NOT_FOUND);
    EXPECT_EQ(Raised([&] { map_->Load(ModbusInterpreter::LoadNow, "any"); }),
              DQXE_CONSTANTS_FILE_NOT_FOUND);
    test::TempDir dir;
    const std::string file = dir.Write(
        "map.json", R"({"registers": [{"address": 7, "type": "UINT16", "name": "SEVEN"}]})");
    EXPECT_EQ(Raised([&] { map_->Load(ModbusInterpreter::LoadNow, file); }), 0);
    EXPECT_EQ(map_->GetSourcePath(), file);
    EXPECT_EQ(map_->GetTypeByAddress(7), DQX_UINT16);
    // Nothing to do for "any" once loaded: the same map answers.
    map_->Load(ModbusInterpreter::LoadIfNeeded, "any");
    EXPECT_EQ(map_->GetStatus(), 0);
    EXPECT_EQ(Load(R"({"registers": []})"), 0);
    // A string load replaces the source path with kStringSource.
    EXPECT_EQ(map_->GetSourcePath(), ModbusInterpreter::kStringSource);
}

TEST(ErrorTexts, NamesDetailsAndProblems) {
    test::TempDir dir;
    auto errors = std::make_shared<ErrorInterpreter>(dir.File("missing.json"));
    // The file is missing, so DQXE_HANDLE_NOT_OPEN reads as a message naming that path, while
    // DQXE_CONSTANTS_FILE_NOT_FOUND still reads as its own name.
    errors->Load(ErrorInterpreter::LoadIfNeeded, "default");
    EXPECT_EQ(errors->GetErrorText(DQXE_HANDLE_NOT_OPEN),
              "The error constants file '" + dir.File("missing.json") + "' could not be opened.");
    EXPECT_EQ(errors->GetErrorText(DQXE_CONSTANTS_FILE_NOT_FOUND), "DQXE_CONSTANTS_FILE_NOT_FOUND");

    errors->LoadFromString(R"({"errors": [{"error": 1224, "string": "dqxe_handle_not_open"},
        {"error": 1294, "string": "DQXE_INVALID_NAME"}, {"error": 1290, "string": "DQXE_CONFIG_PARSE_FAILED"},
        {"error": 1250, "string": "DQXE_INVALID_ADDRESS"}]})");
    // Names read back upper-cased: the entry "dqxe_handle_not_open" shows as DQXE_HANDLE_NOT_OPEN.
    EXPECT_EQ(errors->GetErrorText(1224), "DQXE_HANDLE_NOT_OPEN");
    EXPECT_EQ(errors->GetErrorText(9999), "Error code '9999' not found in constants file");
    // Unmatched names gather and are shown in the order added after the DQXE_INVALID_NAME text.
    errors->ClearUnmatchedNames();
    errors->AddUnmatchedName("A");
    errors->AddUnmatchedName("B");
    EXPECT_EQ(errors->GetErrorText(1294), "DQXE_INVALID_NAME: [A, B]");
    // SetErrorDetail is static; the first text read for that code uses the detail up. The missing
    // address for DQXE_INVALID_ADDRESS works the same way.
    ErrorInterpreter::SetErrorDetail(1290, "bad entry");
    EXPECT_EQ(errors->GetErrorText(1290), "DQXE_CONFIG_PARSE_FAILED: bad entry");
    EXPECT_EQ(errors->GetErrorText(1290), "DQXE_CONFIG_PARSE_FAILED");  // shown once
    errors->SetMissingAddress(40);
    EXPECT_EQ(errors->GetErrorText(1250), "DQXE_INVALID_ADDRESS: 40");
    EXPECT_EQ(errors->GetErrorText(1250), "DQXE_INVALID_ADDRESS");
    EXPECT_EQ(Raised([&] { errors->LoadFromString("{"); }), DQXE_INVALID_CONSTANTS_FILE);
}

TEST(ErrorTexts, ThroughTheCInterface) {
    char text[256];
    // One string fills both library-wide tables that the C functions read.
    ASSERT_EQ(DQX_LoadConstantsFromString(
                  R"json({"errors": [{"error": 1224, "string": "DQXE_HANDLE_NOT_OPEN"}],
        "registers": [{"address": 0, "type": "FLOAT32", "name": "AIN#(0:3)"}]})json"),
              DQXE_SUCCESS);
    DQX_ErrorToString(1224, text);
    EXPECT_STREQ(text, "DQXE_HANDLE_NOT_OPEN");
    DQX_ErrorToString(1224, nullptr);  // logged, nothing written
    int address = 0, type = 0;
    EXPECT_EQ(DQX_NameToAddress("ain2", &address, &type), DQXE_SUCCESS);
    // "ain2" folds to AIN2, at 0 + 2*2 = 4 for a FLOAT32.
    EXPECT_EQ(address, 4);
    EXPECT_EQ(type, DQX_FLOAT32);
    const char* names[2] = {"AIN1", nullptr};
    EXPECT_EQ(DQX_NamesToAddresses(2, names, nullptr, nullptr), DQXE_NULL_POINTER);
    const int addresses[3] = {0, 99, 6};
    int types[3];
    // The batch goes on past a bad address. 99 starts no register and gets -1, yet 6 (AIN3) is
    // still filled in, and the call reports DQXE_INVALID_ADDRESS.
    EXPECT_EQ(DQX_AddressesToTypes(3, addresses, types), DQXE_INVALID_ADDRESS);
    EXPECT_EQ(types[0], DQX_FLOAT32);
    EXPECT_EQ(types[1], -1);
    EXPECT_EQ(types[2], DQX_FLOAT32);
    char config[DQX_CONFIG_STRING_SIZE];
    ASSERT_EQ(DQX_ReadLibraryConfigStringS(DQX_MODBUS_MAP_CONSTANTS_FILE, config), DQXE_SUCCESS);
    // After a string load, the map setting reads back kStringSource rather than a path.
    EXPECT_STREQ(config, ModbusInterpreter::kStringSource);
}

}  // namespace
}  // namespace dqx

namespace dqx {
namespace {

// The constants file we ship loads with the library's own loader.
TEST(ShippedConstants, LoadAndAnswer) {
    auto map = std::make_shared<ModbusInterpreter>("/nonexistent/dqx_constants.json");
    // DQX_SHIPPED_CONSTANTS names the constants file that ships with the library; loading it must
    // raise nothing.
    ASSERT_EQ(test::Raised([&] { map->Load(ModbusInterpreter::LoadNow, DQX_SHIPPED_CONSTANTS); }),
              0);
    const char* names[4] = {"AIN7", "STREAM_OUT0_ENABLE", "SERIAL_NUMBER", "DEVICE_NAME"};
    int addresses[4], types[4];
    map->NamesToAddresses(4, names, addresses, types);
    EXPECT_EQ(addresses[0], 14);
    EXPECT_EQ(addresses[1], 4090);
    EXPECT_EQ(addresses[2], 60028);
    EXPECT_EQ(types[2], DQX_UINT32);
    EXPECT_EQ(types[3], DQX_STRING);
    EXPECT_EQ(map->LookupConstantValue("K5:AIN0_RANGE", "default"), 10);
    // Whether 4500 lacks a register or is a buffer register, IsBufferAddress is true.
    EXPECT_TRUE(map->IsBufferAddress(4500));

    auto errors = std::make_shared<ErrorInterpreter>(DQX_SHIPPED_CONSTANTS);
    // The error table loads from the same file through its own interpreter.
    errors->Load(ErrorInterpreter::LoadIfNeeded, "default");
    EXPECT_EQ(errors->GetErrorText(DQXE_HANDLE_NOT_OPEN), "DQXE_HANDLE_NOT_OPEN");
    EXPECT_EQ(errors->GetErrorText(2620), "STREAM_NOT_ENABLED");
}

}  // namespace
}  // namespace dqx

namespace dqx {
namespace {

// Without a constants file, requests go on without trying to load one each
// time; once the file appears, the next lookup that may load finds it.
TEST(MapLoading, AFailedLoadIsNotRetriedByRequestsUntilTheFileChanges) {
    test::TempDir dir;
    const std::string constants = dir.File("constants.json");
    const std::string log = dir.File("dqx.log");
    // Errors go to a log file so that the failed open attempts can be counted afterwards.
    ASSERT_EQ(DQX_WriteLibraryConfigStringS("DQX_DEBUG_LOG_FILE", log.c_str()), DQXE_SUCCESS);
    ASSERT_EQ(DQX_WriteLibraryConfigS("DQX_DEBUG_LOG_LEVEL", DQX_ERROR), DQXE_SUCCESS);
    ASSERT_EQ(DQX_WriteLibraryConfigS("DQX_DEBUG_LOG_MODE", DQX_DEBUG_LOG_MODE_CONTINUOUS),
              DQXE_SUCCESS);
    // A configuration file names the constants file without loading it.
    const std::string settings =
        dir.Write("settings.json", R"({"DQX_CONFIG_VALUES": [{"DQX_MODBUS_MAP_CONSTANTS_FILE": ")" +
                                       constants + R"("}]})");
    // Only the path is set; nothing is loaded until a lookup that may load.
    ASSERT_EQ(DQX_LoadConfigurationFile(settings.c_str()), DQXE_SUCCESS);
    int handle = 0;
    ASSERT_EQ(DQX_OpenS("ANY", "ANY", "DQX_DEMO_MODE", &handle), DQXE_SUCCESS);
    // Demo-mode reads by address must succeed without the constants file.
    for (int i = 0; i < 50; ++i) {
        double value = 0;
        ASSERT_EQ(DQX_eReadAddress(handle, 1000, DQX_UINT16, &value), DQXE_SUCCESS);
    }
    int address = 0, type = 0;
    EXPECT_EQ(DQX_NameToAddress("TEST_A", &address, &type), DQXE_CONSTANTS_FILE_NOT_FOUND);
    // Both lookups report the missing file, yet the log must show one open attempt in all.
    EXPECT_EQ(DQX_NameToAddress("TEST_A", &address, &type), DQXE_CONSTANTS_FILE_NOT_FOUND);
    DQX_Log(DQX_ERROR, "end of the requests");
    // Log lines may reach the file after the call returns, so the marker is awaited before
    // counting.
    ASSERT_TRUE(test::WaitFor(
        [&] { return test::ReadFile(log).find("end of the requests") != std::string::npos; }));
    const std::string text = test::ReadFile(log);
    size_t attempts = 0;
    for (size_t at = text.find("Failed to open file"); at != std::string::npos;
         at = text.find("Failed to open file", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 1u) << text;

    dir.Write("constants.json",
              R"json({"registers": [{"address": 1234, "type": "UINT16", "name": "TEST_A"}]})json");
    // With the file now present, the next lookup loads it and finds TEST_A.
    EXPECT_EQ(DQX_NameToAddress("TEST_A", &address, &type), DQXE_SUCCESS);
    EXPECT_EQ(address, 1234);
    DQX_CloseAll();
}

}  // namespace
}  // namespace dqx
