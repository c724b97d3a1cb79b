/*
 * Accepts loopback TCP connections on its own thread and hands each one to a gRPC server that has
 * no listening port of its own, refusing new ones while kMaxConnections handed connections stay
 * open. Start binds and listens first, then builds the server with its memory, message and idle
 * limits, and starts Run. Stop wakes Run through a pipe, joins it and closes every descriptor.
 * Handed connections are tracked by socket inode and recounted by scanning this process's open
 * sockets, because the server closes them without telling the listener.
 */
#include "rpc/LoopbackListener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grpc/grpc.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/server_posix.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "log/Logger.h"

namespace dqx {

namespace {

// Gives 0 when fstat fails.
ino_t InodeOf(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// The socket inodes among this process's descriptors.
std::set<ino_t> OpenSockets() {
    std::set<ino_t> sockets;
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) return sockets;
    while (dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.') continue;
        struct stat info;
        // fstatat follows the /proc link to the open file itself, so a socket shows as a socket
        // with its own inode.
        if (fstatat(dirfd(descriptors), entry->d_name, &info, 0) == 0 && S_ISSOCK(info.st_mode))
            sockets.insert(info.st_ino);
    }
    closedir(descriptors);
    return sockets;
}

}  // namespace

LoopbackListener::~LoopbackListener() {
    Stop();
}

std::unique_ptr<grpc::Server> LoopbackListener::Start(int port, grpc::Service* service) {
    // Stop runs first, so a second Start closes the earlier socket, thread and pipe.
    Stop();
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return nullptr;
    // A port left in TIME_WAIT by a server that stopped can be taken again;
    // one another socket listens on cannot (no SO_REUSEPORT).
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads back the port actually bound, which differs from port only when port is 0.
    socklen_t length = sizeof(address);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, kMaxConnections) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wakeFds_, O_CLOEXEC) != 0) {
        Stop();
        return nullptr;
    }

    // No listening port is added to the builder: every connection comes to the server through Run.
    grpc::ServerBuilder builder;
    grpc::ResourceQuota quota("dqx-coordination");
    quota.Resize(kMemoryQuotaBytes);
    builder.SetResourceQuota(quota);
    builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, kIdleLimitMs);
    builder.RegisterService(service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server) {
        Stop();
        return nullptr;
    }
    port_.store(ntohs(address.sin_port));
    grpc::Server* serving = server.get();
    // Run keeps a raw pointer to the server, so Stop must come before the server is destroyed.
    thread_ = std::thread([this, serving] { Run(serving); });
    return server;
}

void LoopbackListener::Stop() {
    if (thread_.joinable()) {
        // One byte on the wake pipe makes Run's poll return, and Run then leaves its loop.
        const char stop = 's';
        (void)!::write(wakeFds_[1], &stop, 1);
        thread_.join();
    }
    for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    // Cleared only after the join, so Run never touches it at the same time.
    handed_.clear();
    port_.store(0);
}

size_t LoopbackListener::LiveConnections() {
    // Keeps only the inodes still among this process's open sockets, so a connection the server
    // closed stops counting.
    const std::set<ino_t> open = OpenSockets();
    for (auto it = handed_.begin(); it != handed_.end();)
        it = open.count(*it) ? std::next(it) : handed_.erase(it);
    return handed_.size();
}

void LoopbackListener::Run(grpc::Server* server) {
    bool warned = false;
    for (;;) {
        pollfd waits[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe is checked before accepting, so Stop ends the loop even while connections
        // are waiting.
        if (waits[1].revents != 0) return;
        // accept4 makes the socket non-blocking and close-on-exec in one step, before the server
        // gets it.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // On EMFILE or ENFILE the wait polls only the wake pipe, for up to 100 ms, so Stop can
        // still end it.
        if (fd < 0) {
            // Out of descriptors for the moment: wait a little rather than spin.
            if (errno == EMFILE || errno == ENFILE) ::poll(waits + 1, 1, 100);
            continue;
        }
        // Counted afresh only when the cap is reached: the server closes
        // connections on its own.
        if (handed_.size() >= static_cast<size_t>(kMaxConnections) &&
            LiveConnections() >= static_cast<size_t>(kMaxConnections)) {
            ::close(fd);
            // Warns once for each run of refusals; an accepted connection sets warned back to
            // false, so the next refusal warns again.
            if (!warned) {
                warned = true;
                try {
                    Logger::GetInstance()->LogFormatted(
                        DQX_WARNING,
                        "Coordination port %d already has %d connections open; closing new ones "
                        "until some end",
                        port_.load(), kMaxConnections);
                } catch (...) {
                    // Nothing leaves this thread; the library may be ending.
                }
            }
            continue;
        }
        warned = false;
        handed_.insert(InodeOf(fd));
        grpc::AddInsecureChannelFromFd(server, fd);
    }
}

}  // namespace dqx
