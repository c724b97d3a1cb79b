#ifndef DQX_RPC_LOOPBACKLISTENER_H
#define DQX_RPC_LOOPBACKLISTENER_H

#include <grpcpp/grpcpp.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace dqx {

// Accepts the connections of a coordination server on 127.0.0.1 itself and
// hands them to the gRPC server, at most kMaxConnections at a time: any local
// process may connect, and without a cap enough idle connections take every
// descriptor the process has, so that its devices can no longer be opened or
// streamed. A connection beyond the cap is closed at once. With the server's
// own limits (see Build) idle connections are closed and memory is bounded.
class LoopbackListener {
public:
    static constexpr int kMaxConnections = 64;
    // An idle connection is closed after this; clients reconnect on demand.
    static constexpr int kIdleLimitMs = 10000;
    static constexpr int kMaxMessageBytes = 64 * 1024;
    static constexpr size_t kMemoryQuotaBytes = 16u << 20;

    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Builds and starts a server with the service, listening on port (0: one
    // the system chooses). Null when the port is taken or nothing started.
    std::unique_ptr<grpc::Server> Start(int port, grpc::Service* service);
    // Stops accepting and closes the listening socket; call before shutting
    // the server down. Idempotent.
    void Stop();
    int Port() const { return port_.load(); }

private:
    void Run(grpc::Server* server);
    // Connections handed over that the server still has open.
    size_t LiveConnections();

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::atomic<int> port_{0};
    std::thread thread_;
    // Socket inodes of the connections handed to the server.
    std::set<ino_t> handed_;
};

}  // namespace dqx

#endif
