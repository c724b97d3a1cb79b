// The simulator serves its fixed registers at numbers of its own; the library
// finds them by name through the shipped constants file. Checking the file
// against the simulator keeps the two in step.
#pragma once

#include <string>

namespace dqxsim {

class ConstantsCheck {
public:
    // Reads a constants file and checks that every register the simulator
    // serves by number has an entry there with the same address and type.
    // On success summary says how many registers the file holds.
    static bool CheckFile(const std::string& path, std::string& summary, std::string& error);
    static bool CheckText(const std::string& text, std::string& summary, std::string& error);
};

}  // namespace dqxsim
