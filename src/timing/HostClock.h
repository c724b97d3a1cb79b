#ifndef DQX_TIMING_HOSTCLOCK_H
#define DQX_TIMING_HOSTCLOCK_H

#include <time.h>

#include <cstdint>

namespace dqx {

// Nanoseconds of a clock: CLOCK_MONOTONIC (never jumps) or CLOCK_REALTIME.
inline int64_t ClockNanoseconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Microseconds of the monotonic clock since an unspecified start.
inline int64_t HostTickMicroseconds() {
    return ClockNanoseconds(CLOCK_MONOTONIC) / 1000;
}

}  // namespace dqx

#endif
