#ifndef DQX_STREAM_STREAMINNANNY_H
#define DQX_STREAM_STREAMINNANNY_H

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "stream/StreamChannelList.h"
#include "stream/StreamNanny.h"

namespace dqx {

class CalibrationStrategy;
class StreamBucket;
class StreamWatchdog;

// What a stream with in-channels needs at construction.
struct StreamInSetup {
    int receiveMode = 1;  // 1 auto-response (pushed), 0 command-response
    StreamChannelList channels;
    unsigned bufferSeconds = 20;
    bool autoRecovery = true;
    int dataType = 0;
    double scanRate = 0;
    int samplesPerPacket = 0;
    int samplesPerRead = 0;  // ScansPerRead x channels: the buffer holds two reads at least
    unsigned burstNumScans = 0;
};

// The consumer of a stream with in-channels: owns the sample buffer and the
// receiver, reads scans for the caller and runs the optional callback thread.
class StreamInNanny : public StreamNanny, public std::enable_shared_from_this<StreamInNanny> {
public:
    // Builds the buffer (halving the seconds once when memory is short), the
    // calibration and the receiver, whose threads then wait for Start.
    StreamInNanny(std::shared_ptr<DQXDev> device, const StreamInSetup& setup);
    ~StreamInNanny() override;

    void SetScansPerRead(int scansPerRead) override;
    void Start() override;
    void Stop() override;
    void StopDevice() override;
    bool UsesDefaultCalibration() const override;
    int GetCalibrationError() const override;
    void ReadScans(double* data, int* deviceBacklog, int* libraryBacklog) override;
    void ReadNumScans(int numScans, double* data, int* deviceBacklog, int* libraryBacklog) override;
    int ReadAvailableSamples(int maxSamples, double* data, int* deviceBacklog,
                             int* libraryBacklog) override;
    // Replaces the callback. Waits for a running callback to return (unless
    // called from the callback itself); takes no lock the callback may need.
    void SetCallback(DQX_StreamCallback function, void* argument) override;
    void GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) override;
    // Ends the callback for good: the consumer takes no new one afterwards.
    void EndCallback() override;

    int GetScansPerRead() const { return scansPerRead_.load(); }
    int GetTimeoutMs() const { return timeoutMs_.load(); }
    int GetNumChannels() const { return channels_.numChannels; }
    StreamBucket& Bucket() { return *bucket_; }

    // The blocking read's time-out for a number of scans per read.
    static int ReadTimeoutMs(double scanRate, int numChannels, int scansPerRead,
                             int mediumTimeoutMs);

private:
    // The scans-return modes of the settings, and the call that takes what is there.
    enum ReadMode { kReadAvailable = 0, kReadAll = 1, kReadAllOrNone = 2 };
    int Read(int mode, int numValues, double* data, int* deviceBacklog, int* libraryBacklog);
    void CallbackLoop(const std::shared_ptr<std::atomic<bool>>& stop, DQX_StreamCallback function,
                      void* argument, int64_t threshold);
    std::shared_ptr<CalibrationStrategy> CalibrationFor(int dataType);

    const StreamChannelList channels_;
    const double scanRate_;
    const int scansReturnMode_;
    std::atomic<int> scansPerRead_{1};
    std::atomic<int> timeoutMs_{0};
    double msPerPacket_ = 1;
    std::unique_ptr<StreamBucket> bucket_;
    std::shared_ptr<CalibrationStrategy> calibration_;
    std::unique_ptr<StreamWatchdog> receiver_;

    // The callback thread and its own stop flag; a new callback gets a new
    // thread and a new flag. Guarded by callbackMutex_, which is never held
    // while the callback runs or while a thread is joined.
    std::mutex callbackMutex_;
    std::thread callbackThread_;
    std::shared_ptr<std::atomic<bool>> callbackStop_;
    bool callbackRetired_ = false;
};

}  // namespace dqx

#endif
