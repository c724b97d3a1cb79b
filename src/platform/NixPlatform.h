#ifndef DQX_PLATFORM_NIXPLATFORM_H
#define DQX_PLATFORM_NIXPLATFORM_H

#include "platform/Platform.h"

namespace dqx {

// Where the library keeps its data files unless a setting names others.
#ifndef DQX_DATA_DIR
#define DQX_DATA_DIR "/usr/local/share/Tevorak/DQX/"
#endif

class NixPlatform : public Platform {
public:
    // The fixed default paths, also used where no platform object may be created.
    static std::string DataDirectory() { return DQX_DATA_DIR; }
    static std::string DefaultLogPath() { return DataDirectory() + "dqx.log"; }

    std::shared_ptr<DeviceFactory> GetDeviceFactory() override;
    std::string GetDataDirectory() const override;
    std::string GetErrorConstantsPath() const override;
    std::string GetConstantsPath() const override;
    std::string GetLogPath() const override;
    std::string GetSpecificIPsPath() const override;
    std::string GetDeepSearchPath() const override;
    std::string GetAutoIPsPath() const override;
    std::string GetProcessName() const override;
    int GetProcessId() const override;

    void SetDQXThreadPriority(pthread_t thread, int mode) override;
    void SetCurrentThreadPriority(int mode) override;
    void IncrementProcessPriority() override;
    void DecrementProcessPriority() override;

    int SetBlocking(int descriptor) override;
    int SetNonBlocking(int descriptor) override;
    bool IsConnectInProgress(int connectResult) const override;

    // The scheduling chosen for a priority mode, given the system maxima.
    struct Scheduling {
        int policy;
        int desired;
        int maxPolicy;  // the policy whose maximum clamps the desired priority
        bool unexpected;
    };
    static Scheduling SchedulingForMode(int mode);
};

}  // namespace dqx

#endif
