/*
 * Holds each channel's recent values in a ring beside two levels of per-block least and greatest
 * values. Append writes each value into the ring and folds it into the slot of its 64-scan block
 * and of its 4096-scan block. Extremes walks a span greedily, taking whole super blocks, then
 * whole blocks, then single values, so its cost stays small however long the span is.
 */
#include "ScopeHistory.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "TevorakM.h"

namespace dqxcli {

namespace {
constexpr float kGap = std::numeric_limits<float>::quiet_NaN();

void Widen(ScopeHistory::Range& range, float low, float high) {
    // A gap is NaN, and NaN compares false: it never becomes an extreme.
    if (low < range.min) range.min = low;
    if (high > range.max) range.max = high;
}
}  // namespace

ScopeHistory::ScopeHistory(int channels, long long scans) : channels_(channels) {
    if (channels < 1) throw std::invalid_argument("a scope history needs a channel");
    // Capacity is rounded up to whole super blocks so it divides evenly by both block sizes, and
    // ring slots and summary slots wrap together. 60000 scans give 15 super blocks, which is
    // 61440.
    const long long blocks = std::max(1LL, (scans + kSuperBlock - 1) / kSuperBlock);
    capacity_ = blocks * kSuperBlock;
    // Filled with NaN so that slots not yet written read as gaps.
    values_.assign(static_cast<size_t>(capacity_) * static_cast<size_t>(channels), kGap);
    for (Level* level : {&blocks_, &superBlocks_}) {
        level->size = level == &blocks_ ? kBlock : kSuperBlock;
        // Slots per channel: a capacity of 61440 gives 960 blocks and 15 super blocks.
        level->slots = capacity_ / level->size;
        const size_t count = static_cast<size_t>(level->slots) * static_cast<size_t>(channels);
        level->min.assign(count, std::numeric_limits<float>::infinity());
        level->max.assign(count, -std::numeric_limits<float>::infinity());
    }
}

void ScopeHistory::Fold(Level& level, int channel, long long scan, float value) {
    const size_t slot =
        static_cast<size_t>(channel * level.slots + (scan / level.size) % level.slots);
    // A block's first scan starts it afresh: its slot held an older block.
    if (scan % level.size == 0) {
        level.min[slot] = std::numeric_limits<float>::infinity();
        level.max[slot] = -std::numeric_limits<float>::infinity();
    }
    if (value < level.min[slot]) level.min[slot] = value;
    if (value > level.max[slot]) level.max[slot] = value;
}

void ScopeHistory::Append(const double* values, long long scans) {
    for (long long s = 0; s < scans; ++s, ++end_) {
        const long long slot = end_ % capacity_;
        for (int c = 0; c < channels_; ++c) {
            const double value = values[s * channels_ + c];
            // Dummy values, NaN and infinities become gaps. Every other value is narrowed to
            // float.
            const float stored = value == DQX_DUMMY_VALUE || !std::isfinite(value)
                                     ? kGap
                                     : static_cast<float>(value);
            values_[static_cast<size_t>(c * capacity_ + slot)] = stored;
            Fold(blocks_, c, end_, stored);
            Fold(superBlocks_, c, end_, stored);
        }
    }
}

ScopeHistory::Range ScopeHistory::Extremes(int channel, long long first, long long end) const {
    Range range;
    if (channel < 0 || channel >= channels_) return range;
    // The span is clipped to what is held, so scans that were overwritten are never read.
    first = std::max(first, Oldest());
    end = std::min(end, end_);
    const float* values = &values_[static_cast<size_t>(channel * capacity_)];
    // Whole blocks come from the summaries; a block wholly inside a held span
    // has all its scans held, so its summary is complete and still its own.
    long long scan = first;
    while (scan < end) {
        // For [100, 10000) the walk takes 28 single values, 62 blocks up to 4096, one super block
        // to 8192, 28 blocks to 9984 and 16 single values.
        if (scan % kSuperBlock == 0 && scan + kSuperBlock <= end) {
            const size_t slot = static_cast<size_t>(channel * superBlocks_.slots +
                                                    (scan / kSuperBlock) % superBlocks_.slots);
            Widen(range, superBlocks_.min[slot], superBlocks_.max[slot]);
            scan += kSuperBlock;
        } else if (scan % kBlock == 0 && scan + kBlock <= end) {
            const size_t slot =
                static_cast<size_t>(channel * blocks_.slots + (scan / kBlock) % blocks_.slots);
            Widen(range, blocks_.min[slot], blocks_.max[slot]);
            scan += kBlock;
        } else {
            const float value = values[scan % capacity_];
            Widen(range, value, value);
            ++scan;
        }
    }
    return range;
}

}  // namespace dqxcli
