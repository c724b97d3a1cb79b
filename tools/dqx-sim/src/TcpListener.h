// A listening TCP socket with its accept thread. Each accepted connection
// goes to the handler, on the accept thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "UniqueFd.h"

namespace dqxsim {

class TcpListener {
public:
    using Handler = std::function<void(UniqueFd connection, const std::string& peer)>;

    explicit TcpListener(std::string what) : what_(std::move(what)) {}
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool Open(const std::string& address, int port, std::string& error);
    const std::string& Address() const { return address_; }
    int Port() const { return port_; }

    // The thread runs until stop is set.
    void Start(Handler handler, const std::atomic<bool>& stop);
    void Join();

private:
    void Run();

    std::string what_;
    std::string address_;
    int port_ = 0;
    UniqueFd socket_;
    Handler handler_;
    const std::atomic<bool>* stop_ = nullptr;
    std::thread thread_;
};

}  // namespace dqxsim
