/*
 * Runs one device's clock thread and its stream socket. Accepted connections arrive on the
 * listener's thread through Attach, which only parks the descriptor under handoverMutex_; Step, on
 * the pusher's own thread, takes it over, collects the packets due from the device, queues them
 * and has Flush write them. The client, queue, byte count, head offset and fault countdown are
 * touched only by that thread. The front packet may be partly sent, tracked by headOffset_, so
 * every path that drops packets keeps the front one once it has started going out.
 */
#include "StreamPusher.h"

#include <poll.h>
#include <sys/socket.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "NetUtil.h"
#include "SimLog.h"

namespace dqxsim {

StreamPusher::StreamPusher(SimDevice& device)
    : device_(device),
      label_("device " + std::to_string(device.Index()) + ": stream"),
      listener_("device " + std::to_string(device.Index()) + " stream port") {}

StreamPusher::~StreamPusher() {
    Join();
}

bool StreamPusher::Open(const std::string& address, int port, std::string& error) {
    // A negative port opens no listener; Start still runs the thread so the device's scans keep
    // being taken.
    if (port < 0) return true;
    if (!listener_.Open(address, port, error)) return false;
    hasListener_ = true;
    return true;
}

void StreamPusher::Start(const std::atomic<bool>& stop) {
    stop_ = &stop;
    if (hasListener_) {
        listener_.Start([this](UniqueFd connection,
                               const std::string& peer) { Attach(std::move(connection), peer); },
                        stop);
    }
    thread_ = std::thread([this] { Run(); });
}

void StreamPusher::Join() {
    // Both threads end only after the stop flag passed to Start is set.
    listener_.Join();
    if (thread_.joinable()) thread_.join();
}

void StreamPusher::Attach(UniqueFd connection, const std::string& peer) {
    device_.Counters().Add(Counter::StreamConnections);
    SimLog::Info(label_ + ": connection from " + peer);
    std::lock_guard<std::mutex> lock(handoverMutex_);
    // A newer connection that arrives before Step takes this one over replaces the one parked
    // here.
    incoming_ = std::move(connection);
    incomingPeer_ = peer;
}

void StreamPusher::CloseClient(const std::string& why) {
    if (!client_.Valid()) return;
    SimLog::Info(label_ + ": closing the stream connection: " + why);
    ::shutdown(client_.Get(), SHUT_RDWR);
    client_.Reset();
    // A packet cut short cannot be finished on another connection.
    if (headOffset_ > 0 && !queue_.empty()) {
        queuedBytes_ -= queue_.front().size();
        queue_.pop_front();
        headCounted_ = false;
    }
    headOffset_ = 0;
}

void StreamPusher::Run() {
    // Each Step waits at most about 20 ms, so the stop flag is checked often; the client is closed
    // whichever way the loop ends.
    try {
        while (!stop_->load()) Step();
    } catch (const std::exception& e) {
        SimLog::Info(label_ + ": thread ended by an error: " + e.what());
    } catch (...) {
        SimLog::Info(label_ + ": thread ended by an unknown error");
    }
    client_.Reset();
}

void StreamPusher::Step() {
    {
        std::lock_guard<std::mutex> lock(handoverMutex_);
        if (incoming_.Valid()) {
            if (client_.Valid()) CloseClient("replaced by a new connection");
            client_ = std::move(incoming_);
        }
    }

    std::vector<std::vector<uint8_t>> packets;
    SimDevice::StreamTick tick =
        device_.CollectStreamPackets(SimDevice::Clock::now(), queuedBytes_, packets);
    if (tick.generation != generation_) {
        // A new stream, or a stop: what the old stream left is not sent.
        while (queue_.size() > (headOffset_ > 0 ? 1u : 0u)) {
            queuedBytes_ -= queue_.back().size();
            queue_.pop_back();
        }
        if (queue_.empty()) headCounted_ = false;
        generation_ = tick.generation;
    }
    running_ = tick.running;
    nextDue_ = tick.nextDue;
    for (std::vector<uint8_t>& packet : packets) {
        queuedBytes_ += packet.size();
        queue_.push_back(std::move(packet));
    }
    // Above 8 MiB the oldest packets not yet started are dropped, but at least one always stays,
    // so a single larger packet is still sent.
    while (queuedBytes_ > kMaxQueuedBytes && queue_.size() > 1) {
        // Drop the oldest whole packet that has not started going out.
        auto victim = queue_.begin() + (headOffset_ > 0 ? 1 : 0);
        queuedBytes_ -= victim->size();
        queue_.erase(victim);
    }

    // dropCountdown_ is -1 while unarmed; a new countdown is taken only with a client and
    // something to send. 0 closes at once, a positive value counts whole packets in Flush.
    if (client_.Valid() && dropCountdown_ < 0 && (running_ || !queue_.empty())) {
        dropCountdown_ = device_.Faults().TakeStreamDrop();
        if (dropCountdown_ == 0) {
            dropCountdown_ = -1;
            CloseClient("fault drop_stream_after");
        }
    }
    Flush();

    // Idle waits are 20 ms; while running, the wait is the time to the next scan, clamped to 1..10
    // ms so due scans are taken promptly.
    int timeoutMs = 20;
    if (running_) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextDue_ -
                                                                          SimDevice::Clock::now());
        timeoutMs = static_cast<int>(std::clamp<int64_t>(wait.count(), 1, 10));
    }
    if (!client_.Valid()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    // POLLIN is watched to notice the client closing; POLLOUT only when something is queued, so
    // the poll does not return at once on an idle socket.
    short events = POLLIN;
    if (!queue_.empty()) events |= POLLOUT;
    int seen = net::Wait(client_.Get(), events, timeoutMs);
    if (seen < 0 || (seen & (POLLERR | POLLHUP | POLLNVAL))) {
        CloseClient("connection lost");
        return;
    }
    if (seen & POLLIN) {
        uint8_t discard[256];
        // Data from the client is read and ignored; a return of 0 is its orderly close.
        ssize_t received = ::recv(client_.Get(), discard, sizeof discard, MSG_DONTWAIT);
        if (received == 0) CloseClient("closed by the client");
    }
}

void StreamPusher::Flush() {
    while (client_.Valid() && !queue_.empty()) {
        const std::vector<uint8_t>& head = queue_.front();
        // Counted as it is handed over, so that a client holding the packet sees it counted.
        if (!headCounted_) {
            device_.Counters().Add(Counter::StreamPackets);
            device_.Counters().Add(Counter::StreamBytes, head.size());
            headCounted_ = true;
        }
        // A partial send resumes from headOffset_ on the next pass; EAGAIN leaves the rest until
        // the socket is writable again.
        ssize_t sent = ::send(client_.Get(), head.data() + headOffset_, head.size() - headOffset_,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            CloseClient(std::string("send failed: ") + std::strerror(errno));
            return;
        }
        headOffset_ += static_cast<size_t>(sent);
        if (headOffset_ < head.size()) return;
        // Bytes leave the queue count only once the whole packet is written.
        queuedBytes_ -= head.size();
        queue_.pop_front();
        headOffset_ = 0;
        headCounted_ = false;
        // The fault countdown steps down only on completed packets, so the close never cuts a
        // packet short.
        if (dropCountdown_ > 0 && --dropCountdown_ == 0) {
            dropCountdown_ = -1;
            CloseClient("fault drop_stream_after");
        }
    }
}

}  // namespace dqxsim
