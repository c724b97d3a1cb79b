// How late DQX_WaitForNextInterval wakes: a 1 ms interval waited on for a
// few seconds, each wake-up compared with its deadline (start + n periods),
// on the steady and on the system clock, then the same schedule slept for
// directly with clock_nanosleep (the floor this machine allows). Prints the
// median and the 99th percentile of the lateness, and the periods missed.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/TevorakM.h"

namespace {

int64_t NowNs(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double Percentile(std::vector<int64_t> v, double p) {
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))]);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int periodUs = 1000;
    std::printf("%-8s %10s %14s %14s %8s\n", "clock", "wake-ups", "median late", "p99 late",
                "missed");
    for (int clockType : {DQX_INTERVAL_CLOCK_TYPE_STEADY, DQX_INTERVAL_CLOCK_TYPE_SYSTEM}) {
        const clockid_t clock =
            clockType == DQX_INTERVAL_CLOCK_TYPE_STEADY ? CLOCK_MONOTONIC : CLOCK_REALTIME;
        DQX_WriteLibraryConfigS(DQX_INTERVAL_CLOCK_TYPE, clockType);
        const int64_t start = NowNs(clock);
        if (DQX_StartInterval(1, periodUs) != DQXE_SUCCESS) return 1;
        std::vector<int64_t> late;
        int64_t periods = 0, missedTotal = 0;
        const int wakeUps = seconds * 1000000 / periodUs;
        for (int i = 0; i < wakeUps; ++i) {
            int missed = 0;
            if (DQX_WaitForNextInterval(1, &missed) != DQXE_SUCCESS) return 1;
            const int64_t now = NowNs(clock);
            periods += missed + 1;
            missedTotal += missed;
            // The start is read just before the library's own: deadlines here
            // are at most that much early, which only adds to the lateness.
            late.push_back(now - (start + periods * periodUs * 1000));
        }
        DQX_CleanInterval(1);
        std::printf("%-8s %10d %11.1f us %11.1f us %8lld\n",
                    clockType == DQX_INTERVAL_CLOCK_TYPE_STEADY ? "steady" : "system", wakeUps,
                    Percentile(late, 0.5) / 1000, Percentile(late, 0.99) / 1000,
                    static_cast<long long>(missedTotal));
    }
    // The floor: the same schedule slept for directly with clock_nanosleep.
    for (clockid_t clock : {CLOCK_MONOTONIC, CLOCK_REALTIME}) {
        const int64_t start = NowNs(clock);
        std::vector<int64_t> late;
        const int wakeUps = seconds * 1000000 / periodUs;
        for (int i = 1; i <= wakeUps; ++i) {
            const int64_t deadline = start + static_cast<int64_t>(i) * periodUs * 1000;
            timespec until{static_cast<time_t>(deadline / 1000000000),
                           static_cast<long>(deadline % 1000000000)};
            while (clock_nanosleep(clock, TIMER_ABSTIME, &until, nullptr) != 0) {
            }
            late.push_back(NowNs(clock) - deadline);
        }
        std::printf("%-8s %10d %11.1f us %11.1f us %8s\n",
                    clock == CLOCK_MONOTONIC ? "raw mono" : "raw real", wakeUps,
                    Percentile(late, 0.5) / 1000, Percentile(late, 0.99) / 1000, "-");
    }
    return 0;
}
