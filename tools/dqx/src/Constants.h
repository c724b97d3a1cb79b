// Finding the register map the names of the command line resolve through.
#pragma once

#include <string>

namespace dqxcli {

// Makes register names resolvable. An explicit path is loaded as it is. Else
// the library's own file is used when it is installed; otherwise the file
// beside this program is looked for, as installed (../share/...) and as in the
// build tree of a source checkout, so the tool works straight after a build.
void EnsureConstants(const std::string& explicitPath);

// The file the register map in effect was loaded from, as the library reports
// it; "" when no map is loaded. Called after EnsureConstants, it names the
// file whose names the commands resolve.
std::string RegisterMapFile();

}  // namespace dqxcli
