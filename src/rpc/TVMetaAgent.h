#ifndef DQX_RPC_TVMETAAGENT_H
#define DQX_RPC_TVMETAAGENT_H

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "rpc/LoopbackListener.h"
#include "rpc/TVMetaImpl.h"
#include "rpc/TVMumbleServer.h"
#include "rpc/dqx.grpc.pb.h"

namespace dqx {

// This process's part in the coordination between processes on the machine:
// its own description, the table of live processes, and either the anchor's
// heartbeat server (when it won the election) or a thread that calls the
// anchor every two seconds and takes over when the anchor is gone. Every
// server listens on loopback only and every client dials 127.0.0.1.
class TVMetaAgent {
public:
    // mumble: the device-query service this process offers.
    // checks: how the anchor checks its callers (tests replace the system's).
    explicit TVMetaAgent(std::unique_ptr<grpc::Service> mumble,
                         TVMetaImpl::Checks checks = TVMetaImpl::SystemChecks());
    ~TVMetaAgent();
    TVMetaAgent(const TVMetaAgent&) = delete;
    TVMetaAgent& operator=(const TVMetaAgent&) = delete;

    // own: this process as others see it (its device-query port is filled in).
    void Start(const tevorak::ProcessDescription& own);
    void Stop();

    // Asks the other live processes who holds attached USB device
    // `usbIdentifier` of the type and, where the holder allows, to let it go
    // to this process. True when some process answered (see DeviceClaimQuery).
    // Works whether or not the agent runs: with nobody known, nobody answers.
    bool RequestDeviceRelease(int32_t usbIdentifier, int deviceType,
                              tevorak::ProcessDescription* holder, tevorak::DeviceResult* result);

    bool IsRunning() const { return running_.load(); }
    bool IsAnchor() const { return anchor_.load(); }
    tevorak::ProcessDescriptions Table();
    tevorak::ProcessDescription Own();

    void SetTimeoutMs(int ms) {
        timeoutMs_.store(ms);
        mumble_.SetTimeoutMs(ms);
    }
    void SetHeartbeatPort(int port) { heartbeatPort_.store(port); }

private:
    // With the agent lock held: true when this process became the anchor.
    bool TryForAnchor();
    // With the agent lock held: one heartbeat to the anchor.
    grpc::Status CallHeartbeat();
    void HeartbeatThread();
    void StopAnchorServer();

    std::timed_mutex lock_;
    TVMetaImpl::State state_;
    TVMetaImpl meta_;
    TVMumbleServer mumble_;
    LoopbackListener anchorListener_;
    std::unique_ptr<grpc::Server> anchorServer_;
    std::thread anchorThread_;
    std::thread heartbeatThread_;
    std::unique_ptr<tevorak::MetaService::Stub> stub_;
    std::atomic<bool> stop_{false};
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::atomic<bool> anchor_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> timeoutMs_{1000};
    std::atomic<int> heartbeatPort_{50051};
};

}  // namespace dqx

#endif
