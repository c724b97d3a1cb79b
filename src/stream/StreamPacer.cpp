#include "stream/StreamPacer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace dqx {

StreamPacer::StreamPacer(std::string name, int /*packetsPerIteration*/, double msPerIteration,
                         int samplesPerIteration, int numChannels, double sleepFactor)
    : name_(std::move(name)),
      msPerIteration_(msPerIteration),
      samplesPerIteration_(samplesPerIteration),
      numChannels_(numChannels),
      sleepFactor_(sleepFactor),
      last_(Clock::now()) {}

void StreamPacer::Start() {
    last_ = Clock::now();
}

int StreamPacer::SleepMs(Clock::time_point now) const {
    const double u = msPerIteration_;
    const double m = samplesPerIteration_;
    const int backlog = backlog_.load();
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - last_);
    const double w = static_cast<double>(elapsed.count() / 1000);
    if (backlog >= m || u <= w) return 0;
    const double b = m - backlog - numChannels_;
    const double c = b >= 1 ? b / m : 0;
    const double e = elapsed.count() < 1000 ? 1 : (u - w) / u;
    const double g = std::trunc(u * std::min(c, e) * sleepFactor_);
    if (!(g > 0)) return 0;
    // Never longer than the time of one iteration.
    return static_cast<int>(std::min(g, std::ceil(u)));
}

void StreamPacer::Pace(const std::atomic<bool>& stop) {
    const Clock::time_point now = Clock::now();
    const int g = SleepMs(now);
    if (g >= 2) {
        // The reads that follow block until a whole packet is there, so the
        // pause only has to keep the thread from spinning; G microseconds, in
        // slices, so that a stop request is seen quickly.
        const Clock::time_point until = now + std::chrono::microseconds(g);
        while (!stop.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::min<Clock::duration>(
                std::chrono::microseconds(200), until - Clock::now()));
    }
    last_ = g >= 1 ? now + std::chrono::milliseconds(g) : now;
}

}  // namespace dqx
