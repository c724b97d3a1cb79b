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
        server_->Shutdown(std::chrono::system_clock::now() +
                          std::chrono::milliseconds(int64_t{timeoutMs_.load()} + 10));
        if (runThread_.joinable()) runThread_.join();
        server_.reset();
    }
    boundPort_.store(0);
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    if (!server_) return;
    boundPort_.store(port);
    grpc::Server* server = server_.get();
    runThread_ = std::thread([server] { server->Wait(); });
}

void TVMumbleServer::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server_)
        server_->Shutdown(std::chrono::system_clock::now() +
                          std::chrono::milliseconds(int64_t{timeoutMs_.load()} + 10));
    if (runThread_.joinable()) runThread_.join();
    server_.reset();
    boundPort_.store(0);
}

}  // namespace dqx
