// The public header as a C++ program sees it.
#include "TevorakM.h"

#include <cstdio>

// DQX_VERSION is major.minor of the integer version, the minor number in hundredths.
static_assert(static_cast<int>(DQX_VERSION * 100 + 0.5) ==
                  DQX_VERSION_MAJOR * 100 + DQX_VERSION_MINOR,
              "DQX_VERSION and DQX_VERSION_MAJOR/_MINOR differ");
static_assert(DQX_VERSION_AT_LEAST(DQX_VERSION_MAJOR, DQX_VERSION_MINOR, DQX_VERSION_PATCH) &&
                  !DQX_VERSION_AT_LEAST(DQX_VERSION_MAJOR, DQX_VERSION_MINOR + 1, 0),
              "DQX_VERSION_AT_LEAST does not compare versions");

int main() {
    double value = 0.0;
    if (DQX_ReadLibraryConfigS(DQX_STREAM_PORT, &value) != DQXE_SUCCESS) return 1;
    if (DQX_WriteLibraryConfigStringS(DQX_STREAM_SCANS_RETURN, "ALL_OR_NONE") != DQXE_SUCCESS)
        return 2;
    if (DQX_ReadLibraryConfigS(DQX_STREAM_SCANS_RETURN, &value) != DQXE_SUCCESS ||
        value != DQX_STREAM_SCANS_RETURN_ALL_OR_NONE)
        return 3;
    if (DQX_ResetLog() != DQXE_LOG_FILE_NOT_OPEN) return 4;
    std::printf("C++ client: ok\n");
    return 0;
}
