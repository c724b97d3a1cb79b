#ifndef DQX_RPC_COORDINATION_H
#define DQX_RPC_COORDINATION_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "rpc/TVMetaAgent.h"

namespace dqx {

// The coordination between processes as the device registry runs it: started
// by the first search while DQX_RPC_ENABLE is on, switched and tuned by the
// DQX_RPC_* settings, stopped at teardown.
class Coordination {
public:
    Coordination();
    ~Coordination();
    Coordination(const Coordination&) = delete;
    Coordination& operator=(const Coordination&) = delete;

    // Starts the agent unless it runs. The first start reads the DQX_RPC_*
    // settings and calls installHooks, which registers what keeps them applied.
    void Start(const std::function<void()>& installHooks);
    void Stop();
    bool IsRunning() const { return running_.load(); }

    void SetHeartbeatPort(int port);
    void SetTimeoutMs(int ms);

    bool RequestDeviceRelease(int32_t usbIdentifier, int deviceType,
                              tevorak::ProcessDescription* holder, tevorak::DeviceResult* result) {
        return agent_.RequestDeviceRelease(usbIdentifier, deviceType, holder, result);
    }
    TVMetaAgent& Agent() { return agent_; }

private:
    std::mutex serviceMutex_;
    std::atomic<bool> running_{false};
    bool firstStart_ = true;
    bool refusedInChild_ = false;
    TVMetaAgent agent_;
};

}  // namespace dqx

#endif
