// The public header as a C++ program sees it.
#include "TevorakM.h"

#include <cstdio>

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
