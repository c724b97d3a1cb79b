#include "constants/ErrorInterpreter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "api/TevorakM.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

// One file loaded into both tables is parsed once; nothing outlives the load,
// and a different or changed text is never answered from the earlier parse.
TEST(ErrorInterpreterParses, SharedOnlyWhileALoadShares) {
    const std::string text = R"({"errors": [{"error": 2999, "string": "X"}]})";
    const std::string other = R"({"errors": []})";
    std::string errors;
    {
        ErrorInterpreter::SharedParses share;
        auto first = ErrorInterpreter::ParseShared(text, &errors);
        ASSERT_TRUE(first);
        EXPECT_EQ(ErrorInterpreter::ParseShared(text, &errors), first);
        auto different = ErrorInterpreter::ParseShared(other, &errors);
        ASSERT_TRUE(different);
        EXPECT_NE(different, first);
        EXPECT_EQ((*different)["errors"].size(), 0u);
        EXPECT_FALSE(ErrorInterpreter::ParseShared("{not json", &errors));
        EXPECT_FALSE(errors.empty());
    }
    auto outside = ErrorInterpreter::ParseShared(text, &errors);
    ASSERT_TRUE(outside);
    EXPECT_NE(ErrorInterpreter::ParseShared(text, &errors), outside);
}

// An entry that is not a code and its text ends the load with 1293, and the
// problem text shows what the entry held, whatever its members' types.
TEST(ErrorInterpreterRefusals, EntryMembersOfAnyTypeAreShownInTheProblem) {
    struct Case {
        const char* entry;
        const char* problem;
    };
    const Case cases[] = {
        {R"({"error": "x", "string": "TEXT"})", R"("string":"TEXT", "error":"?")"},
        {R"({"error": 7, "string": 12})", R"("string":"12", "error":"7")"},
        {R"({"error": 7, "string": null})", R"("string":"", "error":"7")"},
        {R"({"error": 7, "string": [{"a": 1}, 2]})", R"("string":"[{"a":1},2]", "error":"7")"},
        {R"({"error": 7, "string": {"b": [true]}})", R"("string":"{"b":[true]}", "error":"7")"},
        {R"({"other": 1})", "unknown Json::Value"},
        {R"(["not", "an", "object"])", "unknown Json::Value"},
    };
    for (const Case& c : cases) {
        ErrorInterpreter errors("/nonexistent/dqx_constants.json");
        const std::string text =
            std::string(
                R"({"errors": [{"error": 1293, "string": "DQXE_INVALID_CONSTANTS_FILE"}, )") +
            c.entry + "]}";
        int raised = 0;
        try {
            errors.LoadFromString(text);
        } catch (int code) {
            raised = code;
        }
        EXPECT_EQ(raised, DQXE_INVALID_CONSTANTS_FILE) << c.entry;
        EXPECT_EQ(errors.GetErrorText(DQXE_INVALID_CONSTANTS_FILE),
                  std::string("DQXE_INVALID_CONSTANTS_FILE: Failed to add errorcode: ") + c.problem)
            << c.entry;
    }
}

// A constants file loaded through the settings is the one in effect from then
// on: when the error table is read again (after a code it lacks), the names
// still come from that file and the setting reads back its path.
TEST(ConstantsFileInEffect, ALoadedFileOutlivesALookupOfAnUnknownCode) {
    test::TempDir dir;
    const std::string path = dir.File("constants.json");
    std::ofstream(path) << R"({"registers": [{"address": 1000, "type": "FLOAT32", "name": "DAC0"}],
        "errors": [{"error": 1299, "string": "NAME_FROM_THE_LOADED_FILE"}]})";
    ASSERT_EQ(DQX_LoadConstantsFromFile(path.c_str()), DQXE_SUCCESS);
    char text[DQX_MAX_NAME_SIZE];
    DQX_ErrorToString(4321, text);  // a code the file does not list
    DQX_ErrorToString(1299, text);
    EXPECT_EQ(std::string(text).rfind("NAME_FROM_THE_LOADED_FILE", 0), 0u) << text;
    char inEffect[DQX_MAX_NAME_SIZE];
    ASSERT_EQ(DQX_ReadLibraryConfigStringS("DQX_ERROR_CONSTANTS_FILE", inEffect), DQXE_SUCCESS);
    EXPECT_EQ(std::string(inEffect), path);
    ASSERT_EQ(DQX_ReadLibraryConfigStringS("DQX_MODBUS_MAP_CONSTANTS_FILE", inEffect),
              DQXE_SUCCESS);
    EXPECT_EQ(std::string(inEffect), path);
    int address = 0, type = 0;
    EXPECT_EQ(DQX_NameToAddress("DAC0", &address, &type), DQXE_SUCCESS);
    EXPECT_EQ(address, 1000);
}

}  // namespace
}  // namespace dqx
