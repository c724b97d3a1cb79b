#include "Constants.h"

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "CliErrors.h"
#include "TevorakM.h"

namespace dqxcli {

namespace {
std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return ".";
    std::string text(path, static_cast<size_t>(length));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

bool MapLoaded() {
    int address = 0, type = 0;
    const int code = DQX_NameToAddress("SERIAL_NUMBER", &address, &type);
    return code != DQXE_CONSTANTS_FILE_NOT_FOUND && code != DQXE_INVALID_CONSTANTS_FILE;
}
}  // namespace

void EnsureConstants(const std::string& explicitPath) {
    if (!explicitPath.empty()) {
        Check(DQX_LoadConstantsFromFile(explicitPath.c_str()),
              "loading the constants file " + explicitPath);
        return;
    }
    if (MapLoaded()) return;
    const std::string here = ExecutableDirectory();
    const std::vector<std::string> candidates = {
        here + "/../share/Tevorak/DQX/dqx_constants.json",  // installed beside the library
        here + "/../../../../data/dqx_constants.json",      // build/<kind>/tools/dqx/ in a checkout
    };
    for (const std::string& candidate : candidates) {
        if (Exists(candidate) && DQX_LoadConstantsFromFile(candidate.c_str()) == DQXE_SUCCESS)
            return;
    }
    // Addresses still work; a name will report that the file is missing.
}

std::string RegisterMapFile() {
    if (!MapLoaded()) return "";
    char file[DQX_CONFIG_STRING_SIZE] = {0};
    if (DQX_ReadLibraryConfigStringS(DQX_MODBUS_MAP_CONSTANTS_FILE, file) != DQXE_SUCCESS)
        return "";
    // A path that fills the buffer may have been cut: better no file than another one.
    if (std::char_traits<char>::length(file) + 1 >= sizeof(file)) return "";
    return file;
}

}  // namespace dqxcli
