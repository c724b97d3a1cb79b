/*
 * Runs the background side of one stream: one or two worker threads repeat an iteration supplied
 * by the derived receiver until stopRequested_ is set, and the device stream is enabled and
 * disabled through its enable register. controlMutex_ serializes StartStream, StopStream,
 * DisableDeviceStream and the failure path, packetMutex_ is held around the enable and disable
 * writes, and threadMutex_ guards the thread objects. A thread that throws ends in FailStream,
 * which marks the bucket stopped, ends the connection and disables the device. StopStream does the
 * same for an outside caller and then joins the threads, and EndConnectionOnce lets whichever path
 * comes first end the connection.
 */
#include "stream/StreamWatchdog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "api/DecoratedAPI.h"
#include "api/TevorakM.h"
#include "calibration/CalibrationStrategy.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"
#include "platform/Platform.h"
#include "stream/GuardedCleanup.h"
#include "stream/StreamBucket.h"

namespace dqx {

namespace {

// Polls instead of a timed lock: the thread checkers follow it, and the
// waiting side can give up as soon as its condition says so.
template <class GiveUp>
bool LockPolling(std::timed_mutex& mutex, GiveUp&& giveUp) {
    // Tries the lock every millisecond and returns false, without the lock, as soon as giveUp
    // returns true.
    while (!mutex.try_lock()) {
        if (giveUp()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double MsPerPacket(double scanRate, int channels, int samplesPerPacket) {
    // A packet size below 1 counts as 1 and channels below 1 as 1: 1000 Hz, 4 channels and 512
    // samples give 128 ms.
    if (samplesPerPacket < 1) samplesPerPacket = 1;
    return 1000.0 / scanRate / std::max(1, channels) * samplesPerPacket;
}
}  // namespace

StreamWatchdog::StreamWatchdog(const StreamReceiverSetup& setup)
    : device_(setup.device),
      bucket_(*setup.bucket),
      channels_(*setup.channels),
      dataType_(setup.dataType),
      bytesPerSample_(setup.dataType == 3 ? 4 : 2),
      scanRate_(setup.scanRate),
      calibration_(setup.calibration),
      samplesPerPacket_(setup.samplesPerPacket),
      burst_(setup.burstNumScans != 0),
      burstNumScans_(setup.burstNumScans),
      msPerIteration_(
          MsPerPacket(setup.scanRate, setup.channels->numChannels, setup.samplesPerPacket)),
      stopResult_(DQXE_STREAM_NOT_DISABLED_YET),
      stopReason_(DQXE_STREAM_NOT_RUNNING) {
    // Only types 0 and 3 are accepted; others raise DQXE_UNKNOWN_ERROR out of the constructor.
    if (dataType_ != 0 && dataType_ != 3) {
        Logger::GetInstance()->LogFormatted(
            DQX_ERROR, "Stream initialization got unknown data type: %d", dataType_);
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
}

StreamWatchdog::~StreamWatchdog() {
    // Derived receivers join in their own destructors; this catches the rest.
    stopRequested_.store(true);
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (first_.joinable()) first_.join();
    if (second_.joinable()) second_.join();
}

bool StreamWatchdog::UsesDefaultCalibration() const {
    // With no calibration strategy, this reports false and GetCalibrationError reports 0.
    return calibration_ && calibration_->UsesDefaultConstants();
}

int StreamWatchdog::GetCalibrationError() const {
    return calibration_ ? calibration_->GetLoadErrorCode() : 0;
}

void StreamWatchdog::StartThreads(Iteration first, int firstPriority, Iteration second,
                                  int secondPriority) {
    std::lock_guard<std::mutex> lock(threadMutex_);
    const bool elevate =
        LibraryConfigurations::GetInstance()->GetInt("DQX_STREAM_THREADS_PRIORITY_MODE") == 1;
    std::shared_ptr<Platform> platform = Platform::GetInstance();
    // Threads start running ThreadLoop at once; priorities are applied after creation and only in
    // mode 1.
    first_ = std::thread([this, first] { ThreadLoop(first); });
    if (elevate) platform->SetDQXThreadPriority(first_.native_handle(), firstPriority);
    // The second thread is optional; an empty Iteration leaves second_ unstarted.
    if (second) {
        second_ = std::thread([this, second] { ThreadLoop(second); });
        if (elevate) platform->SetDQXThreadPriority(second_.native_handle(), secondPriority);
    }
}

void StreamWatchdog::JoinThreads() {
    stopRequested_.store(true);
    // Ends the connection before joining so a thread blocked in a read can return.
    EndConnectionOnce();
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (first_.joinable()) first_.join();
    if (second_.joinable()) second_.join();
}

void StreamWatchdog::ShutDown(const std::function<void()>& finish) noexcept {
    GuardedCleanup([&] {
        JoinThreads();
        if (finish) finish();
    });
}

void StreamWatchdog::AddToBucket(int count, const double* values, int backlogScans, int skipped,
                                 int status) {
    try {
        bucket_.AddScans(count, values, backlogScans, skipped, status);
    } catch (int code) {
        if (code == DQXE_STREAM_BUFFER_FULL)
            Logger::GetInstance()->Log(DQX_ERROR, "DQX buffer is full");
        else
            Logger::GetInstance()->LogFormatted(DQX_ERROR, "Error writing scans to buffer: %d",
                                                code);
        // Rethrown so the thread's loop ends and FailStream records the code.
        throw;
    }
}

void StreamWatchdog::EndConnectionOnce() {
    // exchange makes only the first caller run EndConnection, whichever thread it is on.
    if (!connectionEnded_.exchange(true)) EndConnection();
}

void StreamWatchdog::IdlePace() const {
    // One hundredth of the packet time, at least 1 ms: 128 ms per packet gives 1 ms and 10,000 ms
    // gives 100, capped to 50.
    const int ms = std::max(1, static_cast<int>(msPerIteration_ / 100));
    // Capped so that a stop of a slow stream is seen within 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 50)));
}

void StreamWatchdog::ThreadLoop(const Iteration& iteration) {
    int code = DQXE_SUCCESS;
    std::shared_ptr<Logger> logger;
    try {
        // Fetched inside the try, so a failure there is handled like any other.
        logger = Logger::GetInstance();
        while (!stopRequested_.load()) iteration();
        // A normal stop returns here and skips FailStream.
        return;
    } catch (int thrown) {
        code = thrown;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Memory allocation error in StreamWatchdog\n");
        if (logger) logger->Log(DQX_ERROR, "Memory allocation error in StreamWatchdog");
        code = DQXE_OUT_OF_MEMORY;
    } catch (const std::length_error& e) {
        std::fprintf(stderr, "Fatal length error in StreamWatchdog: %s\n", e.what());
        if (logger)
            logger->Log(DQX_FATAL,
                        std::string("Fatal length error in StreamWatchdog: ") + e.what());
        code = DQXE_INVALID_LENGTH;
    } catch (...) {
        std::fprintf(stderr, "Unknown error in StreamWatchdog\n");
        if (logger) logger->Log(DQX_ERROR, "Unknown error in StreamWatchdog");
        code = DQXE_UNKNOWN_ERROR;
    }
    try {
        FailStream(code);
    } catch (...) {
        // Nothing may escape a stream thread.
    }
}

void StreamWatchdog::FailStream(int code) {
    if (stopRequested_.load()) return;
    // Polls rather than blocking, because StopStream holds controlMutex_ while it joins this very
    // thread; the wait gives up once a stop is requested elsewhere.
    if (!LockPolling(controlMutex_, [this] { return stopRequested_.load(); })) return;
    std::lock_guard<std::timed_mutex> control(controlMutex_, std::adopt_lock);
    // Only the caller that first sets the flag records the reason.
    if (stopRequested_.exchange(true)) return;
    stopReason_.store(code);
    bucket_.MarkStopped(code);
    // The data connection is of no further use; ending it also frees the
    // other thread from a read that waits.
    EndConnectionOnce();
    // A refused disable is swallowed; the stored reason remains what readers see.
    try {
        DisableLocked();
    } catch (...) {
    }
}

int StreamWatchdog::DisableLocked() {
    // The disable write, like the enable write, happens with packetMutex_ held.
    std::lock_guard<std::mutex> packet(packetMutex_);
    stopRequested_.store(true);
    Logger::GetInstance()->LogForDevice(DQX_TRACE, "Disabling device stream",
                                        device_->GetUserHandle());
    const int result = regs::WriteRegisterUInt32(device_, reg::kStreamEnable, 0);
    stopResult_.store(result);
    // The device's "not running" answer counts as a successful disable.
    if (result != DQXE_SUCCESS && result != reg::kStreamNotRunningDeviceError) {
        Logger::GetInstance()->LogFormattedForDevice(DQX_ERROR, device_->GetUserHandle(),
                                                     "Error notifying device of stream stop: %d",
                                                     result);
        throw result;
    }
    return result;
}

void StreamWatchdog::StartStream() {
    std::lock_guard<std::timed_mutex> control(controlMutex_);
    // Once started, later calls do nothing.
    if (started_.load()) return;
    int result;
    {
        std::lock_guard<std::mutex> packet(packetMutex_);
        Logger::GetInstance()->LogForDevice(DQX_TRACE, "Enabling device stream",
                                            device_->GetUserHandle());
        result = regs::WriteRegisterUInt32(device_, reg::kStreamEnable, 1);
    }
    if (result != DQXE_SUCCESS) {
        Logger::GetInstance()->LogFormattedForDevice(DQX_ERROR, device_->GetUserHandle(),
                                                     "Stream start error: %d", result);
        // A failed enable leaves the stream stopped, with the write's error as the reason.
        stopRequested_.store(true);
        stopReason_.store(result);
        throw result;
    }
    // Reset only after the device accepted the enable.
    stopRequested_.store(false);
    stopReason_.store(DQXE_SUCCESS);
    started_.store(true);
}

void StreamWatchdog::StopStream(int reason) {
    std::lock_guard<std::timed_mutex> control(controlMutex_);
    stopRequested_.store(true);
    stopReason_.store(reason);
    bucket_.MarkStopped(reason);
    // Ending the connection first wakes a read that waits for a packet that
    // may never come (a burst that is over, a slow stream).
    EndConnectionOnce();
    // A refused disable is held until the threads are joined, so they are joined even then.
    int error = DQXE_SUCCESS;
    try {
        DisableLocked();
    } catch (int code) {
        error = code;
    }
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        if (first_.joinable()) first_.join();
        if (second_.joinable()) second_.join();
    }
    // The device's "not running" answer is not raised.
    if (error != DQXE_SUCCESS && error != reg::kStreamNotRunningDeviceError) throw error;
}

void StreamWatchdog::DisableDeviceStream() {
    std::lock_guard<std::timed_mutex> control(controlMutex_);
    DisableLocked();
}

bool StreamWatchdog::IsRunning() const {
    std::lock_guard<std::mutex> lock(threadMutex_);
    // A thread counts until it is joined, even after its loop has ended.
    return first_.joinable() || second_.joinable();
}

bool StreamWatchdog::WasDisabled() const {
    const int result = stopResult_.load();
    return result == DQXE_SUCCESS || result == reg::kStreamNotRunningDeviceError;
}

}  // namespace dqx
