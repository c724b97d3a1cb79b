/*
 * Keeps converted stream values in a lock-free single-producer, single-consumer ring and hands
 * them out in whole scans. The receiver thread calls AddScans, which through StoreBatch expands
 * each device dummy scan into skippedScans + 1 dummy scans, and carries one that is split across
 * batches in the dummyPending_ fields. A reader's Read runs WaitForScans, Take and Finish in that
 * order, and ReadNoWait and ReadAvailable reuse Take and Finish. added_ and taken_ give the fill
 * level, and status_ carries the device status and the stop code between the threads.
 */
#include "stream/StreamBucket.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "log/Logger.h"

namespace dqx {

namespace {
// One sleep lasts at most 100 ms, so a waiting read rechecks the stop and the deadline at least
// that often.
constexpr int kMaxWaitUs = 100000;

[[noreturn]] void Raise(int code) {
    throw code;
}

// Truncation toward zero accepts any value in (-10000, -9999] or [65535, 65536).
bool IsDummy(double value) {
    // A raw 0xFFFF that was passed through unconverted counts as well.
    const double truncated = std::trunc(value);
    return truncated == StreamBucket::kDummyValue || truncated == 65535.0;
}

// Stricter than IsDummy: only this finds where a device dummy scan begins, and IsDummy then checks
// that scan's other values.
bool NearDummy(double value) {
    return std::fabs(value - StreamBucket::kDummyValue) < 0.01;
}

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Example: 2 seconds, 1000 scans/s, 4 channels and 100 samples per packet give trunc(2 * 1001 * 4
// + 200) + 1 = 8209 places. A valuesPerRead of 5000 raises that to MinimumCapacity = 10201. The
// negated comparison also rejects a NaN.
int64_t CapacityFor(unsigned bufferSeconds, double scanRate, int samplesPerPacket, int channels,
                    int64_t valuesPerRead) {
    double places = std::trunc(static_cast<double>(bufferSeconds) * (scanRate + 1) * channels +
                               2.0 * samplesPerPacket) +
                    1;
    places = std::max(places, static_cast<double>(StreamBucket::MinimumCapacity(
                                  std::max<int64_t>(0, valuesPerRead), samplesPerPacket)));
    if (!(places >= 2) || places > static_cast<double>(StreamBucket::kMaxCapacity))
        throw std::bad_alloc();
    return static_cast<int64_t>(places);
}
}  // namespace

// Members initialise in declaration order, so channels_ (at least 1, which keeps every division by
// it defined) is set before capacity_, and capacity_ before ring_. The ring gets capacity_ - 1
// places, the limit that FreeCapacity counts against.
StreamBucket::StreamBucket(unsigned bufferSeconds, double scanRate, int samplesPerPacket,
                           const StreamChannelList& channels, bool expandAutoResponseData,
                           int64_t valuesPerRead)
    : channels_(std::max(1, channels.numChannels)),
      scanRate_(scanRate),
      expandAutoResponseData_(expandAutoResponseData),
      capacity_(CapacityFor(bufferSeconds, scanRate, samplesPerPacket, channels_, valuesPerRead)),
      ring_(static_cast<size_t>(capacity_ - 1)) {
    const int minimal =
        LibraryConfigurations::GetInstance()->GetInt("DQX_STREAM_MINIMAL_US_PER_READ");
    // A setting that is not positive falls back to 400 µs.
    minimalUsPerRead_ = minimal > 0 ? minimal : 400;
    std::ostringstream text;
    text << "Buffer initialized. bufferSecondsDQX: " << bufferSeconds << ", scanRate: " << scanRate
         << ", samplesPerPacket: " << samplesPerPacket << ", num channels: " << channels_
         << ", expandAutoResponseData: " << expandAutoResponseData_
         << ", capacity: " << FreeCapacity() << ", streamMinimalUsPerRead: " << minimalUsPerRead_;
    Logger::GetInstance()->Log(DQX_TRACE, text.str());
}

// All or nothing: a count that does not fit stores none of its values and leaves
// DQXE_STREAM_BUFFER_FULL in status_. added_ rises only after the push, so a reader never counts
// values that are not yet in the ring.
void StreamBucket::Store(const double* values, int64_t count) {
    if (count <= 0) return;
    if (FreeCapacity() < count) {
        status_.store(DQXE_STREAM_BUFFER_FULL);
        Raise(DQXE_STREAM_BUFFER_FULL);
    }
    ring_.push(values, static_cast<size_t>(count));
    added_.fetch_add(count);
}

// Checks room for every dummy value first, then pushes them from a 256-value block. For example, 3
// scans of 100 channels push 256 values, then 44.
void StreamBucket::InsertDummyScans(int64_t scans) {
    const int64_t values = scans * channels_;
    if (FreeCapacity() < values) {
        status_.store(DQXE_STREAM_BUFFER_FULL);
        Raise(DQXE_STREAM_BUFFER_FULL);
    }
    double block[256];
    std::fill(std::begin(block), std::end(block), kDummyValue);
    for (int64_t left = values; left > 0;) {
        const int64_t n = std::min<int64_t>(left, 256);
        ring_.push(block, static_cast<size_t>(n));
        added_.fetch_add(n);
        left -= n;
    }
}

void StreamBucket::AddScans(int numSamples, const double* values, int deviceBacklog,
                            int skippedScans, int status) {
    // The device backlog is recorded even for a batch that is dropped after a stop.
    deviceBacklog_.store(deviceBacklog);
    // A batch the receiver still hands over after the stream stopped is kept
    // out of reach: a stop is final, so a read never waits for data that can
    // no longer come instead of reporting why the stream ended.
    if (stopped_.load()) return;
    StoreBatch(numSamples, values, skippedScans, status);
    // The status goes out only after the batch's values: a reader that sees
    // a burst's end (DQX_STREAM_STATUS_BURST_COMPLETE) must find every scan
    // of it already in the ring, or it would pad the read with dummy scans.
    // A non-zero status stays until a reader has taken it.
    if (status_.load() == 0 || status != 0) status_.store(status);
}

// Example with 3 channels, skippedScans 2 and the values a b c D D D e f g: a b c are stored, 3
// dummy scans (9 values) are inserted, then e f g are stored.
void StreamBucket::StoreBatch(int numSamples, const double* values, int skippedScans, int status) {
    if (batchHook_) batchHook_();
    bool expand =
        expandAutoResponseData_ && skippedScans != 0 && status != DQX_STREAM_STATUS_BURST_COMPLETE;
    const std::shared_ptr<Logger> logger = Logger::GetInstance();
    int i = 0;
    int runStart = 0;  // first value not yet stored
    // The previous batch ended inside a dummy scan. With 4 channels and 1 dummy value seen, the
    // first 3 values here must be dummies. A batch of only 2 values raises dummySeen_ to 3 and
    // waits for the next batch; otherwise the scans are inserted and work goes on from index 3.
    if (dummyPending_) {
        const int remainder = channels_ - dummySeen_;
        const int checked = std::min(remainder, numSamples);
        for (int k = 0; k < checked; ++k) {
            if (!IsDummy(values[k])) {
                logger->Log(DQX_ERROR, "remainder dummy samples[" + std::to_string(k) +
                                           "] EXPECTED DQX_DUMMY_VALUE, but was : " +
                                           std::to_string(values[k]));
                // A malformed continuation raises before any value of this batch is stored.
                Raise(DQXE_UNKNOWN_ERROR);
            }
        }
        if (checked < remainder) {
            dummySeen_ += checked;
            return;
        }
        InsertDummyScans(static_cast<int64_t>(dummySkipped_) + 1);
        dummyPending_ = false;
        dummySeen_ = 0;
        i = runStart = remainder;
    }
    if (expand) {
        for (; i < numSamples; ++i) {
            if (!NearDummy(values[i])) continue;
            // The device's dummy scan starts here and spans one value per channel.
            Store(values + runStart, i - runStart);
            const int end = i + channels_;
            // The dummy scan runs past this batch. The values before it are already stored, and
            // the rest of the batch, all part of that scan, waits for the next batch. Wrong values
            // here only warn, while in a continuation they raise.
            if (end > numSamples) {
                for (int k = i; k < numSamples; ++k)
                    if (!IsDummy(values[k]))
                        logger->Log(DQX_WARNING, "partial dummy samples[" + std::to_string(k) +
                                                     "] EXPECTED DQX_DUMMY_VALUE, but was : " +
                                                     std::to_string(values[k]));
                dummyPending_ = true;
                dummySeen_ = numSamples - i;
                dummySkipped_ = skippedScans;
                return;
            }
            for (int k = i; k < end; ++k)
                if (!IsDummy(values[k]))
                    logger->Log(DQX_WARNING, "dummy samples[" + std::to_string(k) +
                                                 "] EXPECTED DQX_DUMMY_VALUE, but was : " +
                                                 std::to_string(values[k]));
            // The device's own dummy scan plus the skipped ones: skippedScans 2 gives 3 dummy
            // scans.
            InsertDummyScans(static_cast<int64_t>(skippedScans) + 1);
            expand = false;  // only the first dummy scan of a batch stands for the skipped ones
            i = runStart = end;
            break;
        }
    }
    Store(values + runStart, numSamples - runStart);
    if (expand)
        logger->Log(DQX_WARNING, "StreamBucket::AddScans - " + std::to_string(skippedScans) +
                                     " skipped scans indicated but no dummy scans found.");
}

// The code is stored before the flag, so a reader that sees stopped_ also sees the code.
void StreamBucket::MarkStopped(int code) {
    status_.store(code);
    stopped_.store(true);
}

// Checks run in this order: enough data returns even after a stop (Finish then raises the stop
// code), then a stop raises, then the deadline raises, and only then does a finished burst return
// short.
void StreamBucket::WaitForScans(int64_t deadlineUs, int64_t numScans) {
    const int64_t wanted = numScans * channels_;
    for (;;) {
        const int64_t used = UsedValues();
        if (used >= wanted) return;
        if (stopped_.load()) Raise(status_.load());
        if (NowUs() >= deadlineUs) Raise(DQXE_SYNCHRONIZATION_TIMEOUT);
        if (status_.load() == DQX_STREAM_STATUS_BURST_COMPLETE) return;
        // Example: with 3 channels, 300 values wanted and 120 there, 60 scans are missing. At 1000
        // scans/s that is 60000 µs, cut to the time left plus 1. A rate of 0 gives infinity, which
        // kMaxWaitUs caps, and a NaN takes minimalUsPerRead_.
        const int64_t missingScans = (wanted - used + channels_ - 1) / channels_;
        double sleepUs = static_cast<double>(missingScans) * 1e6 / scanRate_;
        if (!(sleepUs >= minimalUsPerRead_)) sleepUs = minimalUsPerRead_;
        sleepUs = std::min<double>(sleepUs, kMaxWaitUs);
        sleepUs = std::min<double>(sleepUs, static_cast<double>(deadlineUs - NowUs()) + 1);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::max<int64_t>(1, static_cast<int64_t>(sleepUs))));
    }
}

// Pops only what is there. taken_ rises after the pop, so FreeCapacity never counts places still
// in use.
void StreamBucket::Take(int64_t numValues, double* values) {
    const int64_t got = static_cast<int64_t>(
        ring_.pop(values, static_cast<size_t>(std::min(numValues, UsedValues()))));
    taken_.fetch_add(got);
    // Only a finished burst leaves the read short: the rest are dummies.
    std::fill(values + got, values + numValues, kDummyValue);
}

// The outputs are filled before a stop raises. libraryBacklog counts whole scans left, so 10
// values of 3 channels give 3. A burst's end is never cleared, so every later read reports it.
void StreamBucket::Finish(int* deviceBacklog, int* status, int* libraryBacklog) {
    *deviceBacklog = deviceBacklog_.load();
    int seen = status_.load();
    *status = seen;
    *libraryBacklog = static_cast<int>(UsedValues() / channels_);
    if (stopped_.load()) Raise(status_.load());
    // Cleared once reported, unless a receiver put a newer status there meanwhile.
    if (seen != DQX_STREAM_STATUS_BURST_COMPLETE) status_.compare_exchange_strong(seen, 0);
}

void StreamBucket::Read(int timeoutMs, int numScans, double* values, int* deviceBacklog,
                        int* status, int* libraryBacklog) {
    const int64_t deadline = NowUs() + static_cast<int64_t>(std::max(0, timeoutMs)) * 1000;
    WaitForScans(deadline, numScans);
    Take(static_cast<int64_t>(numScans) * channels_, values);
    Finish(deviceBacklog, status, libraryBacklog);
}

int StreamBucket::ReadNoWait(int numScans, double* values, int* deviceBacklog, int* status,
                             int* libraryBacklog) {
    if (stopped_.load()) return status_.load();
    if (UsedValues() < static_cast<int64_t>(numScans) * channels_)
        return DQXE_NOT_ENOUGH_STREAM_DATA;
    Read(5, numScans, values, deviceBacklog, status, libraryBacklog);
    return DQXE_SUCCESS;
}

// Example: 10 values of 3 channels and maxSamples 7 give 2 whole scans (6 values). The read is
// limited, so libraryBacklog stays (10 - 6) / 3 = 1. When the read is not limited, it is set to 0.
void StreamBucket::ReadAvailable(int maxSamples, double* values, int* samplesRead,
                                 int* deviceBacklog, int* status, int* libraryBacklog) {
    *samplesRead = 0;
    if (stopped_.load()) {
        *deviceBacklog = deviceBacklog_.load();
        *status = status_.load();
        *libraryBacklog = 0;
        Raise(status_.load());
    }
    const int64_t wholeScans = UsedValues() / channels_;
    const int64_t fitting = std::max(0, maxSamples) / channels_;
    const int64_t scans = std::min(wholeScans, fitting);
    Take(scans * channels_, values);
    *samplesRead = static_cast<int>(scans * channels_);
    const bool limited = fitting < wholeScans;
    Finish(deviceBacklog, status, libraryBacklog);
    if (!limited) *libraryBacklog = 0;
}

}  // namespace dqx
