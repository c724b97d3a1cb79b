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
      maxReadBytes_(static_cast<int64_t>(std::max(1, connection_->MaxPacketsPerRead())) *
                    packetBytes_),
      byteQueue_(ByteQueueCapacity(setup.scanRate, setup.channels->numChannels,
                                   setup.dataType == 3 ? 4 : 2, packetBytes_),
                 packetBytes_),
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
    // Room for at least one whole packet in the queue; the reading thread
    // receives straight into it. A full queue is waited on, not overwritten.
    int64_t room = 0;
    uint8_t* at = byteQueue_.WritePosition(maxReadBytes_, &room);
    while (room < packetBytes_) {
        if (stopRequested_.load()) return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        at = byteQueue_.WritePosition(maxReadBytes_, &room);
    }
    {
        std::lock_guard<std::mutex> packet(packetMutex_);
        // As many whole packets as are there, up to the room; a packet begun
        // is finished before anything else is asked for.
        while (readFill_ == 0 || readFill_ % packetBytes_ != 0) {
            if (stopRequested_.load()) return;
            const int64_t begun = readFill_ % packetBytes_;
            const int64_t want = begun != 0 ? packetBytes_ - begun : room - readFill_;
            const int got =
                connection_->ReadStream(at + readFill_, static_cast<int>(want), packetBytes_);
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
    const int received = static_cast<int>(readFill_ / packetBytes_);
    readFill_ = 0;
    // Each packet is checked in order; the ones before a bad packet still go
    // to the converting thread, as they would have one at a time.
    int checked = 0;
    try {
        while (checked < received) {
            const uint8_t* packet = at + static_cast<int64_t>(checked) * packetBytes_;
            const bool burstEnd =
                burst_ && StreamField16(packet + 12) == DQX_STREAM_STATUS_BURST_COMPLETE;
            if (burstEnd) burstComplete_.store(true);
            StreamDataReader::CheckPacketHeader(packet, packetBytes_, packetCounter_);
            ++packetCounter_;
            ++checked;
            if (burstEnd) break;  // what follows a burst's end is not part of it
        }
    } catch (int) {
        PublishPackets(checked);
        throw;
    }
    PublishPackets(checked);
}

void AutoResponseWatchdog::PublishPackets(int packets) {
    const int64_t count = static_cast<int64_t>(packets) * packetBytes_;
    const int64_t published = byteQueue_.Publish(count);
    if (published < count) {
        std::fprintf(stderr,
                     "Device-reading stream thread needed to produce %d bytes but produced %u\n",
                     static_cast<int>(count), static_cast<unsigned>(published));
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
}

const uint8_t* AutoResponseWatchdog::WaitForBytes(int offset, int count, const char* what) {
    const int64_t needed = static_cast<int64_t>(offset) + count;
    while (byteQueue_.BytesQueued() < needed) {
        if (stopRequested_.load()) throw static_cast<int>(DQXE_STREAM_NOT_RUNNING);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::min(bytesWaitUs_, kMaxWaitSliceUs)));
    }
    int64_t available = 0;
    const uint8_t* bytes = byteQueue_.ReadPosition(&available);
    if (available < needed) {
        std::fprintf(
            stderr,
            "Sample-producing stream thread needed to consume %u %s bytes but consumed %u\n",
            static_cast<unsigned>(count), what,
            static_cast<unsigned>(std::max<int64_t>(0, available - offset)));
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
    return bytes;
}

void AutoResponseWatchdog::ProduceIteration() {
    if (!started_.load() || lastStatus_.load() == DQX_STREAM_STATUS_BURST_COMPLETE) {
        IdlePace();
        return;
    }
    WaitForBytes(0, 8, "header");
    // Every queued packet's length field was checked against the packet size,
    // and a packet lies in one piece: converted where it lies, then released.
    const uint8_t* packet = WaitForBytes(8, packetBytes_ - 8, "frame");

    const StreamDataHeader header = StreamDataReader::ReadPacketHeader(packet);
    const int status = header.status;
    lastStatus_.store(status);
    const int channels = std::max(1, channels_.numChannels);
    const int backlogScans = header.backlogBytes / (bytesPerSample_ * channels);

    const int count = (packetBytes_ - kHeaderBytes) / bytesPerSample_;
    calibration_->ConvertWire(packet + kHeaderBytes, count, bytesPerSample_, channels_,
                              channelIndex_, values_.data());
    byteQueue_.Release(packetBytes_);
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
