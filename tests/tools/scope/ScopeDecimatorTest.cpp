// dqx scope's reduction of a stream to pixel columns: the history's block
// summaries and the column grid must give, for every column, exactly the least
// and greatest value of the scans it covers (so a one-scan spike is never
// lost), over windows that wrap the ring, outrun it, or hold fewer scans than
// columns, with skipped scans as gaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ScopeDecimator.h"
#include "ScopeFeed.h"
#include "ScopeHistory.h"
#include "TevorakM.h"

namespace dqxcli {
namespace {

using Signal = std::function<double(int channel, long long scan)>;

// dqx-sim's raw signal for addresses 0 and 2.
double Ramp(int channel, long long scan) {
    return static_cast<double>((1000LL * channel * 2 + scan) % 65535);
}

// Zero, with one-scan spikes that a naive pick of every n-th scan would drop.
double Spikes(int channel, long long scan) {
    if (scan == 12345) return channel == 0 ? 1000 : -1000;
    if (scan == 70001) return channel == 0 ? -250 : 250;
    return 0;
}

// A ramp with skipped scans: a run long enough to empty whole columns, and
// single ones in between.
double Gappy(int channel, long long scan) {
    if ((scan >= 3000 && scan < 3600) || scan % 97 == 0) return DQX_DUMMY_VALUE;
    return channel == 0 ? static_cast<double>(scan) : -static_cast<double>(scan);
}

struct Case {
    const char* name;
    Signal signal;
    long long capacity;  // scans the history is asked to hold
    long long appended;  // scans appended in all
    long long chunk;     // scans per append
    long long window;    // scans in the window
    int columns;
};

// The extremes of the signal over [first, end), skipping gaps.
ScopeHistory::Range Expected(const Signal& signal, int channel, long long first, long long end) {
    ScopeHistory::Range range;
    for (long long s = first; s < end; ++s) {
        const double v = signal(channel, s);
        if (v == DQX_DUMMY_VALUE) continue;
        range.min = std::min(range.min, static_cast<float>(v));
        range.max = std::max(range.max, static_cast<float>(v));
    }
    return range;
}

ScopeHistory Filled(const Case& c) {
    ScopeHistory history(2, c.capacity);
    std::vector<double> values;
    for (long long done = 0; done < c.appended;) {
        const long long n = std::min(c.chunk, c.appended - done);
        values.resize(static_cast<size_t>(n * 2));
        for (long long s = 0; s < n; ++s)
            for (int ch = 0; ch < 2; ++ch)
                values[static_cast<size_t>(s * 2 + ch)] = c.signal(ch, done + s);
        history.Append(values.data(), n);
        done += n;
    }
    return history;
}

TEST(ScopeDecimator, EveryColumnHoldsTheExtremesOfItsScans) {
    const Case cases[] = {
        {"ramp, 100 scans a column", Ramp, 1000000, 100000, 4000, 100000, 1000},
        {"ramp that wraps at 65535, columns wider than a super block", Ramp, 1000000, 300000, 4000,
         300000, 50},
        {"spikes between zeros", Spikes, 1000000, 100000, 1000, 100000, 1000},
        {"spikes, columns of 3 scans", Spikes, 1000000, 100000, 1000, 3000 * 4, 4000},
        {"ring wrapped, window longer than the ring", Ramp, 8192, 50000, 37, 20000, 700},
        {"ring wrapped, window inside it", Spikes, 8192, 70100, 999, 5000, 333},
        {"fewer scans than columns", Ramp, 4096, 500, 7, 1000, 2000},
        {"window of one scan", Ramp, 4096, 500, 500, 1, 1000},
        {"odd appends", Ramp, 100000, 99999, 61, 77777, 1234},
        {"skipped scans", Gappy, 20000, 12000, 100, 6000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopeHistory history = Filled(c);
        const ScopeDecimator::Frame frame = ScopeDecimator::Decimate(history, c.window, c.columns);

        EXPECT_EQ(frame.end, c.appended);
        EXPECT_EQ(frame.first, std::max(frame.end - c.window, history.Oldest()));
        EXPECT_GE(frame.first, c.appended - history.Capacity());
        ASSERT_FALSE(frame.starts.empty());
        EXPECT_LE(frame.Columns(), static_cast<size_t>(c.columns) + 1);
        EXPECT_EQ(frame.starts.front(), frame.first);
        ASSERT_EQ(frame.min.size(), 2u);
        for (size_t col = 0; col < frame.Columns(); ++col) {
            const long long start = frame.starts[col], end = frame.ColumnEnd(col);
            ASSERT_LT(start, end) << "column " << col;
            // Columns sit on the grid: only the first and the last may be partial.
            if (col > 0) {
                EXPECT_EQ(start % frame.columnScans, 0) << "column " << col;
            }
            if (col + 1 < frame.Columns()) {
                EXPECT_EQ(end % frame.columnScans, 0) << "column " << col;
            }
            for (int ch = 0; ch < 2; ++ch) {
                const ScopeHistory::Range want = Expected(c.signal, ch, start, end);
                const float gotMin = frame.min[static_cast<size_t>(ch)][col];
                const float gotMax = frame.max[static_cast<size_t>(ch)][col];
                if (want.Empty()) {
                    EXPECT_TRUE(std::isnan(gotMin) && std::isnan(gotMax))
                        << "column " << col << " channel " << ch << " has no value";
                } else {
                    EXPECT_EQ(gotMin, want.min) << "column " << col << " channel " << ch;
                    EXPECT_EQ(gotMax, want.max) << "column " << col << " channel " << ch;
                }
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ScopeDecimator, ASpikeShowsInTheColumnThatHoldsItAndNowhereElse) {
    const Case c{"spikes", Spikes, 1000000, 100000, 1000, 100000, 800};
    const ScopeDecimator::Frame frame = ScopeDecimator::Decimate(Filled(c), c.window, c.columns);
    struct Spike {
        long long scan;
        int channel;
        bool high;
        float value;
    };
    for (const Spike& spike : {Spike{12345, 0, true, 1000}, Spike{12345, 1, false, -1000},
                               Spike{70001, 0, false, -250}, Spike{70001, 1, true, 250}}) {
        int shown = 0;
        for (size_t col = 0; col < frame.Columns(); ++col) {
            const auto& values = spike.high ? frame.max[static_cast<size_t>(spike.channel)]
                                            : frame.min[static_cast<size_t>(spike.channel)];
            if (values[col] != spike.value) continue;
            ++shown;
            EXPECT_LE(frame.starts[col], spike.scan);
            EXPECT_GT(frame.ColumnEnd(col), spike.scan);
        }
        EXPECT_EQ(shown, 1) << "spike at scan " << spike.scan << " channel " << spike.channel;
    }
}

TEST(ScopeDecimator, TheGridStaysPutAsTheWindowMoves) {
    // The same column of scans gives the same extremes in every frame, so the
    // trace does not shimmer as it scrolls.
    ScopeHistory history(2, 100000);
    std::vector<double> values;
    std::vector<ScopeDecimator::Frame> frames;
    for (long long done = 0; done < 60000; done += 1234) {
        values.clear();
        for (long long s = done; s < done + 1234; ++s) {
            values.push_back(Spikes(0, s) + static_cast<double>(s % 17));
            values.push_back(0);
        }
        history.Append(values.data(), 1234);
        frames.push_back(ScopeDecimator::Decimate(history, 20000, 500));
    }
    const ScopeDecimator::Frame& last = frames.back();
    for (const ScopeDecimator::Frame& frame : frames) {
        for (size_t col = 1; col + 1 < frame.Columns(); ++col) {
            const auto at = std::find(last.starts.begin(), last.starts.end(), frame.starts[col]);
            if (at == last.starts.end() || at + 1 == last.starts.end() || at == last.starts.begin())
                continue;
            const size_t other = static_cast<size_t>(at - last.starts.begin());
            EXPECT_EQ(frame.ColumnEnd(col), last.ColumnEnd(other));
            EXPECT_EQ(frame.max[0][col], last.max[0][other]);
            EXPECT_EQ(frame.min[0][col], last.min[0][other]);
        }
    }
}

TEST(ScopeFeed, KeepsAMinuteWithinItsMemoryAndCountsSkippedScans) {
    struct Rates {
        double rate;
        long long maxValues;
        double history;  // seconds it can show
    } const rates[] = {
        {1000, ScopeFeed::kMaxValues, 60},
        {100000, ScopeFeed::kMaxValues, 60},
        // Memory for less than a minute: the history is what fits, in whole
        // super blocks.
        {100000, 2 * 1000000, 1003520.0 / 100000 /* 1000000 scans, up to whole 4096s */},
    };
    for (const Rates& r : rates) {
        ScopeFeed feed(ScopeFeed::Setup{"device", {"A", "B"}, r.rate, r.rate, true}, r.maxValues);
        EXPECT_NEAR(feed.HistorySeconds(), r.history, 0.05) << r.rate;
        EXPECT_LE(feed.HistorySeconds(), ScopeFeed::kHistorySeconds);
    }

    ScopeFeed feed(ScopeFeed::Setup{"device", {"A", "B"}, 1000, 1000, true});
    const double d = DQX_DUMMY_VALUE;
    // A skipped scan has the dummy in every channel; one dummy alone is a
    // reading of 0xFFFF, not a skipped scan.
    const double scans[] = {1, 2, d, d, 5, d, d, 8, d, d};
    feed.Append(scans, 5, 3, 40);
    ScopeFeed::Status status = feed.CurrentStatus();
    EXPECT_EQ(status.scans, 5);
    EXPECT_EQ(status.skipped, 2);
    EXPECT_EQ(status.deviceBacklog, 3);
    EXPECT_EQ(status.libraryBacklog, 40);
    EXPECT_EQ(status.state, ScopeFeed::State::kStreaming);

    // A window longer than what is held shows what is held.
    const ScopeDecimator::Frame frame = feed.Frame(60, 100);
    EXPECT_EQ(frame.windowScans, 60000);
    EXPECT_EQ(frame.first, 0);
    EXPECT_EQ(frame.end, 5);
    ASSERT_EQ(frame.Columns(), 1u);
    EXPECT_EQ(frame.min[0][0], 1);
    EXPECT_EQ(frame.max[0][0], 5);
    EXPECT_EQ(frame.min[1][0], 2);
    EXPECT_EQ(frame.max[1][0], 8);

    feed.End(2941, "NAME", "NAME (2941): text");
    feed.Stop("stopped from the page");
    status = feed.CurrentStatus();
    EXPECT_EQ(status.state, ScopeFeed::State::kEnded) << "an ended stream keeps its reason";
    EXPECT_EQ(status.endCode, 2941);
}

}  // namespace
}  // namespace dqxcli
