#ifndef DQX_TIMING_INTERVALTIMERS_H
#define DQX_TIMING_INTERVALTIMERS_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace dqx {

// Interval timers for loops that poll at a steady pace: each interval, under
// an id the caller chooses, has a period and a schedule of deadlines that are
// whole periods apart from its start; a wait blocks until the next deadline
// and tells how many deadlines had already passed.
class IntervalTimers {
public:
    static constexpr int kSteadyClock = 1;
    static constexpr int kSystemClock = 2;

    static std::shared_ptr<IntervalTimers> GetInstance();

    // Starts (or restarts) an interval from now on the given clock. Raises
    // DQXE_INVALID_VALUE for a negative period.
    void Start(int id, int periodUs, int clockType);
    // Waits for the interval's next deadline; returns the deadlines missed.
    // Raises DQXE_INTERVAL_HANDLE_NOT_FOUND for an interval not started, or
    // cleaned before or during the wait; DQXE_INVALID_VALUE for an unknown
    // clock type.
    int WaitForNext(int id);
    // Raises DQXE_INTERVAL_HANDLE_NOT_FOUND.
    void Clean(int id);
    // Ends every interval, waking their waiters (teardown).
    void CleanAll();

private:
    struct Interval {
        int64_t periodNs = 0;
        int clockType = kSteadyClock;
        int64_t lastSteadyNs = 0;
        int64_t lastSystemNs = 0;
        bool cleaned = false;
        std::mutex mutex;
        std::condition_variable woken;
    };
    static void Cancel(Interval& interval);

    std::mutex mutex_;
    std::map<int, std::shared_ptr<Interval>> intervals_;
    bool clockReported_ = false;
};

}  // namespace dqx

#endif
