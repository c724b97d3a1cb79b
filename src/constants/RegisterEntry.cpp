/*
 * Implements one register map entry's logic. It parses names of the form
 * PREFIX#(FIRST:LAST)SUFFIX, expands them into every lookup name, matches a query name back to its
 * index and turns that index into a Modbus address by the data type's stride. It also keeps a
 * register's named constants consistent. Constants are filtered by device through Applies and
 * searched in insertion order, so AddConstant's refusals are what keep lookups by name or value
 * unambiguous.
 */
#include "constants/RegisterEntry.h"

#include <cmath>
#include <cstdio>

#include "api/TevorakM.h"
#include "config/TextRules.h"
#include "log/Logger.h"

namespace dqx {

namespace {
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}
// Appends n in decimal, zero-padded to width digits (n is never negative).
void AppendPadded(std::string& text, int n, int width) {
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < 16);
    if (width > count) text.append(static_cast<size_t>(width - count), '0');
    while (count > 0) text += digits[--count];
}
}  // namespace

// Not symmetric: an entry of 0 matches any query, but a query of 0 matches only an entry of 0.
// Entry DQX_dtKSERIES also matches queries 4, 7 and 84.
bool Applies(int entry, int query) {
    return entry == 0 || entry == query ||
           (entry == DQX_dtKSERIES && (query == 4 || query == 7 || query == 84));
}

// Anything but '#' directly followed by '(' with a ':' and then a ')' after it, or with negative
// or reversed bounds, yields an unranged result. Example: "AIN#(0:13)" gives prefix "AIN", suffix
// "", first 0 and last 13.
RangedName RangedName::Parse(const std::string& name) {
    RangedName r;
    const size_t hash = name.find('#');
    if (hash == std::string::npos) return r;
    const size_t open = name.find('(', hash);
    const size_t colon = open == std::string::npos ? std::string::npos : name.find(':', open);
    const size_t close = colon == std::string::npos ? std::string::npos : name.find(')', colon);
    if (open != hash + 1 || close == std::string::npos) return r;
    const std::string first = name.substr(open + 1, colon - open - 1);
    const std::string last = name.substr(colon + 1, close - colon - 1);
    int32_t a = 0, b = 0;
    if (!ParseCanonicalInt32(first, &a) || !ParseCanonicalInt32(last, &b) || a < 0 || b < a)
        return r;
    r.prefix = name.substr(0, hash);
    r.suffix = name.substr(close + 1);
    // An overlong part raises an int error code instead of falling back to a plain name.
    if (r.prefix.size() > DQX_MAX_NAME_SIZE || r.suffix.size() > DQX_MAX_NAME_SIZE)
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    r.first = a;
    r.last = b;
    r.ranged = true;
    return r;
}

std::vector<std::string> RangedName::Expand() const {
    std::vector<std::string> names;
    if (!ranged) return names;
    names.reserve(static_cast<size_t>(last - first + 1) + 120);
    std::string name;
    auto add = [&](int n, int width) {
        name.assign(prefix);
        AppendPadded(name, n, width);
        name += suffix;
        names.push_back(name);
    };
    // Counted in 64 bits: a range ending at the int maximum must still end.
    for (int64_t i = first; i <= last; ++i) {
        const int n = static_cast<int>(i);
        add(n, 4);
        if (n <= 999) add(n, 3);
        if (n <= 99) add(n, 2);
        if (n <= 9) add(n, 1);
        if (n > 9999) add(n, 0);
    }
    return names;
}

// Any zero padding is accepted because the digits are read as a number: "AIN007" against 0:13
// gives 7.
int RangedName::Match(const std::string& query) const {
    if (!ranged || query.size() < prefix.size() + suffix.size() ||
        query.compare(0, prefix.size(), prefix) != 0 ||
        query.compare(query.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    // The digits between prefix and suffix, read in place.
    const size_t begin = prefix.size(), end = query.size() - suffix.size();
    // An empty digit run is rejected. The nine-digit cap keeps n within int, matching kMaxIndex.
    if (end <= begin || end - begin > 9) return -1;
    int n = 0;
    for (size_t i = begin; i < end; ++i) {
        if (query[i] < '0' || query[i] > '9') return -1;
        n = n * 10 + (query[i] - '0');
    }
    if (n < first || n > last) return -1;
    return n - first;
}

int RegisterEntry::Stride(int dataType) {
    switch (dataType) {
        case DQX_UINT16:
            return 1;
        case DQX_UINT32:
        case DQX_INT32:
        case DQX_FLOAT32:
            return 2;
        default:
            throw static_cast<int>(DQXE_INVALID_DATA_TYPE);
    }
}

// Example: base 1000, FLOAT32 (stride 2), range 0:13. Query 1006 has offset 6, index 3, and is
// covered. 1007 has an odd offset and 1028 would be index 14, so both are refused. A ranged entry
// of an unsupported type raises DQXE_INVALID_DATA_TYPE through Stride.
bool RegisterEntry::Covers(int query) const {
    if (!pattern.ranged) return query == address;
    const int64_t stride = Stride(dataType);
    // In 64 bits: any int may be asked about.
    const int64_t offset = static_cast<int64_t>(query) - address;
    return offset >= 0 && offset % stride == 0 &&
           offset / stride <= static_cast<int64_t>(pattern.last) - pattern.first;
}

// The main pattern is tried before the ranged alt patterns, and matching is case-sensitive, so the
// caller passes an upper-cased name. Example: AIN#(0:13) at 0, FLOAT32, query "AIN3" gives 0 + 3 *
// 2 = 6.
int RegisterEntry::AddressOf(const std::string& upperName) const {
    if (!pattern.ranged) return address;
    int index = pattern.Match(upperName);
    for (size_t i = 0; index < 0 && i < altPatterns.size(); ++i) {
        if (altPatterns[i].ranged) index = altPatterns[i].Match(upperName);
    }
    // A plain altname of a ranged register stands for its first register.
    if (index < 0) {
        for (const std::string& alt : altnames) {
            if (alt == upperName) return address;
        }
        throw static_cast<int>(DQXE_INVALID_NAME);
    }
    return address + index * Stride(dataType);
}

const DeviceSupport* RegisterEntry::Support(int deviceType) const {
    for (const DeviceSupport& d : devices) {
        if (d.deviceType == deviceType) return &d;
    }
    return nullptr;
}

// The query device is passed as Applies' entry argument here, so device 0 accepts a default listed
// for any device.
const NamedConstant* RegisterEntry::DefaultConstant(int device) const {
    for (const NamedConstant& c : constants) {
        if (c.isDefault && Applies(device, c.deviceType)) return &c;
    }
    return nullptr;
}

// Names and altnames are compared ignoring case, but only for constants that apply to the device.
// A word IsDefaultWord accepts falls back to the device's default constant only when no constant
// is named that way.
const NamedConstant* RegisterEntry::ConstantByName(const std::string& query, int device) const {
    for (const NamedConstant& c : constants) {
        if (!Applies(c.deviceType, device)) continue;
        if (EqualsIgnoreCase(c.name, query)) return &c;
        for (const std::string& alt : c.altnames) {
            if (EqualsIgnoreCase(alt, query)) return &c;
        }
    }
    if (IsDefaultWord(query)) return DefaultConstant(device);
    return nullptr;
}

const NamedConstant* RegisterEntry::ConstantByValue(double value, int device) const {
    for (const NamedConstant& c : constants) {
        // The first constant within 0.01 wins. AddConstant only keeps values 0.001 apart, so when
        // two stored values lie within 0.01 of the query, insertion order decides.
        if (std::fabs(value - c.value) < 0.01 && Applies(c.deviceType, device)) return &c;
    }
    return nullptr;
}

bool RegisterEntry::AddConstant(const NamedConstant& constant) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    // A second default is refused whenever DefaultConstant already finds one for the new
    // constant's device type.
    if (constant.isDefault) {
        if (const NamedConstant* other = DefaultConstant(constant.deviceType)) {
            logger->Log(DQX_ERROR,
                        "Modbus register may not have more than one default constant, cannot add "
                        "constant with name: " +
                            constant.name + ", value: " + Number(constant.value) +
                            ", deviceType: " + std::to_string(constant.deviceType) +
                            ". Conflicting default constant: " + other->name +
                            ", value: " + Number(other->value) +
                            ", deviceType: " + std::to_string(other->deviceType));
            return false;
        }
    } else if (IsDefaultWord(constant.name)) {
        logger->Log(DQX_ERROR, "Invalid constant name for register " + name +
                                   " - non-default constants may not be named default");
        return false;
    }
    for (const NamedConstant& c : constants) {
        // Clashes are checked only between constants whose devices overlap (equal, or either is
        // 0). Constants for two different specific devices may share a name or a value.
        if (!(c.deviceType == 0 || constant.deviceType == 0 || c.deviceType == constant.deviceType))
            continue;
        if (EqualsIgnoreCase(constant.name, c.name)) {
            logger->Log(DQX_ERROR,
                        "Register cannot have multiple constants with the same name. Duplicate "
                        "constant name: " +
                            constant.name + ". Register name: " + name);
            return false;
        }
        for (const std::string& alt : c.altnames) {
            if (EqualsIgnoreCase(constant.name, alt)) {
                logger->Log(DQX_ERROR,
                            "Register cannot have constants with the same name as an altname. "
                            "Constant named '" +
                                constant.name + "' is duplicate with altname of constant named '" +
                                c.name + "'. Register name: " + name);
                return false;
            }
        }
        if (std::fabs(constant.value - c.value) < 0.001) {
            logger->Log(DQX_ERROR,
                        "Register cannot have multiple constants with the same value within " +
                            Number(0.001) + ". Duplicate value: " + Number(constant.value) +
                            ". Register name: " + name);
            return false;
        }
    }
    constants.push_back(constant);
    return true;
}

}  // namespace dqx
