// The last scans of a stream, for the scope to draw from: a ring of each
// channel's values, and beside it the least and greatest value of every block
// of 64 and of 64 * 64 scans, so that the extremes of any span of scans are
// found by looking at a few hundred numbers however long the span is. Memory
// is fixed when it is made. A skipped scan's dummy values are held as gaps:
// they take their place in time but are never an extreme. Not thread-safe:
// ScopeFeed guards it.
#pragma once

#include <limits>
#include <vector>

namespace dqxcli {

class ScopeHistory {
public:
    static constexpr long long kBlock = 64;                    // scans per first-level block
    static constexpr long long kSuperBlock = kBlock * kBlock;  // scans per second-level block

    // The extremes of a span; empty (min > max) when no scan in it has a value.
    struct Range {
        float min = std::numeric_limits<float>::infinity();
        float max = -std::numeric_limits<float>::infinity();
        bool Empty() const { return !(min <= max); }
    };

    // Holds at least the last scans scans (rounded up to whole second-level
    // blocks, at least one) of channels channels.
    ScopeHistory(int channels, long long scans);

    int Channels() const { return channels_; }
    long long Capacity() const { return capacity_; }
    // Scans appended so far: the number the next scan gets.
    long long End() const { return end_; }
    // The oldest scan still held.
    long long Oldest() const { return end_ > capacity_ ? end_ - capacity_ : 0; }

    // Appends scans scans of Channels() values each, scan by scan. A value
    // that is the library's dummy value, or not a number, is a gap.
    void Append(const double* values, long long scans);

    // The extremes of channel over scans [first, end); the span is clipped to
    // what is held.
    Range Extremes(int channel, long long first, long long end) const;

private:
    struct Level {
        long long size = 0;      // scans per block
        long long slots = 0;     // blocks held per channel
        std::vector<float> min;  // [channel * slots + block % slots]
        std::vector<float> max;
    };
    void Fold(Level& level, int channel, long long scan, float value);

    int channels_;
    long long capacity_;
    long long end_ = 0;
    std::vector<float> values_;  // [channel * capacity_ + scan % capacity_], NaN for a gap
    Level blocks_;
    Level superBlocks_;
};

}  // namespace dqxcli
