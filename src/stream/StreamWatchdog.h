#ifndef DQX_STREAM_STREAMWATCHDOG_H
#define DQX_STREAM_STREAMWATCHDOG_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "stream/StreamChannelList.h"

namespace dqx {

class CalibrationStrategy;
class DQXDev;
class StreamBucket;

// What every stream receiver is given at stream start.
struct StreamReceiverSetup {
    std::shared_ptr<DQXDev> device;
    StreamBucket* bucket = nullptr;               // owned by the consumer; outlives the receiver
    const StreamChannelList* channels = nullptr;  // likewise
    int dataType = 0;                             // 0: 16-bit samples, 3: 32-bit floats
    double scanRate = 0;                          // as the device resolved it
    std::shared_ptr<CalibrationStrategy> calibration;
    int samplesPerPacket = 0;
    unsigned burstNumScans = 0;  // 0: until stopped
};

// The background side of one stream: its threads, the start and stop of the
// device stream, and the error path that ends the stream when a thread fails.
// A receiver runs once; a new stream builds a new one.
class StreamWatchdog {
public:
    explicit StreamWatchdog(const StreamReceiverSetup& setup);
    virtual ~StreamWatchdog();
    StreamWatchdog(const StreamWatchdog&) = delete;
    StreamWatchdog& operator=(const StreamWatchdog&) = delete;

    virtual void GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) = 0;

    // Enables the device stream; the threads start working. Raises the
    // write's error.
    void StartStream();
    // Ends the stream with reason (the code reads then report): tells the
    // device, joins the threads and ends the connection. Must not be called
    // from a receiver thread. Raises the device's refusal of the disable.
    void StopStream(int reason);
    // Only tells the device to stop streaming.
    void DisableDeviceStream();
    bool IsRunning() const;
    bool WasDisabled() const;
    // 0 while the stream runs; then the code that ended it.
    int GetStopReason() const { return stopReason_.load(); }
    // The status of the latest packet (DQX_STREAM_STATUS_BURST_COMPLETE once a
    // burst is complete).
    int GetLastStatus() const { return lastStatus_.load(); }
    bool UsesDefaultCalibration() const;
    int GetCalibrationError() const;

protected:
    // The iteration each thread repeats until the stream stops.
    using Iteration = std::function<void()>;
    void StartThreads(Iteration first, int firstPriority, Iteration second, int secondPriority);
    // Joins both threads; derived classes call it before their members go.
    void JoinThreads();
    // What a derived destructor runs: joins the threads, then finish (closing
    // the receiver's connection, say); errors are logged, never raised.
    void ShutDown(const std::function<void()>& finish = {}) noexcept;
    // Hands converted samples to the sample buffer; a refusal is logged and
    // raised, which ends the stream.
    void AddToBucket(int count, const double* values, int backlogScans, int skipped, int status);
    // Ends the connection the stream data comes on, once; safe from any thread.
    virtual void EndConnection() = 0;
    void EndConnectionOnce();
    void IdlePace() const;

    const std::shared_ptr<DQXDev> device_;
    StreamBucket& bucket_;
    const StreamChannelList& channels_;
    const int dataType_;
    const int bytesPerSample_;
    const double scanRate_;
    const std::shared_ptr<CalibrationStrategy> calibration_;
    const int samplesPerPacket_;
    const bool burst_;
    const unsigned burstNumScans_;
    double msPerIteration_ = 1;

    std::atomic<bool> started_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> burstComplete_{false};
    std::atomic<int> stopResult_;
    std::atomic<int> stopReason_;
    std::atomic<int> lastStatus_{0};

    std::mutex packetMutex_;

private:
    void ThreadLoop(const Iteration& iteration);
    // Records why the stream ended and tells the device; run by the thread
    // that failed.
    void FailStream(int code);
    int DisableLocked();

    std::atomic<bool> connectionEnded_{false};
    std::timed_mutex controlMutex_;
    mutable std::mutex threadMutex_;
    std::thread first_;
    std::thread second_;
    std::atomic<int> runningThreads_{0};
};

}  // namespace dqx

#endif
