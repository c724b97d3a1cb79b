#ifndef DQX_RPC_TVMUMBLESERVER_H
#define DQX_RPC_TVMUMBLESERVER_H

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/service_type.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "rpc/LoopbackListener.h"

namespace dqx {

// The device-query server every process runs: answers other processes'
// questions about the USB devices this one holds. It listens on loopback
// only, on a port the system chooses: no other machine may ask this process
// to let a device go.
class TVMumbleServer {
public:
    explicit TVMumbleServer(std::unique_ptr<grpc::Service> service);
    ~TVMumbleServer();
    TVMumbleServer(const TVMumbleServer&) = delete;
    TVMumbleServer& operator=(const TVMumbleServer&) = delete;

    // Starts serving (stopping a server already running first); the bound
    // port stays 0 when no server came up.
    void Start();
    // Shuts the server down within the time-out and waits for its thread.
    void Stop();

    int BoundPort() const { return boundPort_.load(); }
    void SetTimeoutMs(int ms) { timeoutMs_.store(ms); }
    int TimeoutMs() const { return timeoutMs_.load(); }

private:
    std::atomic<int> boundPort_{0};
    std::atomic<int> timeoutMs_{1000};
    std::unique_ptr<grpc::Service> service_;
    LoopbackListener listener_;
    std::unique_ptr<grpc::Server> server_;
    std::thread runThread_;
    std::mutex mutex_;  // guards starting and stopping
};

}  // namespace dqx

#endif
