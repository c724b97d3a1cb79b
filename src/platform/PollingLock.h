#ifndef DQX_PLATFORM_POLLINGLOCK_H
#define DQX_PLATFORM_POLLINGLOCK_H

#include <chrono>
#include <thread>

namespace dqx {

// Takes a lock by repeated attempts until the deadline, pausing between them.
// Used instead of the timed lock calls where waits are short: the thread
// checkers follow plain attempts, not every timed lock of the C library.
template <class Lock, class Clock, class Duration>
bool TryLockUntil(Lock& lock, std::chrono::time_point<Clock, Duration> deadline,
                  std::chrono::microseconds pause = std::chrono::microseconds(1000)) {
    while (!lock.try_lock()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

template <class Lock>
bool TryLockFor(Lock& lock, std::chrono::milliseconds limit) {
    return TryLockUntil(lock, std::chrono::steady_clock::now() + limit);
}

}  // namespace dqx

#endif
