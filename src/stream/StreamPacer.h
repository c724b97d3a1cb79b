#ifndef DQX_STREAM_STREAMPACER_H
#define DQX_STREAM_STREAMPACER_H

#include <atomic>
#include <chrono>
#include <string>

namespace dqx {

// Paces a stream thread against the packet rate: before each read the thread
// calls Pace, which works out how much of the time to the next packet is
// left (none when a backlog says data is already waiting) and pauses briefly
// when there is some, so that the thread does not spin.
class StreamPacer {
public:
    using Clock = std::chrono::steady_clock;

    StreamPacer(std::string name, int packetsPerIteration, double msPerIteration,
                int samplesPerIteration, int numChannels, double sleepFactor);

    void Start();
    // Samples known to be waiting (device backlog in scans x channels).
    void SetBacklog(int samples) { backlog_.store(samples); }
    // Sleeps as long as the rules allow, in slices, and returns early once
    // stop becomes true.
    void Pace(const std::atomic<bool>& stop);
    // The milliseconds Pace would sleep now, without sleeping (for tests).
    int SleepMs(Clock::time_point now) const;

    double MsPerIteration() const { return msPerIteration_; }

private:
    std::string name_;
    double msPerIteration_;
    int samplesPerIteration_;
    int numChannels_;
    double sleepFactor_;
    std::atomic<int> backlog_{0};
    Clock::time_point last_;
};

}  // namespace dqx

#endif
