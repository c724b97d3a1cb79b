#ifndef DQX_CONSTANTS_REGISTERNAMEINDEX_H
#define DQX_CONSTANTS_REGISTERNAMEINDEX_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "constants/RegisterEntry.h"

namespace dqx {

// Register names to the registers of a map. Plain names are hashed as they are.
// A ranged name (PREFIX#(FIRST:LAST)SUFFIX) is hashed once by its prefix and
// suffix, not once per name it stands for: a lookup hashes the parts around
// the digits of the query and checks the candidates found there. The names
// that resolve are exactly those the pattern's expansion lists (AIN7, AIN07,
// AIN007, AIN0007; beyond 9999 only the unpadded digits), and where two
// registers claim a name the later one in the map wins.
class RegisterNameIndex {
public:
    struct Target {
        size_t index = 0;  // the register
        int address = -1;  // the address the name stands for; -1: ask the register
    };
    // The register's address for a name, or -1 when it has none to give.
    using AddressOf = std::function<int(size_t index, const std::string& upperName)>;

    void AddPlain(const std::string& upperName, size_t index);
    // stride > 0 for a register's own name: its names stand for
    // base + (n - FIRST) * stride. 0 for an altname, or a type without a
    // stride: the register gives the address at lookup time.
    void AddRanged(const RangedName& pattern, size_t index, int base = 0, int stride = 0);
    // Settles every plain name against the ranged ones; run once, after the
    // last register was added.
    void Finish(const AddressOf& addressOf);

    // key: trimmed, upper case.
    bool Find(const std::string& key, Target* target) const;

private:
    struct Ranged {
        RangedName pattern;
        size_t index;
        int base, stride;
    };
    static uint64_t PartsKey(const char* prefix, size_t prefixSize, const char* suffix,
                             size_t suffixSize);
    // The latest register whose ranged names include key, or false.
    bool FindRanged(const std::string& key, Target* target) const;

    std::unordered_map<std::string, Target> plain_;
    std::unordered_map<uint64_t, std::vector<Ranged>> ranged_;
    // Whether some prefix ends, or some suffix starts, with a digit: then the
    // digits of a query may split in more than one place.
    bool prefixEndsInDigit_ = false;
    bool suffixStartsWithDigit_ = false;
};

}  // namespace dqx

#endif
