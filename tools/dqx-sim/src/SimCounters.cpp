/*
 * Keeps one atomic 64-bit value per Counter and maps each counter to a fixed text name for
 * reports. Add and Get use relaxed atomics, so any thread may count or read while the device runs,
 * without a lock. Snapshot reads each value on its own, so the list is not one consistent instant
 * across counters. Format builds on Snapshot, and Reset zeroes every value.
 */
#include "SimCounters.h"

namespace dqxsim {

namespace {
// The names are indexed by Counter value, so their order must match the enum's order. The
// static_assert below checks only the count.
const char* const kNames[] = {"tcp_connections",
                              "tcp_refused",
                              "tcp_dropped",
                              "stream_connections",
                              "udp_datagrams",
                              "discovery_replies",
                              "requests",
                              "fc3",
                              "fc16",
                              "fc76",
                              "fc_other",
                              "exceptions",
                              "malformed",
                              "bytes_in",
                              "bytes_out",
                              "stream_starts",
                              "stream_stops",
                              "stream_packets",
                              "stream_bytes",
                              "cr_frames",
                              "flash_reads",
                              "stream_out_values",
                              "stream_out_played"};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Counter::kCount),
              "one name per counter");
}  // namespace

SimCounters::SimCounters() {
    Reset();
}

void SimCounters::Add(Counter counter, uint64_t amount) {
    // Relaxed ordering is enough because each counter stands alone; no other data is published
    // through it.
    values_[static_cast<size_t>(counter)].fetch_add(amount, std::memory_order_relaxed);
}

uint64_t SimCounters::Get(Counter counter) const {
    return values_[static_cast<size_t>(counter)].load(std::memory_order_relaxed);
}

void SimCounters::Reset() {
    for (auto& value : values_) value.store(0, std::memory_order_relaxed);
}

// Entries come in enum order, one per counter, each paired with its name.
std::vector<std::pair<std::string, uint64_t>> SimCounters::Snapshot() const {
    std::vector<std::pair<std::string, uint64_t>> result;
    for (size_t i = 0; i < values_.size(); ++i) {
        result.emplace_back(kNames[i], values_[i].load(std::memory_order_relaxed));
    }
    return result;
}

// With requests at 3 and fc3 at 2, the text contains requests=3 and fc3=2 in enum order. Every
// counter appears, even at zero, and there is no trailing space.
std::string SimCounters::Format() const {
    std::string text;
    for (const auto& entry : Snapshot()) {
        if (!text.empty()) text += ' ';
        text += entry.first + "=" + std::to_string(entry.second);
    }
    return text;
}

const char* SimCounters::Name(Counter counter) {
    return kNames[static_cast<size_t>(counter)];
}

}  // namespace dqxsim
