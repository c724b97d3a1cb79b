#ifndef DQX_STREAM_STREAMBUCKET_H
#define DQX_STREAM_STREAMBUCKET_H

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstdint>
#include <functional>

#include "stream/StreamChannelList.h"

namespace dqx {

// The library-side store of converted stream values: a lock-free ring that
// one receiver thread fills with whole batches and one reader at a time
// empties in whole scans. Skipped scans that the device reports are expanded
// into dummy scans here, so the time axis of what the caller reads stays whole.
class StreamBucket {
public:
    static constexpr double kDummyValue = -9999.0;
    // Largest ring, in values, that a stream may ask for.
    static constexpr int64_t kMaxCapacity = (int64_t{1} << 29) - 1;

    // Raises std::bad_alloc when the ring is too large or cannot be had.
    // The ring holds bufferSeconds of scans, and never less than two reads of
    // valuesPerRead values (and two packets), so that a read of any size the
    // start accepted can be filled while the previous one is processed.
    StreamBucket(unsigned bufferSeconds, double scanRate, int samplesPerPacket,
                 const StreamChannelList& channels, bool expandAutoResponseData,
                 int64_t valuesPerRead = 0);
    // The smallest ring a stream of valuesPerRead values per read needs; a
    // start refuses reads for which it would exceed kMaxCapacity.
    static int64_t MinimumCapacity(int64_t valuesPerRead, int samplesPerPacket) {
        return 2 * valuesPerRead + 2 * static_cast<int64_t>(samplesPerPacket) + 1;
    }

    // Receiver side. Raises DQXE_STREAM_BUFFER_FULL (the ring is full) or
    // DQXE_UNKNOWN_ERROR (a dummy scan split across batches was malformed).
    void AddScans(int numSamples, const double* values, int deviceBacklog, int skippedScans,
                  int status);
    // The stream ended with code: reads fail with it from now on.
    void MarkStopped(int code);

    // Reader side. Each raises the stop code once the stream has stopped, and
    // DQXE_SYNCHRONIZATION_TIMEOUT when a waiting read runs out of time.
    void Read(int timeoutMs, int numScans, double* values, int* deviceBacklog, int* status,
              int* libraryBacklog);
    // DQXE_NOT_ENOUGH_STREAM_DATA (returned, not raised) when fewer scans are there.
    int ReadNoWait(int numScans, double* values, int* deviceBacklog, int* status,
                   int* libraryBacklog);
    // Takes the whole scans that are there, at most maxSamples values.
    void ReadAvailable(int maxSamples, double* values, int* samplesRead, int* deviceBacklog,
                       int* status, int* libraryBacklog);

    // For tests: runs on the receiver's thread before each batch's values are
    // stored, so that a test can look from the reader's side at that moment.
    void SetBatchHook(std::function<void()> hook) { batchHook_ = std::move(hook); }

    // Safe from any thread.
    int64_t UsedValues() const { return added_.load() - taken_.load(); }
    int64_t FreeCapacity() const { return capacity_ - 1 - UsedValues(); }
    int64_t Capacity() const { return capacity_; }
    bool IsStopped() const { return stopped_.load(); }
    int GetStatus() const { return status_.load(); }
    int NumChannels() const { return channels_; }

private:
    // The values of one batch, dummy scans expanded; the status is not touched.
    void StoreBatch(int numSamples, const double* values, int skippedScans, int status);
    void Store(const double* values, int64_t count);
    void InsertDummyScans(int64_t scans);
    // Waits until numScans scans are there (or the burst is over); raises on
    // stop or time-out.
    void WaitForScans(int64_t deadlineUs, int64_t numScans);
    void Take(int64_t numValues, double* values);
    void Finish(int* deviceBacklog, int* status, int* libraryBacklog);

    const int channels_;
    const double scanRate_;
    const bool expandAutoResponseData_;
    int64_t capacity_ = 0;  // places, one of which always stays free
    int minimalUsPerRead_ = 400;
    boost::lockfree::spsc_queue<double> ring_;
    // Values that went in and came out: the fill level, readable from any thread.
    std::atomic<int64_t> added_{0};
    std::atomic<int64_t> taken_{0};

    std::atomic<int> deviceBacklog_{0};
    std::atomic<int> status_{0};
    std::atomic<bool> stopped_{false};

    std::function<void()> batchHook_;

    // A device dummy scan that began at the end of the previous batch.
    bool dummyPending_ = false;
    int dummySeen_ = 0;
    int dummySkipped_ = 0;
};

}  // namespace dqx

#endif
