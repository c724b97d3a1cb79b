/*
 * Loads the user's address files into a result for the settings registry. Install swaps the
 * registry's two loader targets for wrappers that supply the platform's default paths. Load
 * resolves the path, reads the whole file, and feeds it line by line to the reader for its kind.
 * The line readers strip all whitespace, skip comments and short lines, and sort what remains into
 * accepted and rejected texts, testing each candidate address with inet_pton. StatusText records
 * both lists, the path and a message as a one-line JSON status, and ErrorCodeOfStatus reads its
 * code back.
 */
#include "devices/AddressFileLoader.h"

#include <arpa/inet.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>

#include "api/TevorakM.h"
#include "platform/Platform.h"
#include "platform/RegularFile.h"

namespace dqx {

namespace {

// Splits at every separator and keeps empty parts: "1..2" gives three parts and "" gives one empty
// part. The deep-search reader relies on these exact part counts.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// An optional sign and at least one decimal digit, within 32 bits.
bool ParseRangeBound(const std::string& text, int64_t* value) {
    // Digits accumulate in 64 bits and stop once past 2^31, so long inputs cannot overflow. 2^31
    // itself passes the loop so that "-2147483648" can reach INT32_MIN, while "2147483648" fails
    // the range check below.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // An empty text or a lone sign has no digit and fails.
    if (i == text.size()) return false;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > (int64_t{1} << 31)) return false;
    }
    int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN) return false;
    *value = result;
    return true;
}

// Builds the JSON array by hand, escaping each text with jsoncpp's quoting.
std::string QuotedArray(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ",";
        out += Json::valueToQuotedString(texts[i].c_str());
    }
    return out + "]";
}

// Adapts the two-argument loader to the one-argument target by supplying the platform's default
// path.
AddressFileResult LoadSpecificIPsWithPlatform(const std::string& path) {
    return AddressFileLoader::LoadSpecificIPsFile(path,
                                                  Platform::GetInstance()->GetSpecificIPsPath());
}

AddressFileResult LoadDeepSearchWithPlatform(const std::string& path) {
    return AddressFileLoader::LoadDeepSearchFile(path,
                                                 Platform::GetInstance()->GetDeepSearchPath());
}

}  // namespace

// Reads the current targets and writes them back with only the two loaders changed, so every other
// target keeps its value.
void AddressFileLoader::Install() {
    ConfigTargets targets = LibraryConfigurations::Targets();
    targets.loadSpecificIPs = &LoadSpecificIPsWithPlatform;
    targets.loadDeepSearch = &LoadDeepSearchWithPlatform;
    LibraryConfigurations::SetTargets(targets);
}

bool AddressFileLoader::IsAddressText(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::string AddressFileLoader::WithoutWhitespace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

void AddressFileLoader::ReadSpecificIPsLine(const std::string& rawLine, Entries* entries) {
    std::string line = WithoutWhitespace(rawLine);
    // This test runs after whitespace removal. Lines with fewer than three visible characters, and
    // lines starting with //, are dropped without any record.
    if (line.size() < 3 || line.compare(0, 2, "//") == 0) return;
    // A trailing comment is not allowed here: the whole line must be the address.
    if (IsAddressText(line))
        entries->accepted.push_back(line);
    else
        entries->rejected.push_back(line);
}

void AddressFileLoader::ReadDeepSearchLine(const std::string& rawLine, Entries* entries) {
    std::string line = WithoutWhitespace(rawLine);
    if (line.size() < 3 || line.compare(0, 2, "//") == 0) return;
    // Cuts a trailing comment; when there is none, npos keeps the whole line.
    std::string range = line.substr(0, line.find("//"));

    std::vector<std::string> parts = SplitAt(range, '.');
    if (parts.size() != 4) {
        entries->rejected.push_back(line);
        return;
    }
    // The last part must hold exactly two bounds joined by one dash, and ParseRangeBound must
    // accept each of them.
    std::vector<std::string> bounds = SplitAt(parts[3], '-');
    int64_t first = 0;
    int64_t last = 0;
    if (bounds.size() != 2 || !ParseRangeBound(bounds[0], &first) ||
        !ParseRangeBound(bounds[1], &last)) {
        entries->rejected.push_back(line);
        return;
    }
    // A reversed range such as 9-3 is dropped silently, neither accepted nor rejected.
    if (last < first) return;

    const std::string prefix = parts[0] + "." + parts[1] + "." + parts[2] + ".";
    // Only 0 to 255 can make an address; whatever of the range lies below or
    // above is reported as one rejected entry each instead of one per number,
    // so a range reaching 2^31 costs no more than one reaching 256. The counter
    // is 64 bits wide so that a last value of INT32_MAX still ends the loop.
    auto rejectSpan = [&](int64_t low, int64_t high) {
        std::string text = prefix + std::to_string(low);
        if (high != low) text += "-" + std::to_string(high);
        entries->rejected.push_back(text);
    };
    if (first < 0) rejectSpan(first, last < 0 ? last : -1);
    const int64_t low = first < 0 ? 0 : first;
    // Example: the range 250-300 tries 250 to 255, accepting each that parses as an address, and
    // then rejects 256-300 as a single entry.
    const int64_t high = last > 255 ? 255 : last;
    for (int64_t n = low; n <= high; ++n) {
        std::string candidate = prefix + std::to_string(n);
        if (IsAddressText(candidate))
            entries->accepted.push_back(candidate);
        else
            entries->rejected.push_back(candidate);
    }
    // The upper span starts at 256, or at first when the range begins higher. So 300-400 gives one
    // entry "...300-400", and 250-256 gives "...256".
    if (last > 255) rejectSpan(first > 256 ? first : 256, last);
}

// Reads to the end of the stream; a last line without a line feed is still read.
AddressFileLoader::Entries AddressFileLoader::ReadSpecificIPs(std::istream& in) {
    Entries entries;
    std::string line;
    while (std::getline(in, line)) ReadSpecificIPsLine(line, &entries);
    return entries;
}

AddressFileLoader::Entries AddressFileLoader::ReadDeepSearch(std::istream& in) {
    Entries entries;
    std::string line;
    while (std::getline(in, line)) ReadDeepSearchLine(line, &entries);
    return entries;
}

std::string AddressFileLoader::StatusText(int errorCode, const Entries& entries,
                                          const std::string& filePath, const std::string& message) {
    // Written by hand so that the members keep their documented order.
    return "{\"errorCode\":" + std::to_string(errorCode) +
           ",\"IPs\":" + QuotedArray(entries.accepted) +
           ",\"invalidIPs\":" + QuotedArray(entries.rejected) +
           ",\"filePath\":" + Json::valueToQuotedString(filePath.c_str()) +
           ",\"message\":" + Json::valueToQuotedString(message.c_str()) + "}\n";
}

// Returns 0 when the text does not parse, is not an object, lacks errorCode, or holds a non-int
// value there.
int AddressFileLoader::ErrorCodeOfStatus(const std::string& status) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value document;
    std::string errors;
    if (!reader->parse(status.data(), status.data() + status.size(), &document, &errors)) return 0;
    if (!document.isObject() || !document.isMember("errorCode")) return 0;
    const Json::Value& code = document["errorCode"];
    return code.isInt() ? code.asInt() : 0;
}

AddressFileResult AddressFileLoader::LoadSpecificIPsFile(const std::string& path,
                                                         const std::string& defaultPath) {
    return Load(Kind::SpecificIPs, path, defaultPath);
}

AddressFileResult AddressFileLoader::LoadDeepSearchFile(const std::string& path,
                                                        const std::string& defaultPath) {
    return Load(Kind::DeepSearch, path, defaultPath);
}

AddressFileResult AddressFileLoader::Load(Kind kind, const std::string& path,
                                          const std::string& defaultPath) {
    // Exactly "default", with case: unlike the other file settings.
    const bool isDefault = path.empty() || path == "default";
    AddressFileResult result;
    // The status and the result carry the resolved path, not the text the user gave.
    result.file = isDefault ? defaultPath : path;

    std::string contents;
    // The whole file is read before any parsing. The stream is built in either case but is used
    // only when the open succeeded.
    const int opened = RegularFile::Read(result.file, &contents);
    std::istringstream in(contents);
    if (opened != 0) {
        result.status =
            StatusText(DQXE_FILE_OPEN_FAILED, Entries(), result.file, "Failed to open file");
        // Only an open failure sets code. A file with rejected lines reports
        // DQXE_CONFIG_PARSE_FAILED in the status text alone.
        result.code = DQXE_FILE_OPEN_FAILED;
        // The default file is created empty so that the user finds where to
        // write; a failure to create it changes nothing.
        if (isDefault) std::ofstream(result.file, std::ios::app).close();
        return result;
    }
    Entries entries = kind == Kind::SpecificIPs ? ReadSpecificIPs(in) : ReadDeepSearch(in);
    // Accepted addresses are kept even when some lines were rejected.
    result.addresses = entries.accepted;
    if (entries.rejected.empty()) {
        result.status = StatusText(0, entries, result.file, "Success");
    } else {
        result.status = StatusText(DQXE_CONFIG_PARSE_FAILED, entries, result.file,
                                   "Success, but there were invalid addresses");
    }
    return result;
}

}  // namespace dqx
