// Per-device traffic counters, lock-free, readable while the device runs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dqxsim {

enum class Counter : size_t {
    TcpConnections,     // Modbus TCP connections accepted
    TcpRefused,         // connections reset by the "refuse" fault
    TcpDropped,         // connections closed by the "drop_after" fault
    StreamConnections,  // connections to the stream port
    UdpDatagrams,       // UDP datagrams received
    DiscoveryReplies,   // answers to the discovery request (read of 65000 alone)
    Requests,           // Modbus requests carried out (or dropped as malformed), all links
    Fc3,
    Fc16,
    Fc76,
    FcOther,
    Exceptions,  // exception responses sent
    Malformed,   // requests dropped without an answer
    BytesIn,     // Modbus request bytes, all links
    BytesOut,    // Modbus answer bytes, all links
    StreamStarts,
    StreamStops,
    StreamPackets,  // stream packets handed to the stream socket
    StreamBytes,
    CommandResponseFrames,  // frames read from register 4500
    FlashReads,
    StreamOutValues,  // values accepted into stream-out buffers
    StreamOutPlayed,  // values played to stream-out targets
    kCount
};

class SimCounters {
public:
    SimCounters();
    void Add(Counter counter, uint64_t amount = 1);
    uint64_t Get(Counter counter) const;
    void Reset();
    std::vector<std::pair<std::string, uint64_t>> Snapshot() const;
    // "name=value" words separated by spaces.
    std::string Format() const;

    static const char* Name(Counter counter);

private:
    std::array<std::atomic<uint64_t>, static_cast<size_t>(Counter::kCount)> values_;
};

}  // namespace dqxsim
