/*
 * Implements the Platform interface for Linux and macOS. File paths are fixed names appended to
 * the data directory, and the device factory lives in a SingletonRegistry slot. A priority mode
 * maps through SchedulingForMode to a policy and priority, which SetDQXThreadPriority clamps to
 * the system maximum before applying. Process priority is only logged, never changed, and the
 * socket helpers switch O_NONBLOCK with fcntl.
 */
#include "platform/NixPlatform.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"
#include "devices/NixDeviceFactory.h"
#include "log/Logger.h"

namespace dqx {

std::shared_ptr<DeviceFactory> NixPlatform::GetDeviceFactory() {
    // The factory is made as a NixDeviceFactory and given signal handling. The teardown callback
    // looks the factory up again in the registry slot instead of capturing it, and calls Shutdown
    // only when the slot still holds one.
    return GetOrCreate<DeviceFactory>(
        Slot::DeviceFactory, [] { return std::make_shared<NixDeviceFactory>(); },
        [](const std::shared_ptr<DeviceFactory>& factory) { factory->InstallSignalHandling(); },
        [] {
            // Teardown closes every device and joins the registry's threads
            // (reconnect, signal, streams and stream-outs) before anything
            // they use is released.
            if (auto factory = std::static_pointer_cast<DeviceFactory>(
                    SingletonRegistry::Instance().Get(Slot::DeviceFactory)))
                factory->Shutdown();
        });
}

std::string NixPlatform::GetDataDirectory() const {
    return DataDirectory();
}
std::string NixPlatform::GetErrorConstantsPath() const {
    // Error constants and constants are read from the same file.
    return DataDirectory() + "dqx_constants.json";
}
std::string NixPlatform::GetConstantsPath() const {
    return DataDirectory() + "dqx_constants.json";
}
std::string NixPlatform::GetLogPath() const {
    return DefaultLogPath();
}
std::string NixPlatform::GetSpecificIPsPath() const {
    return DataDirectory() + "dqx_specific_ips.config";
}
std::string NixPlatform::GetDeepSearchPath() const {
    return DataDirectory() + "dqx_deep_search.config";
}
std::string NixPlatform::GetAutoIPsPath() const {
    return DataDirectory() + "dqx_auto_ips.json";
}

std::string NixPlatform::GetProcessName() const {
    // When "_" is unset, a fixed text is returned, never an empty name.
    const char* name = std::getenv("_");
    return name ? std::string(name) : std::string("Process name is unknown");
}

int NixPlatform::GetProcessId() const {
    return static_cast<int>(getpid());
}

// A desired priority is clamped by maxPolicy's maximum, which can differ from the applied policy.
// For example, kPrioritySampleProducer asks for SCHED_FIFO at 50 but is capped by SCHED_RR's
// maximum. Any unknown mode falls back to SCHED_OTHER at 0 and is flagged so it gets logged.
NixPlatform::Scheduling NixPlatform::SchedulingForMode(int mode) {
    switch (mode) {
        case kPriorityDeviceReader:
            return {SCHED_FIFO, 90, SCHED_FIFO, false};
        case kPrioritySampleProducer:
            return {SCHED_FIFO, 50, SCHED_RR, false};
        case kPriorityNormal:
            return {SCHED_OTHER, 0, SCHED_OTHER, false};
        default:
            return {SCHED_OTHER, 0, SCHED_OTHER, true};
    }
}

void NixPlatform::SetDQXThreadPriority(pthread_t thread, int mode) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    Scheduling s = SchedulingForMode(mode);
    if (s.unexpected)
        logger->LogFormatted(DQX_ERROR, "SetDQXThreadPriority: Unexpected priority: %d\n", mode);

    int maximum = sched_get_priority_max(s.maxPolicy);
    logger->LogFormatted(DQX_DEBUG,
                         "Thread priority mode: %d, policy: %d, max sched_priority: %d, desired "
                         "param.sched_priority: %d",
                         mode, s.policy, maximum, s.desired);
    struct sched_param param;
    std::memset(&param, 0, sizeof(param));
    param.sched_priority = s.desired;
    // When the maximum cannot be read (-1), the desired priority is applied unclamped. For
    // example, if the SCHED_FIFO maximum is 99, a desired 90 is kept.
    if (maximum == -1) {
        logger->LogFormatted(DQX_DEBUG, "error sched_get_priority_max: %s\n", std::strerror(errno));
    } else if (param.sched_priority > maximum) {
        param.sched_priority = maximum;
    }

    // A failure here, such as lacking the privilege for a real-time policy, is only logged, and
    // the thread keeps its current scheduling.
    int rc = pthread_setschedparam(thread, s.policy, &param);
    if (rc != 0) {
        logger->Log(DQX_WARNING, std::string("pthread_setschedparam failed with return code: ") +
                                     std::strerror(rc) + " (" + std::to_string(rc) + ")");
    }
}

void NixPlatform::SetCurrentThreadPriority(int mode) {
    SetDQXThreadPriority(pthread_self(), mode);
}

void NixPlatform::IncrementProcessPriority() {
    Logger::GetInstance()->Log(DQX_DEBUG,
                               "DQX on Linux/macOS does not alter process priority during "
                               "DQX_STREAM_PROCESS_PRIORITY_ELEVATED. (IncrementProcessPriority)");
}

void NixPlatform::DecrementProcessPriority() {
    Logger::GetInstance()->Log(DQX_DEBUG,
                               "DQX on Linux/macOS does not alter process priority during "
                               "DQX_STREAM_PROCESS_PRIORITY_ELEVATED. (DecrementProcessPriority)");
}

int NixPlatform::SetBlocking(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags == -1) return -1;
    // Reading the flags first keeps every other status flag as it was.
    return fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == -1 ? -1 : 0;
}

int NixPlatform::SetNonBlocking(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags == -1) return -1;
    return fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == -1 ? -1 : 0;
}

bool NixPlatform::IsConnectInProgress(int connectResult) const {
    // errno must still hold connect's error, so no call may come between connect and this check.
    return connectResult < 0 && errno == EINPROGRESS;
}

}  // namespace dqx
