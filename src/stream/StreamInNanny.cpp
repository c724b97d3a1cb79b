/*
 * Runs the consumer side of a stream with in-channels. The constructor builds the sample bucket,
 * fetches or creates the calibration for the data type, builds a receiver watchdog that fills the
 * bucket from pushed packets or command-response reads, and derives the blocking read's time-out.
 * Every read call funnels into Read, which picks a blocking, all-or-none or take-what-is-there
 * bucket read. An optional callback thread polls the bucket; SetCallback, Stop and the destructor
 * coordinate it through callbackMutex_ and a stop flag owned by each thread.
 */
#include "stream/StreamInNanny.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <new>
#include <sstream>
#include <stdexcept>

#include "calibration/K2Calibrator.h"
#include "calibration/K5Calibrator.h"
#include "calibration/NonCalibratingStrategy.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"
#include "platform/Platform.h"
#include "stream/AutoResponseWatchdog.h"
#include "stream/CommandResponseWatchdog.h"
#include "stream/StreamBucket.h"
#include "stream/StreamStatus.h"
#include "transport/AutoResponseConnection.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
// Renders values as a comma-separated list for the trace log; an empty vector gives an empty
// string.
std::string Join(const std::vector<int>& values) {
    std::ostringstream text;
    for (size_t i = 0; i < values.size(); ++i) text << (i ? ", " : "") << values[i];
    return text.str();
}

// Only std::bad_alloc triggers the single retry with half the seconds, halved in integer
// arithmetic, so 21 seconds retries with 10. A second failure becomes DQXE_OUT_OF_MEMORY, and any
// other exception passes through unchanged.
std::unique_ptr<StreamBucket> MakeBucket(const StreamInSetup& setup, int handle) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    try {
        return std::make_unique<StreamBucket>(setup.bufferSeconds, setup.scanRate,
                                              setup.samplesPerPacket, setup.channels,
                                              setup.autoRecovery, setup.samplesPerRead);
    } catch (const std::bad_alloc&) {
        const unsigned half = setup.bufferSeconds / 2;
        logger->LogForDevice(
            DQX_WARNING,
            "Stream could not allocate " + std::to_string(setup.bufferSeconds) +
                " seconds of stream data. Trying less seconds: " + std::to_string(half),
            handle);
        try {
            return std::make_unique<StreamBucket>(half, setup.scanRate, setup.samplesPerPacket,
                                                  setup.channels, setup.autoRecovery,
                                                  setup.samplesPerRead);
        } catch (const std::bad_alloc&) {
            logger->LogForDevice(DQX_WARNING, "Stream memory allocation failure.", handle);
            throw static_cast<int>(DQXE_OUT_OF_MEMORY);
        }
    }
}
}  // namespace

// t is the time one read's scans take, 1000 * scansPerRead / scanRate ms, with the channel count
// cancelling out. At 1000 scans/s and 100 scans per read, t = 100, e = 11000 and f = 2, so the
// time-out is the medium's time-out plus 22000 ms. At 10000 scans/s and 10 scans, t = 1, e = 1100
// and f = 3, giving medium + 3300.
int StreamInNanny::ReadTimeoutMs(double scanRate, int numChannels, int scansPerRead,
                                 int mediumTimeoutMs) {
    // Clamped so that a list with no channels does not divide by zero.
    const int channels = std::max(1, numChannels);
    const double t = 1000.0 / scanRate / channels * (static_cast<double>(scansPerRead) * channels);
    const double e = t >= 1000 ? t * 25 + 1000 : t * 100 + 1000;
    const double f = e > 10000 ? 2 : (e > 5000 ? 1 : 3);
    const double timeout = std::trunc(mediumTimeoutMs + f * e);
    // A wait longer than an int of milliseconds (24 days) is no wait limit at all.
    return timeout < static_cast<double>(INT_MAX) ? static_cast<int>(timeout) : INT_MAX;
}

StreamInNanny::StreamInNanny(std::shared_ptr<DQXDev> device, const StreamInSetup& setup)
    : StreamNanny(std::move(device)),
      channels_(setup.channels),
      scanRate_(setup.scanRate),
      scansReturnMode_(LibraryConfigurations::GetInstance()->GetInt("DQX_STREAM_SCANS_RETURN")) {
    const int handle = device_->GetUserHandle();
    bucket_ = MakeBucket(setup, handle);
    const int channels = std::max(1, channels_.numChannels);
    // One read is as many whole scans as a packet holds, and at least one: 32 samples per packet
    // over 3 channels gives 10 scans.
    scansPerRead_.store(std::max(1, setup.samplesPerPacket / channels));
    // The milliseconds one packet takes to fill, used to pace the callback thread: 1000 scans/s, 4
    // channels and 32 samples per packet give 8 ms.
    msPerPacket_ = 1000.0 / scanRate_ / channels * std::max(1, setup.samplesPerPacket);
    calibration_ = CalibrationFor(setup.dataType);
    // The strategy outlives streams: nothing of the previous one may carry
    // over, and this stream's settings are the ones in force now.
    calibration_->PrepareForStream(device_);

    // The receiver gets raw pointers to bucket_ and channels_, both owned here, which is why the
    // destructor resets receiver_ before bucket_.
    StreamReceiverSetup receiver;
    receiver.device = device_;
    receiver.bucket = bucket_.get();
    receiver.channels = &channels_;
    receiver.dataType = setup.dataType;
    receiver.scanRate = setup.scanRate;
    receiver.calibration = calibration_;
    receiver.samplesPerPacket = setup.samplesPerPacket;
    receiver.burstNumScans = setup.burstNumScans;
    // Receive mode 1 gets a connection of its own from the device factory for pushed packets, and
    // mode 0 polls through the command-response watchdog. Any other mode throws after the bucket
    // was built; the throw then frees it along with the other members.
    if (setup.receiveMode == 1) {
        std::unique_ptr<AutoResponseConnection> connection =
            DeviceFactory::GetInstance()->MakeStreamConnection(device_);
        receiver_ = std::make_unique<AutoResponseWatchdog>(receiver, std::move(connection));
    } else if (setup.receiveMode == 0) {
        receiver_ = std::make_unique<CommandResponseWatchdog>(receiver);
    } else {
        throw static_cast<int>(DQXE_UNEXPECTED_CASE);
    }
    timeoutMs_.store(
        ReadTimeoutMs(scanRate_, channels_.numChannels, scansPerRead_.load(),
                      SendReceiveTimeoutForMedium(device_->GetConnection()->GetMedium())));

    std::ostringstream text;
    text << "StreamInNanny initialized. "
         << "numChannels: " << channels_.numChannels << ", posChannels: ["
         << Join(channels_.posChannels) << "]"
         << ", gainIndices: [" << Join(channels_.gainIndices) << "]"
         << ", resolutionIndices: [" << Join(channels_.resolutionIndices) << "]"
         << ", scansPerRead: " << scansPerRead_.load() << ", deviceScanRate: " << scanRate_
         << ", timeoutMS: " << timeoutMs_.load();
    Logger::GetInstance()->LogForDevice(DQX_TRACE, text.str(), handle);
}

// EndCallback retires the callback so that none can be installed later; its exceptions are
// swallowed because a destructor must not throw.
StreamInNanny::~StreamInNanny() {
    try {
        EndCallback();
    } catch (...) {
    }
    // The receiver's threads are joined before the buffer they fill goes.
    receiver_.reset();
    bucket_.reset();
}

// The strategy is cached on the device per data type and reused by later streams. Data type 3 gets
// a non-calibrating strategy and data type 0 a K2 or K5 calibrator chosen by device type. Every
// other type, and type 0 on another device type, throws DQXE_UNEXPECTED_CASE without caching
// anything.
std::shared_ptr<CalibrationStrategy> StreamInNanny::CalibrationFor(int dataType) {
    std::shared_ptr<CalibrationStrategy> strategy = device_->GetCalibration(dataType);
    if (strategy) return strategy;
    if (dataType == 3) {
        strategy = std::make_shared<NonCalibratingStrategy>();
    } else if (dataType == 0) {
        const int type = device_->GetConnection()->GetAttributes().GetDeviceType();
        if (type == DQX_dtK2)
            strategy = std::make_shared<K2Calibrator>(device_);
        else if (type == DQX_dtK5)
            strategy = std::make_shared<K5Calibrator>(device_);
        else
            throw static_cast<int>(DQXE_UNEXPECTED_CASE);
    } else {
        Logger::GetInstance()->Log(DQX_ERROR,
                                   "Stream data type " + std::to_string(dataType) + " not known");
        throw static_cast<int>(DQXE_UNEXPECTED_CASE);
    }
    device_->SetCalibration(dataType, strategy);
    return strategy;
}

// Changes how many values a ReadScans call takes and the blocking time-out. A callback that is
// already running keeps the threshold it was given when SetCallback ran.
void StreamInNanny::SetScansPerRead(int scansPerRead) {
    const int handle = device_->GetUserHandle();
    if (scansPerRead < 1) {
        Logger::GetInstance()->LogForDevice(DQX_ERROR, "Invalid ScansPerRead. ScansPerRead <= 0",
                                            handle);
        throw static_cast<int>(DQXE_INVALID_VALUE);
    }
    scansPerRead_.store(scansPerRead);
    timeoutMs_.store(
        ReadTimeoutMs(scanRate_, channels_.numChannels, scansPerRead,
                      SendReceiveTimeoutForMedium(device_->GetConnection()->GetMedium())));
    Logger::GetInstance()->LogForDevice(DQX_TRACE,
                                        "StreamInNanny scansPerRead updated to " +
                                            std::to_string(scansPerRead) + " and timeoutMS of " +
                                            std::to_string(timeoutMs_.load()),
                                        handle);
}

void StreamInNanny::Start() {
    receiver_->StartStream();
}

// The callback's flag is raised first so it stops calling into a stream that is being stopped. The
// flag is only set here; the thread is joined by SetCallback or EndCallback.
void StreamInNanny::Stop() {
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        if (callbackStop_) callbackStop_->store(true);
    }
    if (receiver_->IsRunning()) {
        try {
            // A completed burst keeps its status as the stop reason, and any other stop records
            // DQXE_STREAM_NOT_RUNNING. The device's own not-running error means the stream has
            // already stopped there, so it is ignored.
            receiver_->StopStream(receiver_->GetLastStatus() == DQX_STREAM_STATUS_BURST_COMPLETE
                                      ? DQX_STREAM_STATUS_BURST_COMPLETE
                                      : DQXE_STREAM_NOT_RUNNING);
        } catch (int code) {
            if (code != reg::kStreamNotRunningDeviceError) throw;
        }
    } else if (!receiver_->WasDisabled()) {
        receiver_->DisableDeviceStream();
    }
}

void StreamInNanny::StopDevice() {
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        if (callbackStop_) callbackStop_->store(true);
    }
    // Unlike Stop, this does nothing once the receiver has ended.
    if (receiver_->IsRunning()) receiver_->DisableDeviceStream();
}

bool StreamInNanny::UsesDefaultCalibration() const {
    return calibration_->UsesDefaultConstants();
}

int StreamInNanny::GetCalibrationError() const {
    return calibration_->GetLoadErrorCode();
}

int StreamInNanny::Read(int mode, int numValues, double* data, int* deviceBacklog,
                        int* libraryBacklog) {
    // Modes 1 and 2 take whole scans: numValues is divided by the channel count, so 10 values over
    // 3 channels read 3 scans. The available mode counts single values and reports how many it
    // read through samplesRead.
    const int channels = std::max(1, channels_.numChannels);
    int status = 0;
    int code = DQXE_SUCCESS;
    int samplesRead = numValues;
    if (mode != kReadAll && mode != kReadAllOrNone && mode != kReadAvailable) {
        Logger::GetInstance()->LogFormatted(DQX_ERROR, "Stream received unrecognized wait mode: %d",
                                            mode);
        throw static_cast<int>(DQXE_INVALID_VALUE);
    }
    try {
        switch (mode) {
            case kReadAll:
                bucket_->Read(timeoutMs_.load(), numValues / channels, data, deviceBacklog, &status,
                              libraryBacklog);
                break;
            case kReadAllOrNone:
                code = bucket_->ReadNoWait(numValues / channels, data, deviceBacklog, &status,
                                           libraryBacklog);
                break;
            default:
                bucket_->ReadAvailable(numValues, data, &samplesRead, deviceBacklog, &status,
                                       libraryBacklog);
                break;
        }
    } catch (int failure) {
        // A bucket failure is reported as the receiver's stop reason when it has one, since that
        // says why the data ran out.
        const int reason = receiver_->GetStopReason();
        Logger::GetInstance()->LogForDevice(
            DQX_ERROR,
            "Error accessing data from buffer: " + std::to_string(failure) +
                ", thread stop reason: " + std::to_string(reason),
            device_->GetUserHandle());
        throw reason != 0 ? reason : failure;
    }
    if (code != DQXE_SUCCESS) throw code;
    if (!IsStreamDataStatus(status)) throw status;
    // A completed burst is ended only once its last values have been read. Then the receiver
    // stops, and the caller gets the burst-complete status as an error.
    if (status == DQX_STREAM_STATUS_BURST_COMPLETE && *libraryBacklog == 0) {
        receiver_->StopStream(DQX_STREAM_STATUS_BURST_COMPLETE);
        throw static_cast<int>(DQX_STREAM_STATUS_BURST_COMPLETE);
    }
    return samplesRead;
}

void StreamInNanny::ReadScans(double* data, int* deviceBacklog, int* libraryBacklog) {
    ReadNumScans(scansPerRead_.load(), data, deviceBacklog, libraryBacklog);
}

void StreamInNanny::ReadNumScans(int numScans, double* data, int* deviceBacklog,
                                 int* libraryBacklog) {
    // Mode 0 is no scans-return setting: it is refused like any other stranger.
    Read(scansReturnMode_ == kReadAvailable ? -1 : scansReturnMode_,
         numScans * std::max(1, channels_.numChannels), data, deviceBacklog, libraryBacklog);
}

int StreamInNanny::ReadAvailableSamples(int maxSamples, double* data, int* deviceBacklog,
                                        int* libraryBacklog) {
    return Read(kReadAvailable, maxSamples, data, deviceBacklog, libraryBacklog);
}

void StreamInNanny::GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) {
    receiver_->GetReceiveBufferStatus(bufferSize, bytesQueued);
}

void StreamInNanny::SetCallback(DQX_StreamCallback function, void* argument) {
    // The threshold, one read's worth of values, is fixed here and captured by the new thread: 100
    // scans per read over 4 channels means a callback each time 400 values wait.
    const int64_t threshold =
        static_cast<int64_t>(scansPerRead_.load()) * std::max(1, channels_.numChannels);
    // Each pass either installs a thread when none is running, or flags the running one, takes it
    // out under the lock and joins it outside, then tries again.
    for (;;) {
        std::thread previous;
        {
            std::lock_guard<std::mutex> lock(callbackMutex_);
            if (!callbackThread_.joinable()) {
                // The flag of a finished or absent thread is dropped, so a null function simply
                // clears the callback.
                callbackStop_.reset();
                if (function == nullptr) return;
                // After EndCallback, no new function is accepted.
                if (callbackRetired_) throw static_cast<int>(DQXE_STREAM_NOT_INITIALIZED);
                auto stop = std::make_shared<std::atomic<bool>>(false);
                callbackStop_ = stop;
                // The thread keeps the consumer alive for as long as it runs,
                // so the callback may even close the device.
                std::shared_ptr<StreamInNanny> self = shared_from_this();
                callbackThread_ = std::thread([self, stop, function, argument, threshold] {
                    self->CallbackLoop(stop, function, argument, threshold);
                });
                if (LibraryConfigurations::GetInstance()->GetInt(
                        "DQX_STREAM_THREADS_PRIORITY_MODE") == 1)
                    Platform::GetInstance()->SetDQXThreadPriority(
                        callbackThread_.native_handle(), Platform::kPrioritySampleProducer);
                return;
            }
            callbackStop_->store(true);
            previous = std::move(callbackThread_);
        }
        // Outside every lock: the callback may be waiting for the stream
        // mutex in its read, or call back into the library.
        if (previous.get_id() == std::this_thread::get_id())
            previous.detach();  // the callback replaced itself; it ends after this pass
        else
            previous.join();
    }
}

void StreamInNanny::EndCallback() {
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callbackRetired_ = true;
    }
    SetCallback(nullptr, nullptr);
}

void StreamInNanny::CallbackLoop(const std::shared_ptr<std::atomic<bool>>& stop,
                                 DQX_StreamCallback function, void* argument, int64_t threshold) {
    // The pause between polls is log10(msPerPacket + 0.984118) milliseconds, expressed in
    // microseconds. An 8 ms packet gives log10(8.984) = 0.953, so 953 µs; very fast packets fall
    // below 0.001 and get 1 µs.
    const double x = std::log10(msPerPacket_ + 0.984118);
    const auto pause = std::chrono::microseconds(x < 0.001 ? 1 : static_cast<int64_t>(x * 1000));
    bool stopReported = false;
    while (!stop->load()) {
        try {
            // A stopped bucket is reported once per stop; stopReported resets when the bucket runs
            // again.
            if (bucket_->IsStopped()) {
                // Once more, so that the caller's read reports why the stream ended.
                if (!stopReported && !stop->load()) function(argument);
                stopReported = true;
            } else {
                stopReported = false;
                // The stop flag is checked again right before the call, so a callback does not
                // start after Stop or SetCallback has raised it.
                if (bucket_->UsedValues() >= threshold && !stop->load()) function(argument);
            }
        } catch (int code) {
            // Exceptions from the user's function or from the bucket are logged, and the loop goes
            // on until its flag is raised.
            Logger::GetInstance()->LogFormattedForDevice(
                DQX_ERROR, device_->GetUserHandle(),
                "Stream callback thread received int exception: %d", code);
        } catch (const std::bad_alloc&) {
            Logger::GetInstance()->LogForDevice(
                DQX_ERROR, "Stream callback thread received an allocation failure",
                device_->GetUserHandle());
        } catch (...) {
            Logger::GetInstance()->LogForDevice(
                DQX_ERROR, "Stream callback thread received an unknown exception",
                device_->GetUserHandle());
        }
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace dqx
