/*
 * Runs the gRPC server on a loopback port the listener binds. Start brings it up and parks a
 * thread in Wait; Stop shuts it down and joins that thread; the mutex keeps the two exclusive.
 */
#include "rpc/TVMumbleServer.h"

#include <chrono>

namespace dqx {

TVMumbleServer::TVMumbleServer(std::unique_ptr<grpc::Service> service)
    : service_(std::move(service)) {}

TVMumbleServer::~TVMumbleServer() {
    Stop();
}

void TVMumbleServer::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server_) {
        listener_.Stop();
        // Grace is the time-out plus 10 ms, so a 1000 ms time-out allows 1010 ms for calls in
        // flight.
        server_->Shutdown(std::chrono::system_clock::now() +
                          std::chrono::milliseconds(int64_t{timeoutMs_.load()} + 10));
        if (runThread_.joinable()) runThread_.join();
        server_.reset();
    }
    boundPort_.store(0);
    server_ = listener_.Start(0, service_.get());
    if (!server_) return;
    boundPort_.store(listener_.Port());
    grpc::Server* server = server_.get();
    // The raw pointer stays valid because server_ is only reset after this thread is joined.
    runThread_ = std::thread([server] { server->Wait(); });
}

void TVMumbleServer::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_.Stop();
    if (server_)
        server_->Shutdown(std::chrono::system_clock::now() +
                          std::chrono::milliseconds(int64_t{timeoutMs_.load()} + 10));
    if (runThread_.joinable()) runThread_.join();
    server_.reset();
    boundPort_.store(0);
}

}  // namespace dqx
