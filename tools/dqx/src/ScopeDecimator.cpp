/*
 * Builds one frame of the scope by cutting the window into grid-aligned columns and asking
 * ScopeHistory::Extremes for each column's least and greatest value per channel.
 */
#include "ScopeDecimator.h"

#include <algorithm>
#include <limits>

namespace dqxcli {

ScopeDecimator::Frame ScopeDecimator::Decimate(const ScopeHistory& history, long long windowScans,
                                               int columns) {
    Frame frame;
    windowScans = std::max(1LL, windowScans);
    columns = std::max(1, columns);
    frame.windowScans = windowScans;
    frame.end = history.End();
    // The window is clipped to the oldest held scan, so early frames cover fewer scans than asked
    // for.
    frame.first = std::max(history.Oldest(), frame.end - windowScans);
    // Rounds up: a 1000-scan window in 300 columns gives 4 scans per column.
    frame.columnScans = (windowScans + columns - 1) / columns;
    const int channels = history.Channels();
    frame.min.resize(static_cast<size_t>(channels));
    frame.max.resize(static_cast<size_t>(channels));
    const long long width = frame.columnScans;
    for (long long start = frame.first; start < frame.end;) {
        // Runs to the next grid boundary: with width 4 and start 1001, next is 1004, so the first
        // column [1001, 1004) is partial.
        const long long next = std::min(frame.end, (start / width + 1) * width);
        frame.starts.push_back(start);
        for (int c = 0; c < channels; ++c) {
            const ScopeHistory::Range range = history.Extremes(c, start, next);
            const float none = std::numeric_limits<float>::quiet_NaN();
            // NaN marks a column in which every scan of the channel was a gap.
            frame.min[static_cast<size_t>(c)].push_back(range.Empty() ? none : range.min);
            frame.max[static_cast<size_t>(c)].push_back(range.Empty() ? none : range.max);
        }
        start = next;
    }
    return frame;
}

}  // namespace dqxcli
