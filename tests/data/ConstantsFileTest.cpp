// Checks the shipped constants file (data/dqx_constants.json) on its own: that
// the library will load every register and constant in it, that no two
// registers share an address or a name, that the registers the library uses by
// number and by name are there with the right types, and that every error code
// of the public header has its name.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "devices/DeviceRegisters.h"

namespace {

namespace reg = dqx::reg;

// Device names of the file and their type codes.
const std::map<std::string, int> kDevices = {
    {"K2", 4}, {"K5", 7}, {"GAUGE", 200}, {"PXR", 204}, {"BRIDGE", 1000}};
// Device code 84 is a group code: Applies lets a constant listed under 84 match a K2 (4), a K5 (7)
// or 84 itself, but a constant listed under 4 or 7 never matches a query for 84.
constexpr int kKSeries = 84;

// A STRING register is read and written as 49 bytes and a pad byte.
constexpr int kStringRegisters = 25;
// CheckConstants reports any constant name longer than this many characters.
constexpr int kMaxNameSize = 256;

// The cast to unsigned char keeps std::toupper defined for bytes above 127. Callers compare names
// and altnames through this, so "Usb" and "USB" count as the same name.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// This is a whole-string match, so an empty string, a leading digit or underscore, and any
// lower-case letter all fail. For example, "AIN0" passes, while "ain0" and "0AIN" fail.
bool IsIdentifier(const std::string& text) {
    static const std::regex identifier("[A-Z][A-Z0-9_]*");
    return std::regex_match(text, identifier);
}

// Each problem gets its own line, indented by two spaces, so a failing EXPECT prints one problem
// per line. An empty list gives an empty string.
std::string Join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += "\n  " + line;
    return all;
}

// PREFIX#(FIRST:LAST)SUFFIX
struct Range {
    std::string prefix;
    std::string suffix;
    // first and last are both inclusive bounds. "AIN#(0:13)_RANGE" gives prefix "AIN", first 0,
    // last 13 and suffix "_RANGE".
    int first = 0;
    int last = 0;
};

// Prefix and suffix may each be empty. Bounds are limited to five digits, so std::stoi cannot
// overflow. A plain name, or a name with '#' in any other form, gives nullopt, and ReadRegister
// reports the second case.
std::optional<Range> ParseRange(const std::string& name) {
    static const std::regex ranged(R"(([A-Z0-9_]*)#\((\d{1,5}):(\d{1,5})\)([A-Z0-9_]*))");
    std::smatch m;
    if (!std::regex_match(name, m, ranged)) return std::nullopt;
    return Range{m[1], m[4], std::stoi(m[2]), std::stoi(m[3])};
}

// The library's match of a query against a ranged name: the index, or nothing.
std::optional<int> MatchRange(const Range& range, const std::string& query) {
    // compare returns non-zero when the query is shorter than the prefix, so short queries are
    // rejected here and never read past the end.
    if (query.compare(0, range.prefix.size(), range.prefix) != 0) return std::nullopt;
    std::string rest = query.substr(range.prefix.size());
    if (!range.suffix.empty()) {
        if (rest.find(range.suffix) == std::string::npos) return std::nullopt;
        rest.resize(rest.size() - range.suffix.size());
    }
    // After the prefix and suffix are removed, at least one character must be left, and every
    // remaining character must be a decimal digit.
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // Leading zeros are dropped, and an all-zero string becomes "0". So "AIN007_RANGE" reads as 7,
    // and "AIN000_RANGE" reads as 0.
    const size_t digit = rest.find_first_not_of('0');
    rest = digit == std::string::npos ? "0" : rest.substr(digit);
    // If more than six significant digits remain, the query is rejected before std::stoi could
    // overflow an int.
    if (rest.size() > 6) return std::nullopt;
    const int n = std::stoi(rest);
    if (n < range.first || n > range.last) return std::nullopt;
    // The index is counted from first. For range 0:13 and query "AIN5_RANGE", rest is "5", n is 5,
    // and the index is 5.
    return n - range.first;
}

// Names a ranged name stands for (unpadded), or the plain name itself.
std::vector<std::string> Expand(const std::string& name) {
    std::optional<Range> range = ParseRange(name);
    if (!range) return {name};
    std::vector<std::string> names;
    for (int n = range->first; n <= range->last; ++n)
        names.push_back(range->prefix + std::to_string(n) + range->suffix);
    return names;
}

// One constant as read from the file. Its device is 0 when it was listed on the register itself;
// otherwise it holds the type code that kDevices gives for the device entry it was listed under.
struct Constant {
    int device = 0;  // 0: listed for the register, for every device
    std::string name;
    double value = 0;
    // This is true only when the file has a boolean true for "default". A missing or non-boolean
    // value leaves it false.
    bool isDefault = false;
    std::vector<std::string> altnames;
};

// One entry of a register's device list. When the file gives no limits, fwmin stays 0 and fwmax
// stays 9999. code comes from kDevices.
struct DeviceSupport {
    std::string name;
    int code = 0;
    double fwmin = 0;
    double fwmax = 9999;
};

// One register entry with everything ReadRegister could take from it. Fields keep their fallbacks
// (address -1, empty type or name) when the file's value has the wrong JSON type.
struct Register {
    int address = 0;
    std::string type;
    std::string name;
    std::optional<Range> range;
    std::vector<DeviceSupport> devices;
    std::vector<std::string> altnames;
    // This runs in parallel with altnames: entry i is the parsed range of altnames[i], or nullopt
    // for a plain altname.
    std::vector<std::optional<Range>> altnameRanges;
    bool isBuffer = false;
    std::vector<Constant> constants;  // in the order the library adds them

    // Modbus registers of one value; 0 for types without a stride.
    int Stride() const {
        // BYTE, STRING and unknown types have stride 0. Span gives them their own widths instead,
        // and Covers matches them at the base address only.
        if (type == "UINT16") return 1;
        if (type == "UINT32" || type == "INT32" || type == "FLOAT32") return 2;
        return 0;
    }
    // The count is the number of values a ranged name stands for. "AIN#(0:13)" gives 14, and a
    // plain name gives 1.
    int Count() const { return range ? range->last - range->first + 1 : 1; }
    // Registers occupied, from address on.
    int Span() const {
        if (type == "STRING") return kStringRegisters;
        if (type == "BYTE") return 1;
        return Count() * Stride();
    }
    // The library's address cover: the base address, or base + n * stride of a range.
    bool Covers(int query) const {
        // Example: a FLOAT32 ranged 0:13 at address 0. Query 6 has offset 6, which divides by 2
        // into index 3, inside 0..13, so it is covered. Query 7 is odd and is not covered. Query
        // 28 gives index 14 and is not covered.
        if (!range || Stride() == 0) return query == address;
        const int offset = query - address;
        return offset >= 0 && offset % Stride() == 0 && offset / Stride() >= range->first &&
               offset / Stride() <= range->last;
    }
    // The search returns the first entry with this name, or nullptr. A device listed twice is
    // reported by ReadRegister, and only its first entry is ever found here.
    const DeviceSupport* Device(const std::string& deviceName) const {
        for (const DeviceSupport& d : devices)
            if (d.name == deviceName) return &d;
        return nullptr;
    }
};

// The file as the library would see it, and everything wrong with its form.
struct ConstantsFile {
    std::string parseError;
    Json::Value root;
    std::vector<Register> registers;
    std::vector<std::string> formProblems;
    std::vector<std::string> constantProblems;

    // Registers are searched in file order, with "registers" before "registers_beta". The first
    // register whose cover includes the address wins, even when a later register covers it too.
    const Register* FindByAddress(int address) const {
        for (const Register& r : registers)
            if (r.Covers(address)) return &r;
        return nullptr;
    }

    // Registers a name resolves to, with the address it denotes in each.
    std::vector<std::pair<const Register*, int>> Resolve(const std::string& query) const {
        std::vector<std::pair<const Register*, int>> found;
        for (const Register& r : registers) {
            for (size_t i = 0; i <= r.altnames.size(); ++i) {
                const std::string& name = i == 0 ? r.name : r.altnames[i - 1];
                const std::optional<Range>& range = i == 0 ? r.range : r.altnameRanges[i - 1];
                std::optional<int> index;
                if (!range && name == query) index = 0;
                if (range) index = MatchRange(*range, query);
                if (index) {
                    found.emplace_back(&r, r.address + *index * r.Stride());
                    break;
                }
            }
        }
        return found;
    }
};

// The result looks like "register #3 (NAME)". The name is added only when the element is an object
// with a text "name", so malformed entries still get a label.
std::string Where(const Json::Value& element, size_t i) {
    std::string where = "register #" + std::to_string(i);
    if (element.isObject() && element["name"].isString())
        where += " (" + element["name"].asString() + ")";
    return where;
}

// Problems are reported and reading goes on. A constant is dropped only when it is not an object,
// has no text name, or has no numeric value. Unknown members, a non-boolean default and bad
// altnames are reported, but the constant is still added. device is 0 for the register's own list
// and a kDevices code for a per-device list.
void ReadConstants(const Json::Value& array, int device, const std::string& where, Register& r,
                   std::vector<std::string>& problems) {
    if (!array.isArray()) {
        problems.push_back(where + ": \"constants\" is not an array");
        return;
    }
    for (const Json::Value& c : array) {
        if (!c.isObject()) {
            problems.push_back(where + ": a constant is not an object");
            continue;
        }
        for (const std::string& member : c.getMemberNames())
            if (member != "name" && member != "value" && member != "default" &&
                member != "altnames")
                problems.push_back(where + ": constant member \"" + member +
                                   "\" is not one we use");
        Constant constant;
        constant.device = device;
        if (!c["name"].isString()) {
            problems.push_back(where + ": a constant has no text name");
            continue;
        }
        constant.name = c["name"].asString();
        if (!c["value"].isNumeric()) {
            problems.push_back(where + ": constant " + constant.name + " has no numeric value");
            continue;
        }
        constant.value = c["value"].asDouble();
        // A present but non-boolean "default" is reported, and the next line then treats it as not
        // a default.
        if (c.isMember("default") && !c["default"].isBool())
            problems.push_back(where + ": \"default\" of " + constant.name + " is not a boolean");
        constant.isDefault = c["default"].isBool() && c["default"].asBool();
        if (c.isMember("altnames")) {
            if (!c["altnames"].isArray()) {
                problems.push_back(where + ": altnames of " + constant.name + " is not an array");
            } else {
                for (const Json::Value& a : c["altnames"]) {
                    if (a.isString())
                        constant.altnames.push_back(a.asString());
                    else
                        problems.push_back(where + ": an altname of " + constant.name +
                                           " is not text");
                }
            }
        }
        r.constants.push_back(constant);
    }
}

// Every problem goes to the shared list and the register is still returned, so Load keeps even a
// malformed entry. A missing address becomes -1, which the fit check then reports as well.
Register ReadRegister(const Json::Value& element, const std::string& where,
                      std::vector<std::string>& problems) {
    static const std::set<std::string> kMembers = {
        "address", "type", "name", "devices", "altnames", "isBuffer", "constants", "description"};
    static const std::set<std::string> kTypes = {"UINT16",  "UINT32", "INT32",
                                                 "FLOAT32", "BYTE",   "STRING"};
    Register r;
    for (const std::string& member : element.getMemberNames())
        if (kMembers.count(member) == 0)
            problems.push_back(where + ": member \"" + member + "\" is not one we use");
    if (!element["address"].isInt()) problems.push_back(where + ": no integer \"address\"");
    if (!element["type"].isString()) problems.push_back(where + ": no text \"type\"");
    if (!element["name"].isString()) problems.push_back(where + ": no text \"name\"");
    r.address = element["address"].isInt() ? element["address"].asInt() : -1;
    r.type = element["type"].isString() ? element["type"].asString() : "";
    r.name = element["name"].isString() ? element["name"].asString() : "";
    if (kTypes.count(r.type) == 0)
        problems.push_back(where + ": type \"" + r.type + "\" is unknown");
    // A ranged name is checked through its prefix, and a plain name through IsIdentifier. So
    // "AIN#(0:13)" passes even though '#' is not an identifier character.
    r.range = ParseRange(r.name);
    if (r.name.find('#') != std::string::npos && !r.range)
        problems.push_back(where + ": name has a # but is not PREFIX#(FIRST:LAST)SUFFIX");
    if (!r.range && !IsIdentifier(r.name))
        problems.push_back(where + ": name is not upper-case letters, digits and _");
    if (r.range) {
        if (!IsIdentifier(r.range->prefix))
            problems.push_back(where + ": the prefix of a ranged name must start with a letter");
        // For ranges from 0 the address cover and the name lookup agree.
        if (r.range->first != 0) problems.push_back(where + ": a range must start at 0");
        if (r.range->last < r.range->first) problems.push_back(where + ": an empty range");
        // A range needs a stride. Otherwise Covers would match only the base address, and every
        // lookup of the range would land at offset 0.
        if (r.Stride() == 0)
            problems.push_back(where + ": a " + r.type + " register cannot be ranged");
    }
    // std::max keeps at least one address for zero-span types. A STRING at 65530 would need 65530
    // + 25 = 65555 > 65536, so it is reported.
    if (r.address < 0 || r.address + std::max(r.Span(), 1) > 65536)
        problems.push_back(where + ": does not fit into addresses 0 to 65535");

    // A device list must be a non-empty array. A missing, non-array or empty "devices" gets one
    // report, and the register is left with no devices.
    if (!element["devices"].isArray() || element["devices"].empty()) {
        problems.push_back(where + ": no \"devices\" list");
    } else {
        for (const Json::Value& d : element["devices"]) {
            DeviceSupport support;
            if (d.isString()) {
                support.name = d.asString();
            } else if (d.isObject() && d["device"].isString()) {
                support.name = d["device"].asString();
                for (const std::string& member : d.getMemberNames())
                    if (member != "device" && member != "fwmin" && member != "fwmax" &&
                        member != "constants")
                        problems.push_back(where + ": device member \"" + member +
                                           "\" is not one we use");
                // A non-numeric limit is reported, and the next two lines leave the default 0 or
                // 9999 in place.
                for (const char* limit : {"fwmin", "fwmax"})
                    if (d.isMember(limit) && !d[limit].isNumeric())
                        problems.push_back(where + ": " + limit + " of " + support.name +
                                           " is not a number");
                if (d["fwmin"].isNumeric()) support.fwmin = d["fwmin"].asDouble();
                if (d["fwmax"].isNumeric()) support.fwmax = d["fwmax"].asDouble();
            } else {
                problems.push_back(where +
                                   ": a device is neither a name nor an object with \"device\"");
                continue;
            }
            auto known = kDevices.find(support.name);
            // An unknown device is skipped entirely. It is not added, and any constants listed
            // under it are not read.
            if (known == kDevices.end()) {
                problems.push_back(where + ": device \"" + support.name + "\" is not one of ours");
                continue;
            }
            support.code = known->second;
            // The check runs before the push_back below, so the earlier entry is found. The
            // duplicate is still added.
            if (r.Device(support.name))
                problems.push_back(where + ": device " + support.name + " listed twice");
            // The defaults 0 and 9999 pass. A given fwmin must be at least 0 and below fwmax, so
            // equal limits are out of order.
            if (support.fwmin < 0 || support.fwmin >= support.fwmax)
                problems.push_back(where + ": firmware limits of " + support.name +
                                   " are out of order");
            r.devices.push_back(support);
            // Constants listed with a device come before the register's own.
            if (d.isObject() && d.isMember("constants"))
                ReadConstants(d["constants"], support.code, where, r, problems);
        }
    }

    if (element.isMember("altnames")) {
        if (!element["altnames"].isArray()) {
            problems.push_back(where + ": \"altnames\" is not an array");
        } else {
            for (const Json::Value& a : element["altnames"]) {
                if (!a.isString()) {
                    problems.push_back(where + ": an altname is not text");
                    continue;
                }
                const std::string altname = a.asString();
                std::optional<Range> range = ParseRange(altname);
                if (!range && !IsIdentifier(altname))
                    problems.push_back(where + ": altname " + altname +
                                       " is not upper-case letters, digits and _");
                // A plain altname of a ranged register cannot be turned into an
                // address, and a ranged altname must cover the same registers.
                if (range.has_value() != r.range.has_value() ||
                    (range && (range->first != r.range->first || range->last != r.range->last)))
                    problems.push_back(where + ": altname " + altname +
                                       " does not range like the name");
                // An altname is stored even after a problem was reported, so Resolve and the name
                // tests still see it.
                r.altnames.push_back(altname);
                r.altnameRanges.push_back(range);
            }
        }
    }
    if (element.isMember("isBuffer") && !element["isBuffer"].isBool())
        problems.push_back(where + ": \"isBuffer\" is not a boolean");
    // A non-boolean isBuffer is reported above and counts as false here.
    r.isBuffer = element["isBuffer"].isBool() && element["isBuffer"].asBool();
    // Register-wide constants get device 0 and come after every per-device list.
    if (element.isMember("constants")) ReadConstants(element["constants"], 0, where, r, problems);
    return r;
}

// Example: Applies(0, 7), Applies(7, 7) and Applies(84, 4) are true. Applies(7, 84) and Applies(4,
// 7) are false. The argument order matters.
bool Applies(int entry, int query) {
    return entry == 0 || entry == query ||
           (entry == kKSeries && (query == 4 || query == 7 || query == kKSeries));
}

// The rules the library applies when it adds the constants of a register,
// plus one of our own: values at least 0.01 apart, so that a lookup by value
// (which accepts a difference below 0.01) finds the constant that was meant.
void CheckConstants(const Register& r, const std::string& where,
                    std::vector<std::string>& problems) {
    if (r.type == "STRING" && !r.constants.empty())
        problems.push_back(where + ": a STRING register cannot have constants");
    // This counts defaults per device code, with 0 standing for the register as a whole. Because
    // register-wide constants always follow the per-device ones, a register-wide default always
    // meets the earlier defaults here.
    std::map<int, int> defaults;
    for (size_t i = 0; i < r.constants.size(); ++i) {
        const Constant& c = r.constants[i];
        const std::string what = where + ", constant " + c.name;
        // A constant named in lower case fails here, even though lookups compare names
        // case-insensitively.
        if (!IsIdentifier(c.name))
            problems.push_back(what + ": name is not upper-case letters, digits and _");
        if (c.name.size() > kMaxNameSize) problems.push_back(what + ": name is too long");
        if (Upper(c.name) == "DEFAULT")
            problems.push_back(what + ": the name \"default\" is reserved");
        for (const std::string& a : c.altnames)
            if (!IsIdentifier(a))
                problems.push_back(what + ": altname " + a +
                                   " is not upper-case letters, digits and _");
        if (c.isDefault) {
            // A default for the register as a whole conflicts with any other default.
            bool clash = defaults.count(c.device) > 0 || (c.device == 0 && !defaults.empty());
            if (clash) problems.push_back(what + ": a second default");
            ++defaults[c.device];
        }
        // Each constant is compared with every earlier one. Constants of two different devices may
        // share names and values, such as a K2 and a K5 constant both called RANGE_10V. A
        // register-wide constant is compared with all of them.
        for (size_t j = 0; j < i; ++j) {
            const Constant& other = r.constants[j];
            if (!(other.device == 0 || c.device == 0 || other.device == c.device)) continue;
            if (Upper(c.name) == Upper(other.name)) problems.push_back(what + ": name used twice");
            for (const std::string& a : other.altnames)
                if (Upper(a) == Upper(c.name))
                    problems.push_back(what + ": name is an altname of " + other.name);
            for (const std::string& a : c.altnames)
                if (Upper(a) == Upper(other.name))
                    problems.push_back(what + ": altname " + a + " names " + other.name);
            // Values 1.000 and 1.005 are reported here, while 1.00 and 1.01 pass, since 0.01 is
            // not below 0.01 (up to floating-point rounding).
            if (std::fabs(c.value - other.value) < 0.01)
                problems.push_back(what + ": value too close to that of " + other.name);
        }
    }
}

// The result is the whole file as read here. File() calls this once. The paths come from the
// DQX_TEST_CONSTANTS_JSON macro, which is defined outside this source.
ConstantsFile Load() {
    ConstantsFile file;
    std::ifstream in(DQX_TEST_CONSTANTS_JSON);
    if (!in) {
        file.parseError = std::string("cannot open ") + DQX_TEST_CONSTANTS_JSON;
        return file;
    }
    Json::CharReaderBuilder builder;
    // Strict mode makes the reader reject comments, duplicate keys and anything after the root
    // value. A file that only a lenient reader accepts therefore fails to parse here.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::string errors;
    if (!Json::parseFromStream(builder, in, &file.root, &errors)) {
        file.parseError = errors;
        return file;
    }
    if (!file.root.isObject()) {
        file.parseError = "the top level is not an object";
        return file;
    }
    // Both arrays are optional here. A missing "registers" is caught by the first test instead.
    // "registers_beta" entries are appended after the main ones.
    for (const char* array : {"registers", "registers_beta"}) {
        if (!file.root.isMember(array)) continue;
        if (!file.root[array].isArray()) {
            file.formProblems.push_back(std::string("\"") + array + "\" is not an array");
            continue;
        }
        const Json::Value& list = file.root[array];
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            const std::string where = std::string(array) + " " + Where(list[i], i);
            if (!list[i].isObject()) {
                file.formProblems.push_back(where + ": not an object");
                continue;
            }
            // The register is kept even when it has form problems, so the address and name tests
            // also run over it.
            Register r = ReadRegister(list[i], where, file.formProblems);
            CheckConstants(r, where, file.constantProblems);
            file.registers.push_back(r);
        }
    }
    return file;
}

// The function-local static is built once per test process, and its initialisation is thread-safe.
// Every test shares this one read of the file.
const ConstantsFile& File() {
    static const ConstantsFile file = Load();
    return file;
}

// This declares `file` in the calling test. The ASSERTs return from the test as soon as the file
// failed to load or holds no registers, so later lines can index it freely.
#define REQUIRE_FILE()                                         \
    const ConstantsFile& file = File();                        \
    ASSERT_EQ(file.parseError, "") << DQX_TEST_CONSTANTS_JSON; \
    ASSERT_FALSE(file.registers.empty())

TEST(ConstantsFile, ParsesAsStrictJsonWithRegistersAndErrors) {
    REQUIRE_FILE();
    EXPECT_TRUE(file.root["registers"].isArray());
    // The error tests below read this array; without it they would check nothing.
    EXPECT_TRUE(file.root["errors"].isArray());
}

TEST(ConstantsFile, EveryRegisterIsWellFormed) {
    REQUIRE_FILE();
    EXPECT_TRUE(file.formProblems.empty()) << Join(file.formProblems);
}

TEST(ConstantsFile, ConstantsFollowTheLoadRules) {
    REQUIRE_FILE();
    EXPECT_TRUE(file.constantProblems.empty()) << Join(file.constantProblems);
}

// Registers are sorted by address, keeping file order on equal addresses. Each register is then
// compared with every earlier one, so a long register that overlaps several others is reported
// once per overlap.
TEST(ConstantsFile, RegistersNeverShareAnAddress) {
    REQUIRE_FILE();
    std::vector<const Register*> byAddress;
    for (const Register& r : file.registers) byAddress.push_back(&r);
    std::stable_sort(byAddress.begin(), byAddress.end(),
                     [](const Register* a, const Register* b) { return a->address < b->address; });
    std::vector<std::string> overlaps;
    for (size_t i = 1; i < byAddress.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const Register& earlier = *byAddress[j];
            // Example: a FLOAT32 ranged 0:13 at 0 spans 28, so a register at 20 overlaps it (0 +
            // 28 > 20). A register that spans 0 never reports an overlap.
            if (earlier.address + earlier.Span() > byAddress[i]->address)
                overlaps.push_back(earlier.name + " (" + std::to_string(earlier.address) + ", " +
                                   std::to_string(earlier.Span()) + " registers) overlaps " +
                                   byAddress[i]->name + " at " +
                                   std::to_string(byAddress[i]->address));
        }
    }
    EXPECT_TRUE(overlaps.empty()) << Join(overlaps);
}

// Each name and altname, expanded, leads to its own register and no other,
// so neither a name lookup nor a constant lookup can pick the wrong one.
TEST(ConstantsFile, EveryNameLeadsToItsOwnRegisterOnly) {
    REQUIRE_FILE();
    std::vector<std::string> problems;
    for (const Register& r : file.registers) {
        std::vector<std::string> names = {r.name};
        names.insert(names.end(), r.altnames.begin(), r.altnames.end());
        for (const std::string& name : names) {
            // The nth name of an expansion must resolve to exactly this register, at base plus n
            // times stride. For a FLOAT32 "AIN#(0:13)" at 0, "AIN3" must give 6.
            std::vector<std::string> expanded = Expand(name);
            for (size_t n = 0; n < expanded.size(); ++n) {
                auto found = file.Resolve(expanded[n]);
                const int expected = r.address + static_cast<int>(n) * r.Stride();
                if (found.size() != 1 || found[0].first != &r || found[0].second != expected) {
                    // The message lists every register and address that matched, which shows where
                    // the ambiguity lies.
                    std::string text = expanded[n] + " resolves to";
                    for (const auto& [other, address] : found)
                        text += " " + other->name + "@" + std::to_string(address);
                    problems.push_back(text + ", expected " + r.name + "@" +
                                       std::to_string(expected));
                }
            }
        }
    }
    EXPECT_TRUE(problems.empty()) << Join(problems);
}

// One expectation for an address the library uses: its type, whether it must be a buffer, and the
// device names that must be listed for it.
struct UsedRegister {
    int address;
    std::string type;
    bool isBuffer;
    std::vector<std::string> devices;
};

// Every register the library reads or writes by number.
std::vector<UsedRegister> RegistersUsedByNumber() {
    const std::vector<std::string> all = {"K2", "K5", "GAUGE", "PXR", "BRIDGE"};
    const std::vector<std::string> kSeries = {"K2", "K5"};
    std::vector<UsedRegister> used = {
        {reg::kProductId, "UINT16", false, all},
        {reg::kSerialNumber, "UINT32", false, all},
        {reg::kFirmwareVersion, "FLOAT32", false, all},
        {reg::kDeviceName, "STRING", false, all},
        {reg::kActiveInterface, "UINT32", false, all},
        {reg::kHardwareOptions, "UINT32", false, kSeries},
        {reg::kMaxPacketBytesUsb, "UINT16", false, kSeries},
        {reg::kMaxPacketBytesEthernet, "UINT16", false, {"K2", "K5", "BRIDGE"}},
        {reg::kMaxPacketBytesWifi, "UINT16", false, kSeries},
        {reg::kStreamScanRate, "FLOAT32", false, kSeries},
        {reg::kStreamNumAddresses, "UINT32", false, kSeries},
        {reg::kStreamSamplesPerPacket, "UINT32", false, kSeries},
        {reg::kStreamSettlingUs, "FLOAT32", false, kSeries},
        {reg::kStreamTarget, "UINT32", false, kSeries},
        {reg::kStreamDataType, "UINT32", false, kSeries},
        {reg::kStreamNumScans, "UINT32", false, kSeries},
        {reg::kStreamDataCR, "UINT16", true, kSeries},
        {reg::kStreamEnable, "UINT32", false, kSeries},
        {reg::kFlashPointer, "UINT32", false, kSeries},
        {reg::kFlashReadData, "FLOAT32", true, kSeries},
    };
    // This adds 128 scan-list entries, each UINT32 and two addresses apart.
    for (int i = 0; i < 128; ++i)
        used.push_back({reg::kStreamScanListBase + 2 * i, "UINT32", false, kSeries});
    // This adds 16 error records of kErrorRecordRegisters UINT16 registers each, laid out back to
    // back from kErrorRecordBase.
    for (int s = 0; s < 16; ++s)
        for (int k = 0; k < reg::kErrorRecordRegisters; ++k)
            used.push_back({reg::kErrorRecordBase + reg::kErrorRecordRegisters * s + k, "UINT16",
                            false, kSeries});
    // Ranges of the analog inputs a stream may scan: AIN0 to AIN13, and AIN14 of a K5.
    for (int channel = 0; channel <= 26; channel += 2)
        used.push_back({reg::kStreamRangeOffset + channel, "FLOAT32", false, kSeries});
    // Offset 28 is AIN14, and only a K5 must list it.
    used.push_back({reg::kStreamRangeOffset + 28, "FLOAT32", false, {"K5"}});
    // Stream-out channels: configuration, data and the scan-list entries that play them.
    for (int n = 0; n < 4; ++n) {
        // Each of the six UINT32 bases has four channels, two addresses apart. For example,
        // channel 3 of 4090 is 4096.
        for (int base : {4040, 4050, 4060, 4070, 4080, 4090})
            used.push_back({base + 2 * n, "UINT32", false, kSeries});
        // The UINT16 buffers also step by 2 per channel, while the 4800 entries step by 1.
        used.push_back({4420 + 2 * n, "UINT16", true, kSeries});
        used.push_back({4800 + n, "UINT16", false, kSeries});
    }
    return used;
}

TEST(ConstantsFile, RegistersTheLibraryUsesByNumberAreThere) {
    REQUIRE_FILE();
    std::vector<std::string> problems;
    for (const UsedRegister& used : RegistersUsedByNumber()) {
        const std::string where = "address " + std::to_string(used.address);
        // The lookup goes by cover, so an address inside a ranged register counts as present.
        const Register* r = file.FindByAddress(used.address);
        if (r == nullptr) {
            problems.push_back(where + ": no register");
            continue;
        }
        // The type is compared as text with the type the library uses at that address.
        if (r->type != used.type)
            problems.push_back(where + ": " + r->name + " is " + r->type + ", not " + used.type);
        if (r->isBuffer != used.isBuffer)
            problems.push_back(where + ": " + r->name + (used.isBuffer ? " must" : " must not") +
                               " be a buffer");
        for (const std::string& device : used.devices) {
            const DeviceSupport* support = r->Device(device);
            if (support == nullptr)
                problems.push_back(where + ": " + r->name + " does not list " + device);
            // The library uses these whatever the firmware; a minimum would
            // make old K-series devices fail with DQXE_OLD_FIRMWARE.
            else if ((device == "K2" || device == "K5") && support->fwmin != 0)
                problems.push_back(where + ": " + r->name + " has a firmware minimum for " +
                                   device);
        }
    }
    EXPECT_TRUE(problems.empty()) << Join(problems);
}

// The library reads a GAUGE's name only from firmware 1.16 on.
TEST(ConstantsFile, GaugeNameStartsWhereTheLibraryReadsIt) {
    REQUIRE_FILE();
    const Register* name = file.FindByAddress(reg::kDeviceName);
    ASSERT_NE(name, nullptr);
    const DeviceSupport* gauge = name->Device("GAUGE");
    ASSERT_NE(gauge, nullptr);
    // fwmin comes from the file as a double, so the comparison allows a tiny tolerance rather than
    // requiring exact equality.
    EXPECT_NEAR(gauge->fwmin, 1.16, 1e-9);
}

TEST(ConstantsFile, StreamOutRegistersResolveByName) {
    REQUIRE_FILE();
    struct Suffix {
        const char* text;
        int base;
        const char* type;
        bool isBuffer;
    };
    const Suffix suffixes[] = {
        {"_TARGET", 4040, "UINT32", false},
        {"_BUFFER_ALLOCATE_NUM_BYTES", 4050, "UINT32", false},
        {"_LOOP_NUM_VALUES", 4060, "UINT32", false},
        {"_SET_LOOP", 4070, "UINT32", false},
        {"_BUFFER_STATUS", 4080, "UINT32", false},
        {"_ENABLE", 4090, "UINT32", false},
        {"_BUFFER_U16", 4420, "UINT16", true},
    };
    for (int n = 0; n < 4; ++n) {
        for (const Suffix& suffix : suffixes) {
            // Example: n = 2 with "_ENABLE" gives STREAM_OUT2_ENABLE, which must resolve to 4094.
            const std::string name = "STREAM_OUT" + std::to_string(n) + suffix.text;
            auto found = file.Resolve(name);
            // ASSERT ends the test at the first name that resolves to no register or to several,
            // because found[0] would not be usable after that.
            ASSERT_EQ(found.size(), 1u) << name;
            EXPECT_EQ(found[0].second, suffix.base + 2 * n) << name;
            EXPECT_EQ(found[0].first->type, suffix.type) << name;
            EXPECT_EQ(found[0].first->isBuffer, suffix.isBuffer) << name;
        }
    }
}

// Every analog input has a range register at its address + 40000, on the same
// devices, and its named ranges are ones the stream start turns into a gain.
TEST(ConstantsFile, AnalogInputsHaveRangesTheStreamStartAccepts) {
    REQUIRE_FILE();
    struct Accepted {
        double range;
        double tolerance;
    };
    // The keys are the type codes of K2 (4) and K5 (7) from kDevices. The 0.01 range gets a
    // tolerance of 0.001; with 0.01 it would accept anything from 0 to 0.02.
    const std::map<int, std::vector<Accepted>> accepted = {
        {4, {{10, 0.01}, {2.4, 0.01}, {3.2, 0.01}}},
        {7, {{10, 0.01}, {1, 0.01}, {0.1, 0.01}, {0.01, 0.001}}}};
    std::vector<std::string> problems;
    std::set<const Register*> rangeRegisters;
    for (const Register& input : file.registers) {
        // An analog input here is any FLOAT32 register that lies wholly below address 1000.
        if (input.type != "FLOAT32" || input.address + input.Span() > 1000) continue;
        for (int n = 0; n < input.Count(); ++n) {
            // Each value of a ranged input is checked, two addresses apart, so AIN5 at 10 needs a
            // range register at kStreamRangeOffset + 10.
            const int address = input.address + 2 * n;
            const Register* range = file.FindByAddress(reg::kStreamRangeOffset + address);
            const std::string where = "range of address " + std::to_string(address);
            if (range == nullptr || range->type != "FLOAT32") {
                problems.push_back(where + ": no FLOAT32 register");
                continue;
            }
            for (const DeviceSupport& d : input.devices)
                if (range->Device(d.name) == nullptr)
                    problems.push_back(where + ": does not list " + d.name);
            // The set keeps each range register once, even when several inputs land on it.
            rangeRegisters.insert(range);
        }
    }
    for (const Register* range : rangeRegisters) {
        int k5Defaults = 0;
        for (const Constant& c : range->constants) {
            // Register-wide constants (device 0) and constants for any other device are reported,
            // because the gain check is defined only for K2 and K5.
            auto it = accepted.find(c.device);
            if (it == accepted.end()) {
                problems.push_back(range->name + ": constant " + c.name +
                                   " is not for a K2 or a K5");
                continue;
            }
            const bool ok = std::any_of(
                it->second.begin(), it->second.end(),
                [&](const Accepted& a) { return std::fabs(c.value - a.range) < a.tolerance; });
            if (!ok) problems.push_back(range->name + ": " + c.name + " is a range without a gain");
            if (c.device == 7 && c.isDefault) ++k5Defaults;
        }
        // Every range register needs exactly one K5 default, whether or not any K2 constant is a
        // default.
        if (k5Defaults != 1) problems.push_back(range->name + ": needs one default range for a K5");
    }
    EXPECT_FALSE(rangeRegisters.empty());
    EXPECT_TRUE(problems.empty()) << Join(problems);
}

// The library's scope lookup: optional "DEVICE:" prefix, one register, then the
// constant by name (or the default).
std::optional<double> LookupConstant(const ConstantsFile& file, const std::string& scope,
                                     const std::string& constantName) {
    // Device 0 means no prefix was given. An unknown prefix makes kDevices.at throw
    // std::out_of_range, and the test then errors instead of failing an expectation.
    int device = 0;
    std::string registerName = scope;
    const size_t colon = scope.find(':');
    if (colon != std::string::npos) {
        device = kDevices.at(scope.substr(0, colon));
        registerName = scope.substr(colon + 1);
    }
    auto found = file.Resolve(registerName);
    // An unknown or ambiguous register name gives nothing, as it does for the library.
    if (found.size() != 1) return std::nullopt;
    const Register& r = *found[0].first;
    // Names and altnames match case-insensitively, and the first match in file order wins.
    // Per-device constants come first, so they take precedence over a register-wide constant of
    // the same name.
    for (const Constant& c : r.constants) {
        if (!Applies(c.device, device)) continue;
        bool match = Upper(c.name) == Upper(constantName);
        for (const std::string& a : c.altnames) match = match || Upper(a) == Upper(constantName);
        if (match) return c.value;
    }
    // "default" is tried by name first and only then as the register's default. Example:
    // "K5:AIN0_RANGE" asks for device 7 and takes the first default whose device is 7.
    if (Upper(constantName) == "DEFAULT")
        for (const Constant& c : r.constants)
            if (c.isDefault && Applies(device, c.device)) return c.value;
    return std::nullopt;
}

TEST(ConstantsFile, SymbolicValuesHaveTheirNumbers) {
    REQUIRE_FILE();
    struct Case {
        const char* scope;
        const char* constant;
        double value;
    };
    const Case cases[] = {
        {"STREAM_TARGET", "COMMAND_RESPONSE", reg::kStreamTargetCommandResponse},
        {"STREAM_TARGET", "ETHERNET", reg::kStreamTargetEthernet},
        {"STREAM_TARGET", "USB", reg::kStreamTargetUsb},
        {"STREAM_TARGET", "WIFI", reg::kStreamTargetWifi},
        {"ACTIVE_INTERFACE", "USB", reg::kActiveInterfaceUsb},
        {"ACTIVE_INTERFACE", "ETHERNET", reg::kActiveInterfaceEthernet},
        {"ACTIVE_INTERFACE", "WIFI", reg::kActiveInterfaceWifi},
        {"STREAM_ENABLE", "ON", 1},
        {"STREAM_ENABLE", "OFF", 0},
        {"STREAM_OUT3_ENABLE", "ON", 1},
        {"STREAM_SAMPLE_TYPE", "RAW_16", 0},
        {"STREAM_SAMPLE_TYPE", "FLOAT_32", 3},
        {"STREAM_SETTLING_US", "AUTO", 0},
        {"K5:AIN0_RANGE", "default", 10},
        {"K5:AIN13_RANGE", "RANGE_10MV", 0.01},
        {"K5:AIN14_RANGE", "default", 10},
        {"K2:AIN5_RANGE", "RANGE_2_4V", 2.4},
        {"K5:HARDWARE_OPTIONS", "HIGH_RESOLUTION", 1},
        {"PRODUCT_ID", "K2", DQX_dtK2},
        {"PRODUCT_ID", "K5", DQX_dtK5},
        {"PRODUCT_ID", "GAUGE", DQX_dtGAUGE},
        {"PRODUCT_ID", "PXR", DQX_dtPXR},
        {"PRODUCT_ID", "BRIDGE", DQX_dtORBILUX_BRIDGE},
    };
    for (const Case& c : cases) {
        std::optional<double> value = LookupConstant(file, c.scope, c.constant);
        ASSERT_TRUE(value.has_value()) << c.scope << " " << c.constant;
        EXPECT_NEAR(*value, c.value, 1e-9) << c.scope << " " << c.constant;
    }
    // Constants listed for a K5 are not offered for a K2.
    EXPECT_FALSE(LookupConstant(file, "K2:AIN0_RANGE", "RANGE_10MV").has_value());
}

// DQXE_ codes of the public header, from its text.
std::map<std::string, int> HeaderErrorCodes() {
    std::ifstream in(DQX_TEST_PUBLIC_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string header = text.str();
    static const std::regex define(R"(#define\s+(DQXE_\w+)\s+(\d+))");
    std::map<std::string, int> codes;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), define);
         it != std::sregex_iterator(); ++it)
        codes[(*it)[1]] = std::stoi((*it)[2]);
    return codes;
}

TEST(ConstantsFile, ErrorsAreWellFormed) {
    REQUIRE_FILE();
    std::vector<std::string> problems;
    std::set<int> codes;
    std::set<std::string> names;
    const Json::Value& errors = file.root["errors"];
    for (Json::ArrayIndex i = 0; i < errors.size(); ++i) {
        const Json::Value& e = errors[i];
        const std::string where = "errors #" + std::to_string(i);
        // An entry without a usable code or name is reported once and skipped, since none of the
        // checks below could be run on it.
        if (!e.isObject() || !e["error"].isInt() || !e["string"].isString()) {
            problems.push_back(where + ": needs an integer \"error\" and a text \"string\"");
            continue;
        }
        for (const std::string& member : e.getMemberNames())
            if (member != "error" && member != "string" && member != "description")
                problems.push_back(where + ": member \"" + member + "\" is not one we use");
        if (e.isMember("description") && !e["description"].isString())
            problems.push_back(where + ": \"description\" is not text");
        // A repeated code would keep its first name silently.
        if (!codes.insert(e["error"].asInt()).second)
            problems.push_back(where + ": code listed twice");
        const std::string name = e["string"].asString();
        // Names are compared exactly here, without changing case.
        if (!names.insert(name).second)
            problems.push_back(where + ": name " + name + " listed twice");
        if (!IsIdentifier(name))
            problems.push_back(where + ": " + name + " is not upper-case letters, digits and _");
    }
    EXPECT_TRUE(problems.empty()) << Join(problems);
}

TEST(ConstantsFile, EveryLibraryErrorCodeHasItsName) {
    REQUIRE_FILE();
    const std::map<std::string, int> header = HeaderErrorCodes();
    // Guards the reading of the header itself.
    ASSERT_GT(header.size(), 100u);
    ASSERT_EQ(header.count("DQXE_SUCCESS"), 1u);
    EXPECT_EQ(header.at("DQXE_SUCCESS"), 0);

    std::map<int, std::string> names;
    // emplace keeps the first name given for a code, matching how a repeated code is described
    // above.
    for (const Json::Value& e : file.root["errors"])
        if (e["error"].isInt() && e["string"].isString())
            names.emplace(e["error"].asInt(), e["string"].asString());

    std::vector<std::string> problems;
    // Every header code must be present under its exact header name.
    for (const auto& [name, code] : header) {
        auto it = names.find(code);
        if (it == names.end())
            problems.push_back(name + " (" + std::to_string(code) + ") is missing");
        else if (it->second != name)
            problems.push_back(std::to_string(code) + " is named " + it->second + ", not " + name);
    }
    // No library name that the header no longer has, or has under another code.
    for (const auto& [code, name] : names) {
        // Names without the DQXE_ prefix are device codes, which the next test covers.
        if (name.rfind("DQXE_", 0) != 0) continue;
        auto it = header.find(name);
        if (it == header.end() || it->second != code)
            problems.push_back(name + " (" + std::to_string(code) +
                               ") is not a code of the header");
    }
    EXPECT_TRUE(problems.empty()) << Join(problems);
}

// Codes that come from the device rather than the library are named too, in
// the same style but without the library's prefix.
TEST(ConstantsFile, DeviceStatusCodesHaveNames) {
    REQUIRE_FILE();
    std::map<int, std::string> names;
    for (const Json::Value& e : file.root["errors"])
        if (e["error"].isInt() && e["string"].isString())
            names.emplace(e["error"].asInt(), e["string"].asString());
    // The check only needs each code to exist and to be named without the DQXE_ prefix. rfind with
    // position 0 returns 0 only when the name starts with that prefix.
    for (int code : {reg::kStreamNotRunningDeviceError, 2940, 2941, 2944}) {
        auto it = names.find(code);
        ASSERT_NE(it, names.end()) << code;
        EXPECT_NE(it->second.rfind("DQXE_", 0), 0u) << code << " " << it->second;
    }
}

}  // namespace
