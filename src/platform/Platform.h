#ifndef DQX_PLATFORM_PLATFORM_H
#define DQX_PLATFORM_PLATFORM_H

#include <pthread.h>

#include <memory>
#include <string>

namespace dqx {

class DeviceFactory;

// The operating system's process-wide services as the library uses them:
// default file paths, process identity, thread scheduling and socket modes.
class Platform {
public:
    // Thread priority modes of SetDQXThreadPriority.
    static constexpr int kPriorityDeviceReader = 0;
    static constexpr int kPrioritySampleProducer = 1;
    static constexpr int kPriorityNormal = 2;

    // The one platform object. Raises DQXE_UNKNOWN_ERROR after library teardown,
    // which is how every call that reaches devices is refused from then on.
    static std::shared_ptr<Platform> GetInstance();

    virtual ~Platform() = default;

    // The device registry, created on first use.
    virtual std::shared_ptr<DeviceFactory> GetDeviceFactory() = 0;
    virtual std::string GetDataDirectory() const = 0;
    virtual std::string GetErrorConstantsPath() const = 0;
    virtual std::string GetConstantsPath() const = 0;
    virtual std::string GetLogPath() const = 0;
    virtual std::string GetSpecificIPsPath() const = 0;
    virtual std::string GetDeepSearchPath() const = 0;
    virtual std::string GetAutoIPsPath() const = 0;
    virtual std::string GetProcessName() const = 0;
    virtual int GetProcessId() const = 0;

    virtual void SetDQXThreadPriority(pthread_t thread, int mode) = 0;
    virtual void SetCurrentThreadPriority(int mode) = 0;
    virtual void IncrementProcessPriority() = 0;
    virtual void DecrementProcessPriority() = 0;

    // Clear or set O_NONBLOCK; 0 on success, -1 on failure.
    virtual int SetBlocking(int descriptor) = 0;
    virtual int SetNonBlocking(int descriptor) = 0;
    // Whether a non-blocking connect's result means "still connecting".
    virtual bool IsConnectInProgress(int connectResult) const = 0;
};

}  // namespace dqx

#endif
