// What the stream hands the scope's server, between the thread that reads the
// stream and the server's thread: the last minute of scans (ScopeHistory),
// the counters of the status line, and how the stream ended. Every member is
// safe to call from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ScopeDecimator.h"
#include "ScopeHistory.h"

namespace dqxcli {

class ScopeFeed {
public:
    // What does not change while the stream runs.
    struct Setup {
        std::string device;  // "K5 serial 470010000 over TCP at 127.0.0.1:5020"
        std::vector<std::string> channels;
        double requestedRate = 0;
        double rate = 0;  // scans per second, as the device resolved it
        bool raw = false;
    };
    enum class State { kStreaming, kEnded, kStopped };
    struct Status {
        long long scans = 0;
        int deviceBacklog = 0;
        int libraryBacklog = 0;
        long long skipped = 0;
        State state = State::kStreaming;
        int endCode = 0;         // kEnded: the code the stream ended with
        std::string endName;     // kEnded: its name
        std::string endText;     // kEnded: name, code and description
        std::string stopReason;  // kStopped: "stopped from the page", "interrupted"
    };

    // History beyond this many values (all channels) is not kept: at high
    // rates the scope then holds less than a minute (HistorySeconds()).
    static constexpr long long kMaxValues = 32LL * 1024 * 1024;
    static constexpr double kHistorySeconds = 60;

    explicit ScopeFeed(Setup setup, long long maxValues = kMaxValues);

    const Setup& GetSetup() const { return setup_; }
    // The longest window the scope can show, in seconds.
    double HistorySeconds() const { return historySeconds_; }

    // From the reading thread: scans scans of interleaved values, and the
    // backlogs the read reported.
    void Append(const double* values, int scans, int deviceBacklog, int libraryBacklog);
    // The stream ended by itself with code.
    void End(int code, const std::string& name, const std::string& text);
    // The user stopped it.
    void Stop(const std::string& reason);

    Status CurrentStatus() const;
    long long Scans() const;
    // The last seconds of the stream in at most columns (+1) columns.
    ScopeDecimator::Frame Frame(double seconds, int columns) const;

private:
    const Setup setup_;
    double historySeconds_ = 0;
    mutable std::mutex mutex_;
    ScopeHistory history_;
    Status status_;
};

}  // namespace dqxcli
