/*
 * Creates the process's single Platform, a NixPlatform, in a SingletonRegistry slot, and refuses
 * every request once the registry is torn down.
 */
#include "platform/Platform.h"

#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"
#include "log/Logger.h"
#include "platform/NixPlatform.h"

namespace dqx {

std::shared_ptr<Platform> Platform::GetInstance() {
    SingletonRegistry& registry = SingletonRegistry::Instance();
    if (registry.IsTornDown()) throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    // The logger comes first: the platform's own work logs.
    Logger::GetInstance();
    // The platform needs no setup after creation, so the second callback does nothing.
    return GetOrCreate<Platform>(
        Slot::Platform, [] { return std::make_shared<NixPlatform>(); },
        [](const std::shared_ptr<Platform>&) {});
}

}  // namespace dqx
