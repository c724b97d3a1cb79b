#ifndef DQX_STREAM_STREAMPACER_H
#define DQX_STREAM_STREAMPACER_H

#include <atomic>
#include <chrono>
#include <string>

namespace dqx {

// Keeps a stream thread from asking for samples faster than the device makes
// them. Before each request the thread calls Pace: while the device reports a
// backlog of at least one iteration's samples there is no wait; otherwise the
// thread sleeps for the part of an iteration's time that has not yet passed,
// scaled by how little is waiting and by the sleep factor.
class StreamPacer {
public:
    using Clock = std::chrono::steady_clock;

    StreamPacer(std::string name, int msPerIteration, int samplesPerIteration, int channels,
                double sleepFactor);

    void Start(Clock::time_point at = Clock::now());
    // The device's backlog after the latest request, in samples.
    void SetBacklog(int samples) { backlog_ = samples; }
    // The milliseconds to wait now (the rule alone, for tests and Pace).
    int WaitMs(Clock::time_point now);
    // Waits as WaitMs says, in 200 µs slices, returning early once stop is set.
    void Pace(const std::atomic<bool>& stop);

    const std::string& Name() const { return name_; }

private:
    const std::string name_;
    const int msPerIteration_;
    const int samplesPerIteration_;
    const int channels_;
    const double sleepFactor_;
    Clock::time_point reference_;
    int backlog_ = 0;
};

}  // namespace dqx

#endif
