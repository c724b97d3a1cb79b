// The scope's web server: HTTP for the page and a WebSocket per open page for
// its live data, on 127.0.0.1 only, on one thread of its own (a Boost.Asio
// io_context). Every request passes ScopeAccess first. A tick of about 30 per
// second hands each page a frame of the last window, reduced to its pixel
// columns, when the stream has moved on and the page's last frame is out of
// the socket (a slow page gets fewer frames, never a queue of them), and a
// few times a second the status line's facts.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScopeAccess.h"
#include "ScopeFeed.h"
#include "ScopePage.h"

namespace dqxcli {

class ScopeHttpSession;
class ScopeSocketSession;

class ScopeServer {
public:
    static constexpr int kMaxViewers = 8;       // open pages (WebSockets) at once
    static constexpr int kMaxConnections = 32;  // TCP connections at once, pages included
    static constexpr std::chrono::milliseconds kFramePeriod{33};
    static constexpr int kTicksPerStatus = 8;

    // onStop is called once, on the server's thread, when a page asks to stop
    // or the server fails; the owner then stops the stream and calls Stop().
    ScopeServer(ScopeFeed& feed, ScopePage page, std::string token, std::function<void()> onStop);
    ~ScopeServer();
    ScopeServer(const ScopeServer&) = delete;
    ScopeServer& operator=(const ScopeServer&) = delete;

    // Listens on 127.0.0.1:port (0: a port the system chooses) and serves on
    // a thread of its own. Raises std::runtime_error when it cannot listen.
    void Start(int port);
    // Valid after Start.
    const ScopeAccess& Access() const { return *access_; }
    // Sends every open page the last status and closes it, waits a little for
    // the pages to answer the close, and ends the server's thread.
    void Stop();
    // What went wrong on the server's thread, if anything ("" if nothing).
    std::string Failure() const;

    // For the sessions, on the server's thread.
    ScopeFeed& Feed() { return feed_; }
    const ScopePage& Page() const { return page_; }
    void RequestStop();
    bool Stopping() const { return stopping_; }
    // Whether another page may open its WebSocket now.
    bool ViewerSlotFree();
    void AddViewer(const std::shared_ptr<ScopeSocketSession>& viewer);
    // A failure inside a session that ended it, for Failure() and standard error.
    void Report(const std::string& what);

private:
    void Accept();
    void Tick();
    void CloseAll();
    void Run();

    ScopeFeed& feed_;
    const ScopePage page_;
    const std::string token_;
    const std::function<void()> onStop_;
    std::unique_ptr<ScopeAccess> access_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex mutex_;  // guards failure_ and done_
    std::condition_variable doneChanged_;
    std::string failure_;
    bool done_ = false;
    std::thread thread_;
    // The server's thread only.
    bool stopping_ = false;
    long long ticks_ = 0;
    std::vector<std::weak_ptr<ScopeHttpSession>> requests_;
    std::vector<std::weak_ptr<ScopeSocketSession>> viewers_;
    // Declared last, so destroyed first: sessions still held by pending
    // handlers go before the members they use.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer ticker_;
};

}  // namespace dqxcli
