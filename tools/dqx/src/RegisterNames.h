// The register names of the constants file in effect, listed for the shell's
// completion.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace dqxcli {

// The names a command line can give registers by: every register's name and
// altnames, a ranged name such as AIN#(0:13) standing for its indices written
// plainly, AIN0 to AIN13. The library resolves the zero-padded forms as well
// (AIN00, AIN0000); they are left out so that a list does not give every
// register four times.
class RegisterNames {
public:
    // The names of the register map the commands resolve names through with
    // explicitConstants (as EnsureConstants finds it); none when no map
    // loads. Never raises, never prints.
    static RegisterNames Load(const std::string& explicitConstants);

    // The names that begin with typed, ignoring case, in order, each spelled
    // as typed and completed by the rest of the name; at most limit of them.
    // Only names the library resolves are given.
    std::vector<std::string> Completing(const std::string& typed, size_t limit) const;

private:
    // PREFIX#(FIRST:LAST)SUFFIX, or a plain name (ranged false), upper case.
    struct Pattern {
        std::string name;
        bool ranged = false;
        std::string prefix, suffix;
        int64_t first = 0, last = 0;
    };
    // The library's reading of a name: a pattern only when it is well formed,
    // else the name as it stands.
    static Pattern Parse(const std::string& upperName);
    // Adds the names of pattern that begin with upperTyped and that the
    // library resolves, while names holds fewer than limit. Only the indices
    // that can follow what is typed are visited, so a wide range costs no
    // more than the names it gives.
    static void AddMatches(const Pattern& pattern, const std::string& upperTyped, size_t limit,
                           std::set<std::string>* names);

    std::vector<Pattern> patterns_;
};

}  // namespace dqxcli
