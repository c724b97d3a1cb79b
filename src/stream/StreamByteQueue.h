#ifndef DQX_STREAM_STREAMBYTEQUEUE_H
#define DQX_STREAM_STREAMBYTEQUEUE_H

#include <atomic>
#include <cstdint>
#include <memory>

namespace dqx {

// The bytes of pushed stream packets on their way from the device-reading
// thread to the converting thread: one writer, one reader, no lock. Unlike a
// queue that copies in and out, it hands out its own memory, so the writer
// receives from the connection straight into it and the reader converts the
// samples where they lie. The memory is a whole number of packets, so a packet
// never wraps around the end and each is one contiguous piece.
class StreamByteQueue {
public:
    // Room for as many whole packets as capacityBytes - 1 bytes hold (one byte
    // of a ring's capacity always stays free), and never less than one.
    StreamByteQueue(int64_t capacityBytes, int packetBytes);

    // Writer side. Where the next bytes go: the contiguous free room from the
    // write position, at most maxBytes; *room is 0 when the queue is full.
    uint8_t* WritePosition(int64_t maxBytes, int64_t* room) const;
    // Makes count bytes at the write position readable; returns how many it
    // took (fewer only when count exceeds the contiguous free room).
    int64_t Publish(int64_t count);

    // Reader side. The oldest readable bytes; *available says how many lie
    // contiguously there.
    const uint8_t* ReadPosition(int64_t* available) const;
    // Gives count bytes back to the writer; returns how many it gave (fewer
    // only when fewer were readable).
    int64_t Release(int64_t count);

    // Safe from any thread.
    int64_t BytesQueued() const { return written_.load() - read_.load(); }
    int64_t CapacityBytes() const { return size_; }
    int PacketBytes() const { return packetBytes_; }

private:
    const int packetBytes_;
    const int64_t size_;
    std::unique_ptr<uint8_t[]> memory_;
    // Bytes that went in and came out since the start; positions are these
    // modulo size_. Each is written by one side only.
    std::atomic<int64_t> written_{0};
    std::atomic<int64_t> read_{0};
};

}  // namespace dqx

#endif
