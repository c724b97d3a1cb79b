#include "stream/AutoResponseWatchdog.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "api/TevorakM.h"
#include "calibration/CalibrationStrategy.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "log/Logger.h"
#include "platform/Platform.h"
#include "stream/StreamBucket.h"
#include "stream/StreamDataReader.h"
#include "stream/StreamStatus.h"
#include "transport/AutoResponseConnection.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
constexpr int kManualTimeoutMode = 2;
// Longest single pause of a thread that waits for data, so that a stop is
// seen quickly however slow the stream.
constexpr int kMaxWaitSliceUs = 20000;

bool NearDummy(double value) {
    return std::fabs(value - StreamBucket::kDummyValue) < 0.01;
}

int ClampToInt(double value) {
    if (!(value < static_cast<double>(INT_MAX))) return INT_MAX;
    return value < 0 ? 0 : static_cast<int>(value);
}
}  // namespace

int64_t AutoResponseWatchdog::ByteQueueCapacity(double scanRate, int numChannels,
                                                int bytesPerSample, int packetBytes) {
    const double formula = std::trunc(16.0 * (scanRate / 100 + 1) +
                                      20.0 * (scanRate + 1) * numChannels * bytesPerSample) +
                           1;
    // A queue smaller than a packet could never take one: the reading thread
    // would wait for room forever.
    const double minimum = 2.0 * packetBytes + 1;
    const double capacity = std::max(formula, minimum);
    if (!(capacity <= static_cast<double>(INT_MAX)))
        throw std::length_error("stream byte queue too large");
    return static_cast<int64_t>(capacity);
}

double AutoResponseWatchdog::CalculatedTimeoutMs(double msPerPacket) {
    return msPerPacket >= 1000 ? std::trunc(msPerPacket * 25 + 1000)
                               : std::trunc(msPerPacket * 100 + 1000);
}

AutoResponseWatchdog::AutoResponseWatchdog(const StreamReceiverSetup& setup,
                                           std::unique_ptr<AutoResponseConnection> connection)
    : StreamWatchdog(setup),
      connection_(std::move(connection)),
      packetBytes_(kHeaderBytes + 2 * setup.samplesPerPacket),
      byteQueue_(static_cast<size_t>(ByteQueueCapacity(setup.scanRate, setup.channels->numChannels,
                                                       setup.dataType == 3 ? 4 : 2,
                                                       kHeaderBytes + 2 * setup.samplesPerPacket) -
                                     1)),
      readPacket_(static_cast<size_t>(packetBytes_)),
      producePacket_(static_cast<size_t>(packetBytes_)),
      values_(static_cast<size_t>(std::max(1, (packetBytes_ - kHeaderBytes) / bytesPerSample_))) {
    std::shared_ptr<LibraryConfigurations> config = LibraryConfigurations::GetInstance();
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    const int handle = device_->GetUserHandle();
    const double msPerPacket = msPerIteration_;

    const int increment = config->GetInt("DQX_STREAM_BYTES_WAIT_INCREMENT");
    bytesWaitUs_ = increment > 0 ? increment : ClampToInt(msPerPacket * 1000 * 0.5);
    bytesWaitUs_ = std::max(1, bytesWaitUs_);

    const int transfersPerSecond = config->GetInt("DQX_STREAM_TRANSFERS_PER_SECOND");
    if (config->GetInt("DQX_STREAM_RECEIVE_TIMEOUT_MODE") == kManualTimeoutMode) {
        manualTimeout_ = true;
        receiveTimeoutMs_ = config->GetInt("DQX_STREAM_RECEIVE_TIMEOUT_MS");
        if (receiveTimeoutMs_ == 0) {
            receiveTimeoutMs_ =
                connection_->InfiniteTimeoutIncrement(transfersPerSecond, ClampToInt(msPerPacket));
            logger->LogFormatted(DQX_TRACE,
                                 "Infinite AutoResponse stream timeout detected. Using increments "
                                 "of %d milliseconds",
                                 receiveTimeoutMs_);
        }
    } else {
        receiveTimeoutMs_ = ClampToInt(CalculatedTimeoutMs(msPerPacket));
    }
    logger->LogFormattedForDevice(DQX_TRACE, handle, "AutoResponse stream timeout: %d ms",
                                  receiveTimeoutMs_);
    connection_->SetTimeout(receiveTimeoutMs_);

    burstScansLeft_ = setup.burstNumScans;
    burstSamplesLeft_ = std::max(1, channels_.numChannels) - 1;

    StartThreads([this] { ReadIteration(); }, Platform::kPriorityDeviceReader,
                 [this] { ProduceIteration(); }, Platform::kPrioritySampleProducer);

    connection_->PrepareForStreaming(packetBytes_);
    std::ostringstream text;
    text << "AutoResponse streaming initialized. "
         << "DQX buffer size: " << bucket_.FreeCapacity() << " scans"
         << ", deviceScanRate: " << scanRate_ << ", samplesPerPacket: " << samplesPerPacket_
         << ", expected time per packet: " << msPerPacket << " ms"
         << " (to maintain " << transfersPerSecond << " iterations per second)"
         << ", num scans (burst): " << burstNumScans_;
    logger->LogForDevice(DQX_TRACE, text.str(), handle);
}

AutoResponseWatchdog::~AutoResponseWatchdog() {
    ShutDown([this] { connection_->Close(); });
}

void AutoResponseWatchdog::GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) {
    connection_->GetReceiveBufferStatus(bufferSize, bytesQueued);
}

void AutoResponseWatchdog::EndConnection() {
    connection_->EndStreaming();
}

void AutoResponseWatchdog::ReadIteration() {
    if (!started_.load() || lastStatus_.load() == DQX_STREAM_STATUS_BURST_COMPLETE ||
        burstComplete_.load()) {
        IdlePace();
        return;
    }
    {
        std::lock_guard<std::mutex> packet(packetMutex_);
        while (readFill_ < packetBytes_) {
            if (stopRequested_.load()) return;
            const int got = connection_->ReadStream(readPacket_.data() + readFill_,
                                                    packetBytes_ - readFill_, packetBytes_);
            if (got >= 0) {
                readFill_ += got;
                continue;
            }
            if (stopRequested_.load()) return;  // the connection was ended on purpose
            // A time-out is only a quiet spell where the user chose to wait
            // without limit, or in a burst; the bytes read so far are kept.
            const bool tolerated = connection_->WasTimeout() && (manualTimeout_ || burst_);
            if (tolerated) return;
            // Only the stream connection failed: the command link is left as
            // it is, so that telling the device to stop goes over it while it
            // works. A device that is gone fails that request, which marks
            // the link lost and reconnects.
            connection_->ReportReadFailure(packetBytes_, -1);
        }
    }
    readFill_ = 0;
    const uint8_t* packet = readPacket_.data();
    if (burst_ && StreamField16(packet + 12) == DQX_STREAM_STATUS_BURST_COMPLETE)
        burstComplete_.store(true);
    StreamDataReader::CheckPacketHeader(packet, packetBytes_, packetCounter_);
    ++packetCounter_;

    while (static_cast<int>(byteQueue_.write_available()) < packetBytes_) {
        if (stopRequested_.load()) return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const size_t pushed = byteQueue_.push(packet, static_cast<size_t>(packetBytes_));
    if (static_cast<int>(pushed) < packetBytes_) {
        std::fprintf(stderr,
                     "Device-reading stream thread needed to produce %d bytes but produced %u\n",
                     packetBytes_, static_cast<unsigned>(pushed));
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
}

void AutoResponseWatchdog::TakeBytes(uint8_t* out, int count, const char* what) {
    while (static_cast<int>(byteQueue_.read_available()) < count) {
        if (stopRequested_.load()) throw static_cast<int>(DQXE_STREAM_NOT_RUNNING);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::min(bytesWaitUs_, kMaxWaitSliceUs)));
    }
    const size_t got = byteQueue_.pop(out, static_cast<size_t>(count));
    if (static_cast<int>(got) < count) {
        std::fprintf(
            stderr,
            "Sample-producing stream thread needed to consume %u %s bytes but consumed %u\n",
            static_cast<unsigned>(count), what, static_cast<unsigned>(got));
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
}

void AutoResponseWatchdog::ProduceIteration() {
    if (!started_.load() || lastStatus_.load() == DQX_STREAM_STATUS_BURST_COMPLETE) {
        IdlePace();
        return;
    }
    uint8_t* packet = producePacket_.data();
    TakeBytes(packet, 8, "header");
    // Every queued packet's length field was checked against the packet size.
    TakeBytes(packet + 8, packetBytes_ - 8, "frame");

    const StreamDataHeader header = StreamDataReader::ReadPacketHeader(packet);
    const int status = header.status;
    lastStatus_.store(status);
    const int channels = std::max(1, channels_.numChannels);
    const int backlogScans = header.backlogBytes / (bytesPerSample_ * channels);

    const int count = (packetBytes_ - kHeaderBytes) / bytesPerSample_;
    calibration_->ConvertWire(packet + kHeaderBytes, count, bytesPerSample_, channels_,
                              channelIndex_, values_.data());
    const int keep = CountBurst(values_.data(), count, status);
    AddToBucket(keep, values_.data(), backlogScans, header.Skipped(), status);
}

int AutoResponseWatchdog::CountBurst(const double* values, int count, int status) {
    if (!burst_) return count;
    const int channels = std::max(1, channels_.numChannels);
    for (int i = 0; i < count; ++i) {
        const bool dummy = NearDummy(values[i]);
        // Past the burst's last scan the device fills the packet with dummies.
        if (status == DQX_STREAM_STATUS_BURST_COMPLETE && dummy && burstScansLeft_ <= 0) return i;
        if (dummy) continue;
        if (burstSamplesLeft_ == 0) {
            --burstScansLeft_;
            burstSamplesLeft_ = channels - 1;
        } else {
            --burstSamplesLeft_;
        }
    }
    return count;
}

}  // namespace dqx
