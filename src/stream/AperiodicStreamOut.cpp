/*
 * Feeds the device buffer from the writer thread: each iteration writes whole half-buffers, then a
 * remainder, and every packet write waits for room first.
 */
#include "stream/AperiodicStreamOut.h"

#include <algorithm>

#include "api/TevorakM.h"

namespace dqx {

// Examples at 1000 scans/s: 100 needed and 40 free gives 60 ms, capped to 50. 10 needed and 8 free
// gives 2 ms, times backoff 4 gives 8 ms. A zero rate waits the maximum.
double AperiodicStreamOut::PaceMs(int needed, double freeValues, double scanRate, int backoff) {
    const double missing = std::max(0.0, needed - freeValues);
    const double ms = scanRate > 0 ? missing * 1000.0 / scanRate : kMaxPaceMs;
    return std::min(kMaxPaceMs, std::max(kMinPaceMs, ms) * std::max(1, backoff));
}

void AperiodicStreamOut::WriterIteration() {
    pending_ = WaitForValues();
    // Integer division: 1000 pending with a half buffer of 400 gives two half-buffer batches.
    const int halves = pending_ / halfBuffer_;
    if (halves > 0) {
        const PacketPlan half = PlanHalfBuffer(valuesPerPacket_, halfBuffer_);
        for (int i = 0; i < halves; ++i) {
            WriteBatch(half);
            writtenInHalf_ = 0;
        }
    }
    if (pending_ > 0) {
        WriteBatch(PlanRemainder(valuesPerPacket_, pending_));
        writtenInHalf_ = 0;
    }
}

void AperiodicStreamOut::WriteBatch(const PacketPlan& plan) {
    for (int i = 0; i < plan.fullPackets; ++i) {
        WaitForRoom(valuesPerPacket_);
        WriteFullPacket();
    }
    const int perStatus = StatusPacketRoom(valuesPerPacket_);
    for (int i = 0; i < plan.statusPackets; ++i) {
        WaitForRoom(perStatus);
        WriteWithStatus();
        statusKnown_ = true;
    }
    WaitForRoom(plan.setLoopValues);
    WriteSetLoop(plan.setLoopValues);
    statusKnown_ = true;
}

void AperiodicStreamOut::WaitForRoom(int count) {
    if (count < 1) return;
    // The device's own word on its free space, before the first values.
    if (!statusKnown_) {
        ReadBufferStatus();
        statusKnown_ = true;
    }
    int backoff = 1;
    while (KnownFreeValues() < count) {
        const double before = KnownFreeValues();
        if (!SleepUnlessStopped(PaceMs(count, before, scanRate_, backoff))) RaiseIfStopped();
        ReadBufferStatus();
        // Backoff resets when free space grew and otherwise doubles up to kMaxBackoff, so a
        // stalled stream is polled less and less often.
        backoff = KnownFreeValues() > before ? 1 : std::min(kMaxBackoff, backoff * 2);
    }
}

}  // namespace dqx
