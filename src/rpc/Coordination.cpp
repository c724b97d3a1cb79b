#include "rpc/Coordination.h"

#include "config/LibraryConfigurations.h"
#include "platform/Platform.h"
#include "rpc/TVMumbleImpl.h"

namespace dqx {

Coordination::Coordination() : agent_(std::make_unique<TVMumbleImpl>()) {}

Coordination::~Coordination() {
    Stop();
}

void Coordination::Start(const std::function<void()>& installHooks) {
    if (running_.load()) return;
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (running_.load()) return;
    if (firstStart_) {
        firstStart_ = false;
        std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
        agent_.SetHeartbeatPort(settings->GetInt("DQX_RPC_HEARTBEAT_PORT"));
        agent_.SetTimeoutMs(settings->GetInt("DQX_RPC_TIMEOUT_MS"));
        if (installHooks) installHooks();
    }
    std::shared_ptr<Platform> platform = Platform::GetInstance();
    tevorak::ProcessDescription own;
    own.set_process_id(static_cast<uint32_t>(platform->GetProcessId()));
    own.set_process_name(platform->GetProcessName());
    agent_.Start(own);
    running_.store(true);
}

void Coordination::Stop() {
    if (!running_.load()) return;
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (!running_.load()) return;
    agent_.Stop();
    running_.store(false);
}

void Coordination::SetHeartbeatPort(int port) {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    agent_.SetHeartbeatPort(port);
}

void Coordination::SetTimeoutMs(int ms) {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    agent_.SetTimeoutMs(ms);
}

}  // namespace dqx
