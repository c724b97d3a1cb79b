/*
 * Paces polling loops: each caller-chosen id maps to a shared Interval record holding a period, a
 * clock choice and the last deadline on each clock. Start builds a fresh record from the current
 * monotonic and realtime readings. WaitForNext copies the record's shared_ptr out under the map
 * lock, then works only under the record's own mutex: it advances the deadline by whole periods
 * and blocks on the record's condition variable until the deadline passes or the record is
 * cancelled. Clean and CleanAll first take records out of the map and then cancel them, so a
 * waiter still holding its pointer wakes and raises. mutex_ is never held during a wait.
 */
#include "timing/IntervalTimers.h"

#include <chrono>

#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"
#include "log/Logger.h"
#include "timing/HostClock.h"

namespace dqx {

namespace {
// The deadline (nanoseconds of the clock) as a time point of the matching
// standard clock, for a condition-variable wait.
template <class Clock>
typename Clock::time_point TimePoint(int64_t nanoseconds) {
    // Treats the nanoseconds as counted from the standard clock's epoch; duration_cast truncates
    // toward zero when that clock's tick is coarser than a nanosecond.
    return typename Clock::time_point(std::chrono::duration_cast<typename Clock::duration>(
        std::chrono::nanoseconds(nanoseconds)));
}

// Loops because wait_until may return spuriously or before the kernel clock reaches the deadline;
// it stops on cancellation or once ClockNanoseconds shows the deadline passed.
template <class Clock>
void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& woken,
               const bool& cleaned, int64_t deadlineNs, clockid_t clock) {
    // The standard clocks are the kernel's: steady_clock reads CLOCK_MONOTONIC
    // and system_clock CLOCK_REALTIME.
    while (!cleaned && ClockNanoseconds(clock) < deadlineNs)
        woken.wait_until(lock, TimePoint<Clock>(deadlineNs));
}
}  // namespace

std::shared_ptr<IntervalTimers> IntervalTimers::GetInstance() {
    // The teardown callback looks the instance up in the registry again rather than capturing a
    // pointer, and does nothing when the slot is empty.
    return GetOrCreate<IntervalTimers>(
        Slot::IntervalTimers, [] { return std::make_shared<IntervalTimers>(); },
        [](const std::shared_ptr<IntervalTimers>&) {},
        [] {
            // Waiters must not outlive the library: wake them all.
            if (auto timers = std::static_pointer_cast<IntervalTimers>(
                    SingletonRegistry::Instance().Get(Slot::IntervalTimers)))
                timers->CleanAll();
        });
}

void IntervalTimers::Start(int id, int periodUs, int clockType) {
    // Zero is accepted and makes WaitForNext return 0 at once.
    if (periodUs < 0) throw static_cast<int>(DQXE_INVALID_VALUE);
    auto interval = std::make_shared<Interval>();
    // Widened before multiplying: 3,000,000 µs times 1000 would overflow int.
    interval->periodNs = static_cast<int64_t>(periodUs) * 1000;
    interval->clockType = clockType;
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged once per instance; the flag is tested and set under mutex_.
    if (!clockReported_) {
        clockReported_ = true;
        Logger::GetInstance()->LogFormatted(DQX_INFO, "High resolution clock is steady: %d",
                                            std::chrono::high_resolution_clock::is_steady ? 1 : 0);
    }
    // Both clocks' start times are kept; WaitForNext steps only the one that clockType selects.
    interval->lastSteadyNs = ClockNanoseconds(CLOCK_MONOTONIC);
    interval->lastSystemNs = ClockNanoseconds(CLOCK_REALTIME);
    // A restart replaces the schedule; a wait already under way on the old one
    // runs to its deadline.
    intervals_[id] = std::move(interval);
}

int IntervalTimers::WaitForNext(int id) {
    std::shared_ptr<Interval> interval;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = intervals_.find(id);
        if (it == intervals_.end()) throw static_cast<int>(DQXE_INTERVAL_HANDLE_NOT_FOUND);
        // Holding a copy keeps the record alive if Clean erases it from the map during the wait.
        interval = it->second;
    }
    std::unique_lock<std::mutex> lock(interval->mutex);
    // Clean may have run between the lookup and taking the record's lock.
    if (interval->cleaned) throw static_cast<int>(DQXE_INTERVAL_HANDLE_NOT_FOUND);
    // A zero period leaves the schedule untouched and never blocks.
    if (interval->periodNs == 0) return 0;
    clockid_t clock;
    int64_t* last;
    switch (interval->clockType) {
        case kSteadyClock:
            clock = CLOCK_MONOTONIC;
            last = &interval->lastSteadyNs;
            break;
        case kSystemClock:
            clock = CLOCK_REALTIME;
            last = &interval->lastSystemNs;
            break;
        default:
            // Start stores any clockType, so an unknown value is caught only here.
            throw static_cast<int>(DQXE_INVALID_VALUE);
    }
    // Deadlines stay whole periods from the start however late the caller is:
    // the missed ones are counted, not waited for.
    const int64_t now = ClockNanoseconds(clock);
    int64_t next = *last + interval->periodNs;
    int64_t missed = 0;
    if (next < now) {
        // Ceiling division puts next at the first deadline not before now. Example: last 0, period
        // 10, now 35: next 10, missed (25+9)/10 = 3, next 40; with now 30, missed 2 and next 30,
        // so the wait ends at once.
        missed = (now - next + interval->periodNs - 1) / interval->periodNs;
        next += missed * interval->periodNs;
    }
    *last = next;
    if (clock == CLOCK_MONOTONIC)
        WaitUntil<std::chrono::steady_clock>(lock, interval->woken, interval->cleaned, next, clock);
    else
        WaitUntil<std::chrono::system_clock>(lock, interval->woken, interval->cleaned, next, clock);
    // A record cancelled during the wait raises rather than reporting a deadline.
    if (interval->cleaned) throw static_cast<int>(DQXE_INTERVAL_HANDLE_NOT_FOUND);
    // Clamped so a huge backlog still fits the int result.
    return missed > INT32_MAX ? INT32_MAX : static_cast<int>(missed);
}

// The flag is set under the record's mutex, so a waiter between its check and its wait cannot miss
// the notify that follows.
void IntervalTimers::Cancel(Interval& interval) {
    {
        std::lock_guard<std::mutex> lock(interval.mutex);
        interval.cleaned = true;
    }
    interval.woken.notify_all();
}

void IntervalTimers::Clean(int id) {
    std::shared_ptr<Interval> interval;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = intervals_.find(id);
        if (it == intervals_.end()) throw static_cast<int>(DQXE_INTERVAL_HANDLE_NOT_FOUND);
        // Erased first, so later WaitForNext calls raise while current waiters are woken by
        // Cancel.
        interval = std::move(it->second);
        intervals_.erase(it);
    }
    Cancel(*interval);
}

void IntervalTimers::CleanAll() {
    std::map<int, std::shared_ptr<Interval>> intervals;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Empties the map under the lock; the cancellations then run without mutex_ held.
        intervals.swap(intervals_);
    }
    for (auto& entry : intervals) Cancel(*entry.second);
}

}  // namespace dqx
