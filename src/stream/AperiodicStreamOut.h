#ifndef DQX_STREAM_APERIODICSTREAMOUT_H
#define DQX_STREAM_APERIODICSTREAMOUT_H

#include "stream/StreamOut.h"

namespace dqx {

// A stream-out channel fed while it plays: the writer keeps the device
// buffer filled from the library queue, half a buffer at a time, and never
// writes more values than the device last reported free. While the device
// has no room it waits for as long as the stream needs to play the
// difference, then asks again.
class AperiodicStreamOut : public StreamOut {
public:
    static constexpr double kMinPaceMs = 0.2;
    static constexpr double kMaxPaceMs = 50;
    static constexpr int kMaxBackoff = 64;

    // How long to wait for needed free values when free are known: the time
    // the stream takes to play the difference, times backoff (which grows
    // while the device reports no progress, a stream that is not running),
    // within kMinPaceMs and kMaxPaceMs.
    static double PaceMs(int needed, double freeValues, double scanRate, int backoff);

protected:
    void WriterIteration() override;

private:
    void WriteBatch(const PacketPlan& plan);
    // Waits until the device has room for count more values.
    void WaitForRoom(int count);

    bool statusKnown_ = false;
};

}  // namespace dqx

#endif
