// What the loopback benchmarks share: pinning a thread to a core, and
// percentiles of timings.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace bench {

// Pins the calling thread (and what it starts or spawns afterwards) to core;
// nothing on a single-core machine.
inline void PinTo(int core) {
    if (std::thread::hardware_concurrency() < 2) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    ::sched_setaffinity(0, sizeof(set), &set);
}

inline double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(samples.size()));
    return samples[std::min(index, samples.size() - 1)];
}

}  // namespace bench
