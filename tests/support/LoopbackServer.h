/*
 * Owns a listening socket and a thread running Serve, which accepts the first client, then hands
 * each recv of up to 2048 bytes to the handler as one request and sends back its answer. stop_ is
 * the only signal from the destructor to the thread, checked between polls of at most 10 ms.
 * requests_ is atomic so the test thread can read the count while Serve updates it.
 */
#ifndef DQX_TESTS_SUPPORT_LOOPBACKSERVER_H
#define DQX_TESTS_SUPPORT_LOOPBACKSERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace dqx::test {

// A TCP server on 127.0.0.1 with a port the OS picks. It accepts one client and
// answers each request it reads with what the handler returns, in one write
// (an empty answer sends nothing). It stops within a second of destruction.
class LoopbackServer {
public:
    using Handler = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname reads the chosen one back before
        // the thread starts.
        address.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 4);
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    bool WaitReadable(int fd) {
        // Up to 100 polls of 10 ms, about a second, then false, which the callers treat as try
        // again.
        for (int i = 0; i < 100 && !stop_; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) return true;
        }
        return false;
    }
    void Serve() {
        int client = -1;
        while (!stop_ && client < 0) {
            if (WaitReadable(listener_)) client = ::accept(listener_, nullptr, nullptr);
        }
        while (!stop_ && client >= 0) {
            if (!WaitReadable(client)) continue;
            uint8_t buffer[2048];
            ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
            // Zero or a failed recv ends serving; no further client is accepted.
            if (n <= 0) break;
            ++requests_;
            std::vector<uint8_t> reply = handler_(std::vector<uint8_t>(buffer, buffer + n));
            // MSG_NOSIGNAL makes a send to a closed client return an error instead of raising
            // SIGPIPE.
            if (!reply.empty()) ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        if (client >= 0) ::close(client);
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace dqx::test

#endif
