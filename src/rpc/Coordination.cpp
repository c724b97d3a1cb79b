#include "rpc/Coordination.h"

#include <atomic>

#include "config/LibraryConfigurations.h"
#include "log/Logger.h"
#include "platform/ForkSafety.h"
#include "platform/Platform.h"
#include "rpc/TVMumbleImpl.h"

namespace dqx {

namespace {
// Set once this process has run the service. A forked child inherits it:
// gRPC's threads stayed with the parent and its state cannot be used again
// in the child, so a child of a process that ran the service runs without.
std::atomic<bool> g_serviceRan{false};
}  // namespace

Coordination::Coordination() : agent_(std::make_unique<TVMumbleImpl>()) {}

Coordination::~Coordination() {
    Stop();
}

void Coordination::Start(const std::function<void()>& installHooks) {
    if (running_.load()) return;
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (running_.load()) return;
    if (g_serviceRan.load() && ForkSafety::InForkedChild()) {
        if (!refusedInChild_) {
            refusedInChild_ = true;
            Logger::GetInstance()->Log(
                DQX_WARNING,
                "Coordination with other processes is off in this process: it was forked from "
                "one that ran it, and the service cannot run again after fork(). Devices it "
                "opens are not offered to other processes; exec() a new program to coordinate.");
        }
        return;
    }
    g_serviceRan.store(true);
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
