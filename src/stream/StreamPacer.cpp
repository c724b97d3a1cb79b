/*
 * Implements the pacing rule: WaitMs weighs the time since the reference point and the last
 * backlog against one iteration, returns whole milliseconds to wait and moves the reference past
 * that wait. Pace then sleeps off the wait while watching the stop flag.
 */
#include "stream/StreamPacer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace dqx {

// The clamp to at least 1 keeps the share division in WaitMs from dividing by zero.
StreamPacer::StreamPacer(std::string name, int msPerIteration, int samplesPerIteration,
                         int channels, double sleepFactor)
    : name_(std::move(name)),
      msPerIteration_(msPerIteration),
      samplesPerIteration_(std::max(1, samplesPerIteration)),
      channels_(channels),
      sleepFactor_(std::isfinite(sleepFactor) && sleepFactor > 0 ? sleepFactor : 1.0),
      reference_(Clock::now()) {}

void StreamPacer::Start(Clock::time_point at) {
    reference_ = at;
}

int StreamPacer::WaitMs(Clock::time_point now) {
    const auto elapsedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(now - reference_).count();
    const long long elapsedMs = elapsedUs / 1000;
    const double u = msPerIteration_;
    // For example, with 10 ms and 100 samples per iteration, 2 channels, a backlog of 48 and 4 ms
    // elapsed: missing is 50, share is 0.5, remaining is 0.6, so the wait is 5 ms.
    if (backlog_ >= samplesPerIteration_ || u <= static_cast<double>(elapsedMs)) {
        reference_ = now;
        return 0;
    }
    // How much of an iteration's samples the device has yet to make ...
    const int missing = samplesPerIteration_ - backlog_ - channels_;
    const double share = missing >= 1 ? static_cast<double>(missing) / samplesPerIteration_ : 0;
    // ... and how much of an iteration's time is still to come.
    const double remaining = elapsedUs < 1000 ? 1.0 : (u - static_cast<double>(elapsedMs)) / u;
    const int wait = static_cast<int>(u * std::min(share, remaining) * sleepFactor_);
    reference_ = wait >= 1 ? now + std::chrono::milliseconds(wait) : now;
    // A 1 ms wait still moves the reference, but it returns 0, so no sleep happens.
    return wait >= 2 ? wait : 0;
}

void StreamPacer::Pace(const std::atomic<bool>& stop) {
    const int wait = WaitMs(Clock::now());
    if (wait == 0) return;
    const auto until = Clock::now() + std::chrono::milliseconds(wait);
    while (!stop.load() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace dqx
