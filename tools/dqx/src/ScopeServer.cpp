/*
 * Runs the scope's HTTP and WebSocket server on one background thread that drives io_. Start binds
 * to loopback, arms the accept loop and the frame timer, then launches Run; Stop posts CloseAll
 * onto that thread and joins it. Accepted sockets become ScopeHttpSession objects, and upgraded
 * pages register as viewers, both tracked only through weak_ptr lists that are pruned as sessions
 * end. Each timer tick forwards to every live viewer, setting a status flag every kTicksPerStatus
 * ticks. The first failure is recorded under mutex_, and the first failure or stop request calls
 * onStop_, at most once.
 */
#include "ScopeServer.h"

#include <signal.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <stdexcept>

#include "ScopeHttpSession.h"
#include "ScopeSocketSession.h"

namespace dqxcli {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// How long Stop() gives the pages to answer the close before it cuts them off.
constexpr auto kCloseGrace = std::chrono::seconds(3);
// Failures on the server's thread that it survives before it gives up.
constexpr int kMaxFailures = 20;

template <typename T>
void Prune(std::vector<std::weak_ptr<T>>& sessions) {
    // Drops entries whose sessions have ended, so the list length counts live sessions only.
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                  [](const std::weak_ptr<T>& s) { return s.expired(); }),
                   sessions.end());
}
}  // namespace

ScopeServer::ScopeServer(ScopeFeed& feed, ScopePage page, std::string token,
                         std::function<void()> onStop)
    : feed_(feed),
      page_(std::move(page)),
      token_(std::move(token)),
      onStop_(std::move(onStop)),
      acceptor_(io_),
      ticker_(io_) {}

ScopeServer::~ScopeServer() {
    Stop();
}

void ScopeServer::Start(int port) {
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                 static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol(), error);
    // Each step runs only if the previous one succeeded, so the first error is the one reported.
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw std::runtime_error("cannot serve the page on 127.0.0.1:" + std::to_string(port) +
                                 ": " + error.message());
    // ScopeAccess gets the port actually bound, which differs from port when port is 0.
    access_ = std::make_unique<ScopeAccess>(token_, acceptor_.local_endpoint().port());
    Accept();
    ticker_.expires_after(kFramePeriod);
    ticker_.async_wait([this](const boost::system::error_code& e) {
        if (!e) Tick();
    });
    // Ctrl-C and SIGTERM are for the thread that reads the stream; this one
    // is not interrupted by them.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // The mask is set before the thread starts because a new thread inherits it, then restored so
    // the calling thread still receives the signals.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void ScopeServer::Run() {
    // An exception out of a handler is reported and ends the scope; the loop
    // goes on so that Stop() can still close the pages cleanly.
    for (int failures = 0;; ++failures) {
        try {
            // run returns when no work is left or io_ is stopped; a handler's exception unwinds
            // out of it, and the loop calls run again.
            io_.run();
            break;
        } catch (const std::exception& e) {
            Report(std::string("the page's server failed: ") + e.what());
        } catch (...) {
            Report("the page's server failed");
        }
        RequestStop();
        // failures counts from 0, so the 21st failure ends the thread even if work remains.
        if (failures >= kMaxFailures) break;
    }
    // done_ is set under the mutex so the predicate in Stop's wait sees it.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    doneChanged_.notify_all();
}

void ScopeServer::Stop() {
    // The destructor calls Stop as well; a server never started, or already joined, has no thread
    // left and returns here.
    if (!thread_.joinable()) return;
    // CloseAll must run on the server's thread, which alone touches the session lists and
    // stopping_.
    asio::post(io_, [this] { CloseAll(); });
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // If the thread has not finished within kCloseGrace, io_.stop makes run return, so join
        // does not wait on pages that never answer the close.
        if (!doneChanged_.wait_for(lock, kCloseGrace, [this] { return done_; })) io_.stop();
    }
    thread_.join();
}

std::string ScopeServer::Failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void ScopeServer::Report(const std::string& what) {
    std::fprintf(stderr, "dqx: %s\n", what.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first failure is kept; later ones still reach standard error.
    if (failure_.empty()) failure_ = what;
}

void ScopeServer::RequestStop() {
    // exchange lets only the first caller, on any thread, invoke onStop_.
    if (!stopRequested_.exchange(true) && onStop_) onStop_();
}

bool ScopeServer::ViewerSlotFree() {
    Prune(viewers_);
    // Pruning first lets ended pages free their slots; no slot is free once closing has begun.
    return !stopping_ && viewers_.size() < static_cast<size_t>(kMaxViewers);
}

void ScopeServer::AddViewer(const std::shared_ptr<ScopeSocketSession>& viewer) {
    viewers_.push_back(viewer);
}

void ScopeServer::Accept() {
    acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        // After CloseAll, or when the acceptor is closed, returning without calling Accept ends
        // the loop.
        if (stopping_ || error == asio::error::operation_aborted) return;
        if (!error) {
            // Over the limit, the socket is closed at once with no reply.
            if (connections_.load() >= kMaxConnections) {
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                ++connections_;
                // Counts the connection until the last session holding it ends.
                std::shared_ptr<void> ticket(nullptr, [this](void*) { --connections_; });
                auto session =
                    std::make_shared<ScopeHttpSession>(std::move(socket), *this, std::move(ticket));
                Prune(requests_);
                requests_.push_back(session);
                session->Run();
            }
        }
        // A failed accept (too many open files, say) is not the listener's end.
        Accept();
    });
}

void ScopeServer::Tick() {
    if (stopping_) return;
    ++ticks_;
    // With 33 ms ticks and kTicksPerStatus of 8, status goes out about every 264 ms.
    const bool status = ticks_ % kTicksPerStatus == 0;
    Prune(viewers_);
    for (const std::weak_ptr<ScopeSocketSession>& weak : viewers_)
        if (std::shared_ptr<ScopeSocketSession> viewer = weak.lock()) viewer->Tick(status);
    // The timer is re-armed from now, so a slow tick delays the next one instead of letting ticks
    // pile up.
    ticker_.expires_after(kFramePeriod);
    ticker_.async_wait([this](const boost::system::error_code& e) {
        if (!e) Tick();
    });
}

void ScopeServer::CloseAll() {
    // stopping_ is set first so the accept and tick handlers cancelled below return without
    // re-arming.
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    ticker_.cancel();
    for (const std::weak_ptr<ScopeHttpSession>& weak : requests_)
        if (std::shared_ptr<ScopeHttpSession> request = weak.lock()) request->Close();
    for (const std::weak_ptr<ScopeSocketSession>& weak : viewers_)
        if (std::shared_ptr<ScopeSocketSession> viewer = weak.lock()) viewer->Finish();
    // Clearing drops only weak references; a session lives on while its pending handlers hold it.
    requests_.clear();
    viewers_.clear();
}

}  // namespace dqxcli
