/*
 * Shares a running stream between the reading thread and the server thread. Append, End and Stop
 * update the history and status under one mutex, while CurrentStatus copies the status and Frame
 * decimates the history under the same lock. The history's size is fixed at construction from the
 * rate, the channel count and a cap on values.
 */
#include "ScopeFeed.h"

#include <algorithm>
#include <cmath>

#include "TevorakM.h"

namespace dqxcli {

namespace {
// Scans to hold: rate times kHistorySeconds, capped at maxValues / channels, and never below 1. At
// 1000 scans/s with 4 channels, 60000 is wanted against a cap of 8388608, so 60000 is used.
long long HistoryScans(const ScopeFeed::Setup& setup, long long maxValues) {
    const long long channels =
        std::max<long long>(1, static_cast<long long>(setup.channels.size()));
    const double wanted = std::ceil(std::max(1.0, setup.rate) * ScopeFeed::kHistorySeconds);
    return std::max(1LL,
                    std::min(static_cast<long long>(std::min(wanted, 1e15)), maxValues / channels));
}

// Skipped scans are counted before the lock is taken, which keeps the locked section short.
bool IsSkippedScan(const double* scan, size_t channels) {
    for (size_t c = 0; c < channels; ++c)
        if (scan[c] != DQX_DUMMY_VALUE) return false;
    return true;
}
}  // namespace

ScopeFeed::ScopeFeed(Setup setup, long long maxValues)
    : setup_(std::move(setup)),
      history_(static_cast<int>(std::max<size_t>(1, setup_.channels.size())),
               HistoryScans(setup_, maxValues)) {
    // The window limit follows what was actually held. 60000 scans round up to a capacity of
    // 61440, which is 61.44 s at 1000/s, so 60 s is kept. At 1e6 scans/s with 4 channels the
    // capacity is 8388608, about 8.39 s.
    historySeconds_ =
        setup_.rate > 0
            ? std::min(kHistorySeconds, static_cast<double>(history_.Capacity()) / setup_.rate)
            : kHistorySeconds;
}

void ScopeFeed::Append(const double* values, int scans, int deviceBacklog, int libraryBacklog) {
    const size_t channels = setup_.channels.size();
    long long skipped = 0;
    for (int s = 0; s < scans; ++s)
        skipped += IsSkippedScan(values + static_cast<size_t>(s) * channels, channels);
    std::lock_guard<std::mutex> lock(mutex_);
    history_.Append(values, scans);
    // scans is the total appended so far, not the number still held.
    status_.scans = history_.End();
    status_.deviceBacklog = deviceBacklog;
    status_.libraryBacklog = libraryBacklog;
    status_.skipped += skipped;
}

void ScopeFeed::End(int code, const std::string& name, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.state = State::kEnded;
    status_.endCode = code;
    status_.endName = name;
    status_.endText = text;
}

void ScopeFeed::Stop(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stream that ended by itself keeps saying why.
    if (status_.state == State::kStreaming) status_.state = State::kStopped;
    status_.stopReason = reason;
}

ScopeFeed::Status ScopeFeed::CurrentStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

long long ScopeFeed::Scans() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return history_.End();
}

ScopeDecimator::Frame ScopeFeed::Frame(double seconds, int columns) const {
    // Computed outside the lock, since setup_ and historySeconds_ do not change after
    // construction. A 10 s window at 1000 scans/s asks for 10000 scans.
    const long long windowScans = std::max(
        1LL, std::llround(std::min(seconds, historySeconds_) * std::max(setup_.rate, 0.0)));
    std::lock_guard<std::mutex> lock(mutex_);
    return ScopeDecimator::Decimate(history_, windowScans, columns);
}

}  // namespace dqxcli
