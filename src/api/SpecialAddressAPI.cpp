// The exported calls that return the status texts of the address files.
#include <memory>
#include <string>

#include "api/CallFrame.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/AddressFileLoader.h"
#include "devices/InfoHandleManager.h"

using dqx::AnyNull;

namespace {

// Stores a copy of the status under a new info handle and returns the code
// the status records.
int HandOut(const std::string& status, int* infoHandle, const char** info) {
    *infoHandle = dqx::InfoHandleManager::GetInstance()->Store(status, info);
    return dqx::AddressFileLoader::ErrorCodeOfStatus(status);
}

}  // namespace

extern "C" {

DQX_API int DQX_GetSpecificIPsInfo(int* InfoHandle, const char** Info) {
    if (AnyNull(InfoHandle, Info)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return HandOut(dqx::LibraryConfigurations::GetInstance()->GetSpecificIPsStatus(),
                       InfoHandle, Info);
    });
}

DQX_API int DQX_GetDeepSearchInfo(int* InfoHandle, const char** Info) {
    if (AnyNull(InfoHandle, Info)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return HandOut(dqx::LibraryConfigurations::GetInstance()->GetDeepSearchStatus(), InfoHandle,
                       Info);
    });
}

}  // extern "C"
