// dqx-sim checks the library's constants file against the registers it
// serves by number, so the two cannot drift apart unnoticed.
#include <gtest/gtest.h>

#include <string>

#include "ConstantsCheck.h"

namespace {

using dqxsim::ConstantsCheck;

// DQX_SHIPPED_CONSTANTS names the constants file the library ships. It must pass and report every
// built-in register as "all present". A path that does not exist must make CheckFile fail; only
// its return value is checked there, with the same summary and error strings reused.
TEST(SimConstants, ShippedFilePlacesEveryBuiltInRegister) {
    std::string summary, error;
    EXPECT_TRUE(ConstantsCheck::CheckFile(DQX_SHIPPED_CONSTANTS, summary, error)) << error;
    EXPECT_NE(summary.find("all present"), std::string::npos) << summary;
    EXPECT_FALSE(ConstantsCheck::CheckFile("/nonexistent/constants.json", summary, error));
}

// Each text is one that CheckText must refuse, paired with a fragment its error message must
// contain. The cases run from text that does not parse, through the wrong top-level shape and an
// empty register list, to register 4002 declared with a type the check does not accept; the error
// names 4002 by its role as the stream scan rate.
TEST(SimConstants, RefusesFilesThatDisagree) {
    struct Case {
        const char* text;
        const char* mentioned;
    };
    const Case cases[] = {
        {"{\"registers\": [", "not valid JSON"},
        {"[1, 2]", "no \"registers\" array"},
        {"{\"registers\": []}", "no register at 4002"},
        {"{\"registers\": [{\"address\": 4002, \"type\": \"UINT16\", \"name\": \"X\"}]}",
         "register 4002 (stream scan rate) is UINT16"},
    };
    for (const Case& c : cases) {
        std::string summary, error;
        EXPECT_FALSE(ConstantsCheck::CheckText(c.text, summary, error)) << c.text;
        EXPECT_NE(error.find(c.mentioned), std::string::npos) << error;
    }
}

}  // namespace
