#include "constants/ErrorInterpreter.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace dqx
