/*
 * Checks the text parsing and comparison helpers table by table: each case pairs an input with
 * whether it is accepted and the value it must give. Values are compared only for accepted cases.
 */
#include "config/TextRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dqx {
namespace {

TEST(TextRules, CanonicalIntegers) {
    struct Case {
        const char* text;
        bool accepted;
        int32_t value;
    };
    // A sign and leading zeros never mix: "0012" and "000" pass, but "-05" and "-0" fail. A plus
    // sign, spaces, hex, and anything outside -2147483648..2147483647 also fail.
    const Case cases[] = {
        {"12", true, 12},
        {"0012", true, 12},
        {"0", true, 0},
        {"000", true, 0},
        {"-5", true, -5},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5.0", false, 0},
        {"-05", false, 0},
        {"-0", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        // No expected value is -1, so a parser that returns true without writing its output fails
        // here.
        int32_t value = -1;
        EXPECT_EQ(ParseCanonicalInt32(c.text, &value), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(TextRules, StrictDoubles) {
    struct Case {
        const char* text;
        bool accepted;
        double value;
    };
    // Unlike the integer rule, a plus sign and a bare leading or trailing point pass. An exponent
    // needs digits, and inf, nan, hex floats and the out-of-range 1e999 fail.
    const Case cases[] = {
        {"2.9", true, 2.9},     {"-1", true, -1.0},  {"+4", true, 4.0},   {"1e3", true, 1000.0},
        {"1.5E-1", true, 0.15}, {".5", true, 0.5},   {"5.", true, 5.0},   {"1e", false, 0},
        {"1e+", false, 0},      {"+", false, 0},     {"-", false, 0},     {" 1", false, 0},
        {"1 ", false, 0},       {"1x", false, 0},    {"inf", false, 0},   {"nan", false, 0},
        {"", false, 0},         {"1e999", false, 0}, {"0x1p3", false, 0},
    };
    for (const Case& c : cases) {
        double value = 0.0;
        EXPECT_EQ(ParseStrictDouble(c.text, &value), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

TEST(TextRules, TruncationToInt32) {
    EXPECT_EQ(TruncateToInt32(2.9), 2);
    EXPECT_EQ(TruncateToInt32(-2.9), -2);
    EXPECT_EQ(TruncateToInt32(2147483647.9), 2147483647);
    // The value just past the maximum, the very negative value and NaN all give the minimum, not
    // the nearer bound.
    EXPECT_EQ(TruncateToInt32(2147483648.0), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TruncateToInt32(-1e300), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TruncateToInt32(std::nan("")), std::numeric_limits<int32_t>::min());
}

TEST(TextRules, CaseFolding) {
    CaseInsensitiveLess less;
    EXPECT_FALSE(less("DQX_A", "dqx_a"));
    EXPECT_FALSE(less("dqx_a", "DQX_A"));
    EXPECT_TRUE(less("DQX_A", "dqx_ab"));  // a prefix sorts first
    // Without folding, 'a' (0x61) would sort after 'B' (0x42); folded, 'a' comes before 'b'.
    EXPECT_TRUE(less("a_", "B"));
    EXPECT_TRUE(EqualsIgnoreCase("DeFaUlT", "default"));
    EXPECT_TRUE(IsDefaultWord("DEFAULT"));
    EXPECT_FALSE(IsDefaultWord("defaults"));
}

}  // namespace
}  // namespace dqx
