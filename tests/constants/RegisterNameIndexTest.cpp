#include "constants/RegisterNameIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace dqx {
namespace {

// Registers in map order, each with its names; later ones win a shared name.
const std::vector<std::vector<std::string>> kRegisters = {
    {"AIN#(0:13)", "ANALOG#(0:13)"},
    {"DIO#(0:22)_STATE"},
    {"AIN5"},              // plain, after the range that also lists it
    {"TC1#(0:12)"},        // prefix ends in a digit: TC10 is TC1 + 0
    {"TC#(0:20)"},         // and TC10 is also TC + 10, later: wins
    {"X#(0:20)5"},         // suffix starts with a digit
    {"BIG#(9990:10010)"},  // padded forms end at 9999
    {"DIO7_STATE"},        // plain, after its range: wins
    {"PLAIN", "PLAIN_ALT"},
    {"DIO#(20:30)_STATE"},  // overlaps an earlier range: wins 20 to 22
    {"DIO3_STATE"},         // and this plain name comes after both
    {"ANALOG#(10:11)"},
    {"AIN#(5:5)"},  // a range after the plain AIN5: wins it back
};

// What expanding every ranged name into every name it stands for gives.
std::map<std::string, size_t> Expanded() {
    std::map<std::string, size_t> names;
    for (size_t index = 0; index < kRegisters.size(); ++index) {
        for (const std::string& name : kRegisters[index]) {
            RangedName pattern = RangedName::Parse(name);
            if (!pattern.ranged) {
                names[name] = index;
                continue;
            }
            for (const std::string& expanded : pattern.Expand()) names[expanded] = index;
        }
    }
    return names;
}

RegisterNameIndex Built() {
    RegisterNameIndex index;
    for (size_t i = 0; i < kRegisters.size(); ++i) {
        for (const std::string& name : kRegisters[i]) {
            RangedName pattern = RangedName::Parse(name);
            if (pattern.ranged)
                index.AddRanged(pattern, i);
            else
                index.AddPlain(name, i);
        }
    }
    index.Finish([](size_t i, const std::string&) { return static_cast<int>(1000 + i); });
    return index;
}

TEST(RegisterNameIndex, ResolvesExactlyTheExpandedNames) {
    const std::map<std::string, size_t> expected = Expanded();
    const RegisterNameIndex index = Built();

    std::vector<std::string> queries;
    for (const auto& entry : expected) queries.push_back(entry.first);
    // Near misses: forms the expansion never lists.
    const char* misses[] = {"AIN14",
                            "AIN00007",
                            "AIN",
                            "AINX",
                            "BIG09999",
                            "BIG010000",
                            "BIG9989",
                            "TC1",
                            "TC21",
                            "X5",
                            "X215",
                            "X0215",
                            "DIO_STATE",
                            "DIO31_STATE",
                            "ANALOG12",
                            "PLAIN2",
                            "",
                            "7",
                            "DIO0000000007_STATE"};
    for (const char* miss : misses) queries.push_back(miss);

    for (const std::string& query : queries) {
        RegisterNameIndex::Target target;
        const bool found = index.Find(query, &target);
        auto it = expected.find(query);
        ASSERT_EQ(found, it != expected.end()) << query;
        if (found) {
            EXPECT_EQ(target.index, it->second) << query;
        }
    }
}

TEST(RegisterNameIndex, SettlesPlainNamesAgainstLaterRanges) {
    const RegisterNameIndex index = Built();
    struct Case {
        const char* name;
        size_t index;
        int address;  // plain names carry the address worked out when the map was finished
    };
    const Case cases[] =
        {
            {"AIN5", 12, 1012},  // a plain name taken by a later range
            {"AIN05", 12, -1},        {"AIN6", 0, -1},
            {"DIO7_STATE", 7, 1007},   // plain after the range
            {"DIO3_STATE", 10, 1010},  // plain after both ranges
            {"DIO21_STATE", 9, -1},    // the later range
            {"DIO2_STATE", 1, -1},    {"TC10", 4, -1},
            {"TC010", 4, -1},         {"TC12", 4, -1},
            {"TC1012", 3, -1},  // only TC1 + 012 reads it
            {"ANALOG11", 11, -1},     {"PLAIN_ALT", 8, 1008},
        };
    for (const Case& c : cases) {
        RegisterNameIndex::Target target;
        ASSERT_TRUE(index.Find(c.name, &target)) << c.name;
        EXPECT_EQ(target.index, c.index) << c.name;
        EXPECT_EQ(target.address, c.address) << c.name;
    }
}

}  // namespace
}  // namespace dqx
