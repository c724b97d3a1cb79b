// The udev rules shipped for USB access without root, checked without udev
// (Debian 12's udevadm has no command that only parses rules): every line
// reads as udev reads it, uses only keys and operators udev knows, and a DQX
// device, and nothing else, gets access for the user at the seat and for the
// plugdev group.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/DeviceRegisters.h"

namespace {

// One KEY OPERATOR "value" clause of a rule. The key keeps its {attribute} with the braces, so
// Apply can look it up whole in a device map keyed the same way, for example "ENV{DEVTYPE}".
struct Pair {
    std::string key;  // with its {attribute}, as written: ATTR{idVendor}
    std::string op;
    std::string value;
};
using Rule = std::vector<Pair>;

// Only == and != test a device. Apply ignores every other pair when deciding whether a rule
// matches, and KeyAllowsOperator uses the same split to police match-only and assign-only keys.
bool IsMatch(const std::string& op) {
    return op == "==" || op == "!=";
}

// Parses one rule line: KEY[{attribute}]OPERATOR"value", separated by commas.
// Returns false with the reason on anything udev would refuse or skip.
bool ParseRule(const std::string& line, Rule& rule, std::string& error) {
    // i is the cursor shared by skipBlanks and every step below, and it never passes line.size().
    // That keeps each compare, find and substr inside the string.
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    while (true) {
        skipBlanks();
        // A line that ends after at least one pair is a rule; a line with no pairs is refused. The
        // comma expression sets error and then yields false, which is the idiom used for every
        // refusal below.
        if (i == line.size()) return !rule.empty() || (error = "empty rule", false);
        Pair pair;
        // A key is a run of upper-case letters and underscores. "IDVENDOR" therefore parses here
        // and is only refused later by KeyAllowsOperator, while "idVendor" stops at once with "no
        // key".
        while (i < line.size() &&
               (std::isupper(static_cast<unsigned char>(line[i])) || line[i] == '_'))
            pair.key += line[i++];
        if (pair.key.empty()) return error = "no key at column " + std::to_string(i), false;
        // The attribute, braces included, is appended to the key verbatim. ATTR{idVendor} becomes
        // the key "ATTR{idVendor}". Any text up to the first } is accepted, including "=" if the
        // brace is never closed before one.
        if (i < line.size() && line[i] == '{') {
            const size_t close = line.find('}', i);
            if (close == std::string::npos) return error = "unclosed { after " + pair.key, false;
            pair.key += line.substr(i, close - i + 1);
            i = close + 1;
        }
        skipBlanks();
        // Two-character operators are tried before "=". Otherwise "==" would be read as "=", the
        // next character "=" would fail the quote check, and every match would be refused.
        for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
            if (line.compare(i, std::char_traits<char>::length(op), op) == 0) {
                pair.op = op;
                i += pair.op.size();
                break;
            }
        }
        if (pair.op.empty()) return error = "no operator after " + pair.key, false;
        skipBlanks();
        if (i == line.size() || line[i] != '"')
            return error = pair.key + ": value not quoted", false;
        // The value runs to the next double quote, with no escapes, so a value can never contain a
        // quote.
        const size_t end = line.find('"', i + 1);
        if (end == std::string::npos) return error = pair.key + ": unterminated value", false;
        pair.value = line.substr(i + 1, end - i - 1);
        i = end + 1;
        rule.push_back(pair);
        skipBlanks();
        if (i == line.size()) return true;
        // Blanks alone do not separate pairs. SUBSYSTEM=="usb" MODE="0660" fails here.
        if (line[i] != ',') return error = "no comma after " + pair.key, false;
        ++i;
    }
}

// The keys udev knows, by what they may do (udev(7)).
bool KeyAllowsOperator(const Pair& pair, std::string& error) {
    // find returns npos when there is no '{', so substr keeps the whole key. hasAttribute is true
    // exactly when a brace was cut off.
    const std::string name = pair.key.substr(0, pair.key.find('{'));
    const bool hasAttribute = name.size() != pair.key.size();
    static const std::set<std::string> matchOnly = {
        "ACTION",  "DEVPATH", "KERNEL", "KERNELS", "SUBSYSTEM", "SUBSYSTEMS", "DRIVER",
        "DRIVERS", "ATTRS",   "TAGS",   "RESULT",  "CONST",     "TEST"};
    static const std::set<std::string> either = {"NAME", "SYMLINK", "ENV",    "TAG",
                                                 "ATTR", "SYSCTL",  "PROGRAM"};
    static const std::set<std::string> assignOnly = {
        "OWNER", "GROUP", "MODE", "LABEL", "GOTO", "RUN", "IMPORT", "OPTIONS", "SECLABEL"};
    static const std::set<std::string> needAttribute = {"ATTR",  "ATTRS",    "ENV",   "SYSCTL",
                                                        "CONST", "SECLABEL", "IMPORT"};
    // A key outside all three sets is refused before any operator check. Keys in "either" pass
    // with any operator.
    if (matchOnly.count(name) == 0 && either.count(name) == 0 && assignOnly.count(name) == 0)
        return error = "unknown key " + name, false;
    if (needAttribute.count(name) != 0 && !hasAttribute)
        return error = name + " needs {attribute}", false;
    if (matchOnly.count(name) != 0 && !IsMatch(pair.op))
        return error = name + " can only be matched, not assigned with " + pair.op, false;
    if (assignOnly.count(name) != 0 && IsMatch(pair.op))
        return error = name + " can only be assigned, not matched with " + pair.op, false;
    return true;
}

// Each rule that fails parsing or key checks is reported as path:number, where number is the last
// physical line of a continued rule. The rule is still returned, possibly with only the pairs read
// before the error.
std::vector<Rule> ReadRules(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<Rule> rules;
    std::string line, joined;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The backslash is dropped and the next line is appended with no separator. The
        // continuation must itself start with a blank or a comma.
        if (!line.empty() && line.back() == '\\') {  // continued on the next line
            joined += line.substr(0, line.size() - 1);
            continue;
        }
        joined += line;
        // first is npos for a blank line. Blank lines and lines whose first non-blank character is
        // '#' produce no rule.
        const size_t first = joined.find_first_not_of(" \t");
        if (first != std::string::npos && joined[first] != '#') {
            Rule rule;
            std::string error;
            EXPECT_TRUE(ParseRule(joined, rule, error)) << path << ":" << number << ": " << error;
            for (const Pair& pair : rule)
                EXPECT_TRUE(KeyAllowsOperator(pair, error))
                    << path << ":" << number << ": " << error;
            rules.push_back(rule);
        }
        joined.clear();
    }
    return rules;
}

// A value as udev matches it: shell glob patterns, alternatives split by |.
bool ValueMatches(const std::string& pattern, const std::string& value) {
    // Each |-separated alternative is an fnmatch glob with no flags. For example, "0003|000?"
    // matches "0003" and "0007", and "*" matches any value.
    std::stringstream alternatives(pattern);
    std::string alternative;
    while (std::getline(alternatives, alternative, '|')) {
        if (fnmatch(alternative.c_str(), value.c_str(), 0) == 0) return true;
    }
    return false;
}

struct Access {
    std::string mode, group;
    std::set<std::string> tags;
};

// What the rules give a device, described by the properties udev matches on.
Access Apply(const std::vector<Rule>& rules, const std::map<std::string, std::string>& device) {
    // Every field starts empty. The no-access cases require all three to stay empty after every
    // rule.
    Access access;
    for (const Rule& rule : rules) {
        bool matches = true;
        for (const Pair& pair : rule) {
            if (!IsMatch(pair.op)) continue;
            // A key the device lacks counts as not equal. "==" on it fails and "!=" on it holds;
            // for example, the tty case has no ENV{DEVTYPE}.
            const auto found = device.find(pair.key);
            const bool equal = found != device.end() && ValueMatches(pair.value, found->second);
            matches = matches && (pair.op == "==" ? equal : !equal);
        }
        if (!matches) continue;
        // Assignments from each matching rule are applied in file order. A later MODE or GROUP,
        // with any operator, replaces an earlier one. TAG "=" replaces the whole set, TAG "+="
        // adds to it, and other TAG operators are ignored.
        for (const Pair& pair : rule) {
            if (pair.key == "MODE") access.mode = pair.value;
            if (pair.key == "GROUP") access.group = pair.value;
            if (pair.key == "TAG" && pair.op == "+=") access.tags.insert(pair.value);
            if (pair.key == "TAG" && pair.op == "=") access.tags = {pair.value};
        }
    }
    return access;
}

std::string Hex4(int id) {
    char text[8];
    // The id is printed as lower-case hex, zero-padded to four digits, for example 7 gives "0007".
    // This is the form the device maps compare against.
    std::snprintf(text, sizeof(text), "%04x", static_cast<unsigned>(id));  // as sysfs shows it
    return text;
}

// The path of the rules file, supplied through the DQX_TEST_UDEV_RULES macro.
const std::string kRules = DQX_TEST_UDEV_RULES;

TEST(UdevRules, EveryLineIsARuleUdevReads) {
    const std::vector<Rule> rules = ReadRules(kRules);
    EXPECT_FALSE(rules.empty());
    // uaccess is turned into access by 73-seat-late.rules: the tag must be set before.
    const std::string name = kRules.substr(kRules.rfind('/') + 1);
    EXPECT_LT(std::stoi(name.substr(0, 2)), 73) << name;
    EXPECT_EQ(name.substr(name.size() - 6), ".rules");
}

TEST(UdevRules, ADqxDeviceAndNothingElseGetsAccess) {
    const std::vector<Rule> rules = ReadRules(kRules);
    const std::string ours = Hex4(dqx::reg::kUsbVendorId);
    struct Case {
        const char* what;
        std::map<std::string, std::string> device;
        bool access;
    };
    // The unknown product id checks that access depends on the vendor and device type, not on a
    // list of products. The interface and tty cases carry the right vendor but must still get
    // nothing.
    const std::vector<Case> cases = {
        {"a K5",
         {{"SUBSYSTEM", "usb"},
          {"ENV{DEVTYPE}", "usb_device"},
          {"ATTR{idVendor}", ours},
          {"ATTR{idProduct}", "0007"}},
         true},
        {"a GAUGE",
         {{"SUBSYSTEM", "usb"},
          {"ENV{DEVTYPE}", "usb_device"},
          {"ATTR{idVendor}", ours},
          {"ATTR{idProduct}", "0003"}},
         true},
        {"a product not yet made",
         {{"SUBSYSTEM", "usb"},
          {"ENV{DEVTYPE}", "usb_device"},
          {"ATTR{idVendor}", ours},
          {"ATTR{idProduct}", "00ff"}},
         true},
        {"another vendor's device",
         {{"SUBSYSTEM", "usb"},
          {"ENV{DEVTYPE}", "usb_device"},
          {"ATTR{idVendor}", "1d6b"},
          {"ATTR{idProduct}", "0007"}},
         false},
        {"an interface of a DQX device",
         {{"SUBSYSTEM", "usb"}, {"ENV{DEVTYPE}", "usb_interface"}, {"ATTR{idVendor}", ours}},
         false},
        {"a tty", {{"SUBSYSTEM", "tty"}, {"ATTR{idVendor}", ours}}, false},
    };
    for (const Case& c : cases) {
        const Access access = Apply(rules, c.device);
        // Access means mode, group and tag all set together. One rule granting only part of them
        // fails this case.
        if (c.access) {
            EXPECT_EQ(access.mode, "0660") << c.what;
            EXPECT_EQ(access.group, "plugdev") << c.what;
            EXPECT_EQ(access.tags.count("uaccess"), 1u) << c.what;
        } else {
            EXPECT_TRUE(access.mode.empty() && access.group.empty() && access.tags.empty())
                << c.what;
        }
    }
}

TEST(UdevRules, TheParserRefusesWhatUdevRefuses) {
    // Each line is fed to ParseRule alone and must succeed or fail as marked. The error text is
    // printed to show why.
    const std::vector<std::pair<std::string, bool>> lines = {
        {R"(SUBSYSTEM=="usb", MODE="0660")", true},
        {R"(SUBSYSTEM=="usb" MODE="0660")", false},             // no comma
        {R"(SUBSYSTEM=="usb", MODE=0660)", false},              // value not quoted
        {R"(SUBSYSTEM=="usb", ATTR{idVendor=="0cd5")", false},  // unclosed attribute
        {R"(SUBSYSTEM=="usb", MODE="0660)", false},             // unterminated value
    };
    for (const auto& [line, good] : lines) {
        Rule rule;
        std::string error;
        EXPECT_EQ(ParseRule(line, rule, error), good) << line << ": " << error;
    }
    // Pairs are built directly, skipping ParseRule, so each KeyAllowsOperator rule is tested on
    // its own.
    const std::vector<std::pair<Pair, bool>> pairs = {
        {{"SUBSYSTEM", "=", "usb"}, false},   // a match key assigned
        {{"MODE", "==", "0660"}, false},      // an assignment key matched
        {{"ATTR", "==", "0cd5"}, false},      // no attribute
        {{"IDVENDOR", "==", "0cd5"}, false},  // no such key
        {{"TAG", "+=", "uaccess"}, true},
    };
    for (const auto& [pair, good] : pairs) {
        std::string error;
        EXPECT_EQ(KeyAllowsOperator(pair, error), good) << pair.key << pair.op << error;
    }
}

}  // namespace
