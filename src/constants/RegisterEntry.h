#ifndef DQX_CONSTANTS_REGISTERENTRY_H
#define DQX_CONSTANTS_REGISTERENTRY_H

#include <string>
#include <vector>

namespace dqx {

// A register name of the form PREFIX#(FIRST:LAST)SUFFIX, or a plain name.
struct RangedName {
    bool ranged = false;
    std::string prefix, suffix;
    int first = 0, last = 0;

    // The largest index a name can carry (nine digits).
    static constexpr int kMaxIndex = 999999999;

    // Raises DQXE_UNKNOWN_ERROR for a prefix or suffix over 256 characters.
    static RangedName Parse(const std::string& name);
    // Every name the pattern stands for, with the zero-padded forms (AIN0000, AIN000, AIN00, AIN0).
    std::vector<std::string> Expand() const;
    // The index n - FIRST of a query name, or -1 when it does not match.
    int Match(const std::string& query) const;
};

struct DeviceSupport {
    int deviceType;
    double firmwareMin = 0;
    double firmwareMax = 9999;
};

struct NamedConstant {
    int deviceType = 0;
    std::string name;
    double value = 0;
    bool isDefault = false;
    std::vector<std::string> altnames;
};

// One register (or range of registers) of the map.
class RegisterEntry {
public:
    std::string name;
    RangedName pattern;
    int address = 0;
    int dataType = 0;
    std::vector<DeviceSupport> devices;
    std::vector<std::string> altnames;
    std::vector<RangedName> altPatterns;
    bool isBuffer = false;
    std::vector<NamedConstant> constants;

    // Modbus registers per value: 1 for UINT16, 2 for the 32-bit types;
    // DQXE_INVALID_DATA_TYPE for the others.
    static int Stride(int dataType);
    // Whether the register covers the address (ranges: base + (n - FIRST) * stride).
    bool Covers(int address) const;
    // The address of a query name that this register's name or altnames match.
    int AddressOf(const std::string& upperName) const;
    // Adds a constant unless it breaks the rules; false (after logging why) when refused.
    bool AddConstant(const NamedConstant& constant);
    const NamedConstant* DefaultConstant(int device) const;
    const NamedConstant* ConstantByName(const std::string& name, int device) const;
    const NamedConstant* ConstantByValue(double value, int device) const;
    const DeviceSupport* Support(int deviceType) const;
};

// Whether a device listed as entry applies to a query device (0 any, 84 the K series).
bool Applies(int entry, int query);

}  // namespace dqx

#endif
