// Reduces the last stretch of a ScopeHistory to what a screen can show: the
// window is cut into columns of a whole number of scans, and each column keeps
// its least and greatest value per channel, so a one-scan spike is drawn
// however many scans share its pixel. Columns sit on a fixed grid of scan
// numbers (column k holds scans k * width to (k + 1) * width - 1), so a
// column's extremes do not change from frame to frame as the window moves:
// the trace scrolls without flicker. The first and last columns of a window
// may be partial.
#pragma once

#include <cstddef>
#include <vector>

#include "ScopeHistory.h"

namespace dqxcli {

class ScopeDecimator {
public:
    struct Frame {
        long long windowScans = 0;            // the window asked for, in scans
        long long first = 0;                  // the first scan shown
        long long end = 0;                    // one past the last scan shown
        long long columnScans = 0;            // scans per whole column
        std::vector<long long> starts;        // each column's first scan
        std::vector<std::vector<float>> min;  // [channel][column]; NaN: no value
        std::vector<std::vector<float>> max;
        size_t Columns() const { return starts.size(); }
        // One past the last scan of column c.
        long long ColumnEnd(size_t c) const { return c + 1 < starts.size() ? starts[c + 1] : end; }
    };

    // The last windowScans scans of history (fewer while fewer are held) in
    // at most columns + 1 columns (the grid may cut a partial column at each
    // end).
    static Frame Decimate(const ScopeHistory& history, long long windowScans, int columns);
};

}  // namespace dqxcli
