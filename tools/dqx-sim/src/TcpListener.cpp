/*
 * Owns a listening TCP socket and a thread that accepts connections until the stop flag is set,
 * polling every 50 ms so the flag is checked. Open must succeed before Start; Join, also called by
 * the destructor, waits for the thread. Each accepted socket gets TCP_NODELAY and is handed to the
 * handler on this thread, so a slow handler delays later accepts.
 */
#include "TcpListener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>
#include <exception>

#include "NetUtil.h"
#include "SimLog.h"

namespace dqxsim {

TcpListener::~TcpListener() {
    Join();
}

bool TcpListener::Open(const std::string& address, int port, std::string& error) {
    address_ = address;
    if (!net::OpenTcpListener(address, port, socket_, port_, error)) {
        // The prefix tells apart which listener failed.
        error = what_ + ": " + error;
        return false;
    }
    return true;
}

void TcpListener::Start(Handler handler, const std::atomic<bool>& stop) {
    handler_ = std::move(handler);
    stop_ = &stop;
    thread_ = std::thread([this] { Run(); });
}

void TcpListener::Join() {
    if (thread_.joinable()) thread_.join();
}

void TcpListener::Run() {
    try {
        while (!stop_->load()) {
            int events = net::Wait(socket_.Get(), POLLIN, 50);
            // A failing poll is logged and followed by a 50 ms pause instead of a busy loop.
            if (events < 0) {
                SimLog::Info(what_ + ": poll failed: " + std::strerror(errno));
                net::SleepUnlessStopped(*stop_, 50);
                continue;
            }
            if (events == 0) continue;
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            int fd =
                ::accept4(socket_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0) {
                // Transient accept errors are retried silently; others are logged and followed by
                // the same pause.
                if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
                    SimLog::Info(what_ + ": accept failed: " + std::strerror(errno));
                    net::SleepUnlessStopped(*stop_, 50);
                }
                continue;
            }
            // Answers go out at once, not after the client's acknowledgement
            // of the previous one (two answers back to back would wait 40 ms).
            const int noDelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
            // A handler exception is caught per connection, so one bad connection does not end the
            // accept thread.
            try {
                handler_(UniqueFd(fd), net::AddressText(peer));
            } catch (const std::exception& e) {
                SimLog::Info(what_ + ": connection not served: " + e.what());
            }
        }
    } catch (...) {
        SimLog::Info(what_ + ": accept thread ended by an unknown error");
    }
}

}  // namespace dqxsim
