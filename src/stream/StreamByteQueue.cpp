/*
 * A byte ring for one writer and one reader. The writer fills the span that WritePosition gives
 * and Publish makes it visible; the reader takes the span that ReadPosition gives and Release
 * frees it. written_ and read_ only grow, and positions are their remainders by size_. Their
 * release and acquire ordering makes bytes written before Publish visible to the reader.
 */
#include "stream/StreamByteQueue.h"

#include <algorithm>
#include <stdexcept>

namespace dqx {

namespace {
// Rounds down to whole packets, at least one: 1000 bytes of 64-byte packets give 960, and 10 bytes
// give 64.
int64_t WholePackets(int64_t capacityBytes, int packetBytes) {
    if (packetBytes < 1) throw std::length_error("stream packet size must be positive");
    const int64_t packets = std::max<int64_t>(1, (capacityBytes - 1) / packetBytes);
    return packets * packetBytes;
}
}  // namespace

StreamByteQueue::StreamByteQueue(int64_t capacityBytes, int packetBytes)
    : packetBytes_(packetBytes),
      size_(WholePackets(capacityBytes, packetBytes)),
      // Left uninitialised: the pages are touched as packets arrive, as a
      // stream of 20 seconds would otherwise fault them all in at its start.
      memory_(new uint8_t[static_cast<size_t>(size_)]) {}

// Example: with size 960, 900 bytes written and 100 read, 160 bytes are free, but only 60 lie
// before the end of memory.
uint8_t* StreamByteQueue::WritePosition(int64_t maxBytes, int64_t* room) const {
    const int64_t written = written_.load(std::memory_order_relaxed);
    const int64_t free = size_ - (written - read_.load(std::memory_order_acquire));
    const int64_t at = written % size_;
    *room = std::max<int64_t>(0, std::min({free, size_ - at, maxBytes}));
    return memory_.get() + at;
}

int64_t StreamByteQueue::Publish(int64_t count) {
    int64_t room = 0;
    WritePosition(count, &room);
    const int64_t taken = std::max<int64_t>(0, std::min(count, room));
    written_.store(written_.load(std::memory_order_relaxed) + taken, std::memory_order_release);
    return taken;
}

// A span that wraps needs a second call after Release.
const uint8_t* StreamByteQueue::ReadPosition(int64_t* available) const {
    const int64_t read = read_.load(std::memory_order_relaxed);
    const int64_t queued = written_.load(std::memory_order_acquire) - read;
    const int64_t at = read % size_;
    *available = std::min(queued, size_ - at);
    return memory_.get() + at;
}

int64_t StreamByteQueue::Release(int64_t count) {
    int64_t available = 0;
    ReadPosition(&available);
    const int64_t given = std::max<int64_t>(0, std::min(count, available));
    read_.store(read_.load(std::memory_order_relaxed) + given, std::memory_order_release);
    return given;
}

}  // namespace dqx
