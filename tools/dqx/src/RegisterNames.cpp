#include "RegisterNames.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>

#include "Constants.h"
#include "Json.h"
#include "TevorakM.h"

namespace dqxcli {

namespace {
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// An index of a ranged name as the library reads one: decimal digits, leading
// zeros allowed, within 32 bits.
bool ParseIndex(const std::string& text, int64_t* index) {
    size_t start = 0;
    while (start + 1 < text.size() && text[start] == '0') ++start;
    const std::string digits = text.substr(start);
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *index = std::stoll(digits);
    return *index <= std::numeric_limits<int32_t>::max();
}

// A name the commands can take: ResolveRegister refuses a token with a colon.
bool Resolves(const std::string& name) {
    return name.find(':') == std::string::npos &&
           DQX_NameToAddress(name.c_str(), nullptr, nullptr) == DQXE_SUCCESS;
}
}  // namespace

RegisterNames RegisterNames::Load(const std::string& explicitConstants) {
    RegisterNames names;
    try {
        EnsureConstants(explicitConstants);
    } catch (const std::exception&) {
        return names;  // the command would refuse the file; so there is nothing to offer
    }
    // The library cannot list its names, so the file it loaded is read again
    // here; every name is still checked against the library before it is given.
    const std::string file = RegisterMapFile();
    if (file.empty()) return names;
    Json::Value root;
    try {
        if (!ReadJsonObjectFile(file, root)) return names;
        for (const char* list : {"registers", "registers_beta"}) {
            const Json::Value& registers = root[list];
            if (!registers.isArray()) continue;
            for (const Json::Value& entry : registers) {
                if (!entry.isObject()) continue;
                if (entry["name"].isString())
                    names.patterns_.push_back(Parse(Upper(entry["name"].asString())));
                const Json::Value& altnames = entry["altnames"];
                if (!altnames.isArray()) continue;
                for (const Json::Value& alt : altnames)
                    if (alt.isString()) names.patterns_.push_back(Parse(Upper(alt.asString())));
            }
        }
    } catch (const Json::Exception&) {
        names.patterns_.clear();  // a file the library would have refused as well
    }
    return names;
}

std::vector<std::string> RegisterNames::Completing(const std::string& typed, size_t limit) const {
    const std::string upperTyped = Upper(typed);
    std::set<std::string> names;
    for (const Pattern& pattern : patterns_) {
        if (names.size() >= limit) break;
        AddMatches(pattern, upperTyped, limit, &names);
    }
    std::vector<std::string> completions;
    completions.reserve(names.size());
    for (const std::string& name : names) completions.push_back(typed + name.substr(typed.size()));
    return completions;
}

RegisterNames::Pattern RegisterNames::Parse(const std::string& upperName) {
    Pattern pattern;
    pattern.name = upperName;
    const size_t hash = upperName.find('#');
    if (hash == std::string::npos) return pattern;
    const size_t open = upperName.find('(', hash);
    const size_t colon = open == std::string::npos ? std::string::npos : upperName.find(':', open);
    const size_t close =
        colon == std::string::npos ? std::string::npos : upperName.find(')', colon);
    if (open != hash + 1 || close == std::string::npos) return pattern;
    if (!ParseIndex(upperName.substr(open + 1, colon - open - 1), &pattern.first) ||
        !ParseIndex(upperName.substr(colon + 1, close - colon - 1), &pattern.last) ||
        pattern.last < pattern.first)
        return pattern;
    pattern.ranged = true;
    pattern.prefix = upperName.substr(0, hash);
    pattern.suffix = upperName.substr(close + 1);
    return pattern;
}

void RegisterNames::AddMatches(const Pattern& pattern, const std::string& upperTyped, size_t limit,
                               std::set<std::string>* names) {
    auto add = [&](const std::string& name) {
        if (names->size() < limit && Resolves(name)) names->insert(name);
    };
    auto addIndices = [&](int64_t low, int64_t high) {
        for (int64_t n = std::max(low, pattern.first);
             n <= std::min(high, pattern.last) && names->size() < limit; ++n)
            add(pattern.prefix + std::to_string(n) + pattern.suffix);
    };
    if (!pattern.ranged) {
        if (pattern.name.compare(0, upperTyped.size(), upperTyped) == 0) add(pattern.name);
        return;
    }
    const std::string& prefix = pattern.prefix;
    if (upperTyped.size() <= prefix.size()) {
        if (prefix.compare(0, upperTyped.size(), upperTyped) == 0)
            addIndices(pattern.first, pattern.last);
        return;
    }
    if (upperTyped.compare(0, prefix.size(), prefix) != 0) return;
    // What is typed after the prefix: the start of an index written plainly,
    // or a whole index and the start of the suffix.
    const std::string rest = upperTyped.substr(prefix.size());
    const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0 || digits > 9 || (rest[0] == '0' && digits > 1)) return;
    const int64_t index = std::stoll(rest.substr(0, digits));
    if (digits < rest.size()) {
        if (pattern.suffix.compare(0, rest.size() - digits, rest, digits) == 0)
            addIndices(index, index);
        return;
    }
    // The indices that begin with those digits: index itself, then those with
    // one more digit, and so on up to nine; none after a leading 0.
    int64_t scale = 1;
    for (size_t more = 0; digits + more <= 9 && (index > 0 || more == 0); ++more, scale *= 10)
        addIndices(index * scale, index * scale + scale - 1);
}

}  // namespace dqxcli
