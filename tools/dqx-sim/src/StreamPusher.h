// A device's stream port and the device's clock thread. The thread takes
// the scans that fall due, queues the completed stream packets and writes
// them to the stream connection. A new connection replaces the old one;
// packets queued while nobody is connected wait for the next connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimDevice.h"
#include "TcpListener.h"
#include "UniqueFd.h"

namespace dqxsim {

class StreamPusher {
public:
    // Packets kept for the stream socket before the oldest are dropped.
    static constexpr size_t kMaxQueuedBytes = 8u << 20;

    explicit StreamPusher(SimDevice& device);
    ~StreamPusher();
    StreamPusher(const StreamPusher&) = delete;
    StreamPusher& operator=(const StreamPusher&) = delete;

    // port -1: no stream port, the thread only keeps the device's clock.
    bool Open(const std::string& address, int port, std::string& error);
    int Port() const { return hasListener_ ? listener_.Port() : -1; }

    void Start(const std::atomic<bool>& stop);
    void Join();

private:
    void Attach(UniqueFd connection, const std::string& peer);
    void Run();
    void Step();
    void Flush();
    void CloseClient(const std::string& why);

    SimDevice& device_;
    std::string label_;
    TcpListener listener_;
    bool hasListener_ = false;
    const std::atomic<bool>* stop_ = nullptr;
    std::thread thread_;

    std::mutex handoverMutex_;
    UniqueFd incoming_;  // accepted, not yet taken over by the thread
    std::string incomingPeer_;

    // Owned by the thread.
    UniqueFd client_;
    std::deque<std::vector<uint8_t>> queue_;
    size_t queuedBytes_ = 0;
    size_t headOffset_ = 0;  // bytes of the first queued packet already sent
    bool headCounted_ = false;
    uint64_t generation_ = 0;
    bool running_ = false;
    int64_t dropCountdown_ = -1;
    SimDevice::Clock::time_point nextDue_{};
};

}  // namespace dqxsim
