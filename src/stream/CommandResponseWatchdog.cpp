/*
 * Polls the device for stream samples on a single thread. Each Iteration asks Collect for a whole
 * number of scans; Collect issues paced Requests of at most one packet; Request reads raw frames
 * over the command link, parses each frame header and converts samples into values_. Burst streams
 * count down remaining scans so the last request asks only for what is left, and a burst-complete
 * frame stops further frames and requests. Status, skipped scans and backlog from the latest
 * frames go to the sample bucket with the values, and errors are thrown as int codes.
 */
#include "stream/CommandResponseWatchdog.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "api/DecoratedAPI.h"
#include "api/TevorakM.h"
#include "calibration/CalibrationStrategy.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "log/Logger.h"
#include "modbus/UserIntent.h"
#include "stream/StreamBucket.h"
#include "stream/StreamDataReader.h"
#include "stream/StreamStatus.h"

namespace dqx {

namespace {
constexpr int kBytesPerSample = 2;

// Time the device takes to fill a packet: 1000 scans/s, 4 channels and 64 samples give 1000 / 1000
// / 4 * 64 = 16 ms.
double MsPerPacket(const StreamReceiverSetup& setup) {
    return 1000.0 / setup.scanRate / std::max(1, setup.channels->numChannels) *
           std::max(1, setup.samplesPerPacket);
}

// Only data type 0 is handled; samples are then read as kBytesPerSample bytes each.
int CheckedDataType(int dataType) {
    if (dataType != 0) {
        Logger::GetInstance()->Log(DQX_ERROR, "CommandResponseWatchdog - Unexpected data type");
        throw static_cast<int>(DQXE_UNEXPECTED_CASE);
    }
    return dataType;
}
}  // namespace

// Splits count into frames of at most kMaxFrameSamples, with the last one short; a count of zero
// or less gives no frames.
std::vector<int> CommandResponseWatchdog::FrameSizes(int count) {
    std::vector<int> sizes;
    for (int left = count; left > 0; left -= kMaxFrameSamples)
        sizes.push_back(std::min(left, kMaxFrameSamples));
    return sizes;
}

CommandResponseWatchdog::CommandResponseWatchdog(const StreamReceiverSetup& setup)
    : StreamWatchdog(setup),
      bytes_(static_cast<size_t>(56 + 4 * std::max(0, setup.samplesPerPacket))),
      values_(static_cast<size_t>(std::max(0, setup.samplesPerPacket))),
      burstScansLeft_(setup.burstNumScans),
      pacer_("device", static_cast<int>(MsPerPacket(setup)), setup.samplesPerPacket,
             std::max(1, setup.channels->numChannels),
             LibraryConfigurations::GetInstance()->GetDouble("DQX_STREAM_SLEEP_FACTOR")) {
    CheckedDataType(dataType_);
    if (samplesPerPacket_ < 1) {
        Logger::GetInstance()->Log(DQX_ERROR,
                                   "Must supply a positive number of samples per packet");
        throw static_cast<int>(DQXE_INVALID_VALUE);
    }
    samplesPerIteration_ =
        SamplesPerIteration(samplesPerPacket_, channels_.numChannels, burstScansLeft_);
    std::ostringstream text;
    text << "CommandResponse streaming initialized. "
         << "DQX buffer size: " << bucket_.FreeCapacity() / std::max(1, channels_.numChannels)
         << " scans"
         << ", deviceScanRate: " << scanRate_
         << ", msPerPacket: " << static_cast<long long>(MsPerPacket(setup));
    Logger::GetInstance()->LogForDevice(DQX_TRACE, text.str(), device_->GetUserHandle());
    // Only one thread is started: this watchdog requests and converts in the same loop.
    StartThreads([this] { Iteration(); }, 0, nullptr, 0);
}

CommandResponseWatchdog::~CommandResponseWatchdog() {
    ShutDown();
}

// There is no receive buffer of its own to report, so both are zero.
void CommandResponseWatchdog::GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) {
    *bufferSize = 0;
    *bytesQueued = 0;
}

// Rounds down to whole scans and, in a burst, to what is left. For example, 25 samples over 4
// channels gives 24; with 3 burst scans left, min(12, 25) = 12.
int CommandResponseWatchdog::SamplesPerIteration(int samplesPerPacket, int channels,
                                                 int64_t burstScansLeft) {
    channels = std::max(1, channels);
    int64_t samples = samplesPerPacket;
    if (burstScansLeft > 0) samples = std::min<int64_t>(burstScansLeft * channels, samples);
    return static_cast<int>(samples - samples % channels);
}

void CommandResponseWatchdog::Iteration() {
    // Idles until started, after a stop, and after a burst's end.
    if (stopRequested_.load() || !started_.load() || burstComplete_.load()) {
        IdlePace();
        return;
    }
    // The pacer starts at the first working iteration, not at construction, so its timing begins
    // when streaming does.
    if (!pacerStarted_) {
        pacer_.Start();
        pacerStarted_ = true;
    }
    const Frames got = Collect(samplesPerIteration_);
    const int channels = std::max(1, channels_.numChannels);
    if (burst_ && burstScansLeft_ > 0) {
        burstScansLeft_ -= got.returned / channels;
        // Clamped at zero, because SamplesPerIteration applies the burst limit only while the
        // count is positive.
        if (burstScansLeft_ < 0) burstScansLeft_ = 0;
    }
    lastStatus_.store(got.status);
    // Backlog bytes become scans: 256 bytes over 4 channels at 2 bytes each is 32 scans.
    AddToBucket(got.returned, values_.data(), got.backlogBytes / (kBytesPerSample * channels),
                got.skipped, got.status);
    // Recomputed after each iteration so the next collection fits the burst scans that remain.
    samplesPerIteration_ =
        SamplesPerIteration(samplesPerPacket_, channels_.numChannels, burstScansLeft_);
}

CommandResponseWatchdog::Frames CommandResponseWatchdog::Collect(int count) {
    const int channels = std::max(1, channels_.numChannels);
    // Both checks require a count that is a positive whole number of scans.
    if (count % channels != 0) {
        std::fprintf(stderr, "numSamples (%d) %% channelList->numChannels (%d) != 0\n", count,
                     channels);
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
    if (count == 0) {
        std::fprintf(stderr, "numSamples == 0\n");
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
    Frames total;
    int requests = 0;
    // A burst's end stops the loop early, so total.returned may be below count.
    while (total.returned < count && !burstComplete_.load()) {
        // A stop ends the collection; the thread loop then sees the stop.
        if (stopRequested_.load()) throw static_cast<int>(DQXE_STREAM_NOT_RUNNING);
        pacer_.Pace(stopRequested_);
        // Each request is at most one packet: 60 samples with 25 per packet go as 25, 25 and 10.
        const int ask = std::min(samplesPerPacket_, count - total.returned);
        const Frames got = Request(ask, values_.data() + total.returned);
        ++requests;
        pacer_.SetBacklog(got.backlogBytes / kBytesPerSample);
        total.returned += got.returned;
        total.backlogBytes = got.backlogBytes;
        // The status and skipped count kept are the latest non-zero ones, and a burst's end clears
        // skipped.
        if (got.status != 0) total.status = got.status;
        if (got.skipped != 0) total.skipped = got.skipped;
        if (got.status == DQX_STREAM_STATUS_BURST_COMPLETE) total.skipped = 0;
    }
    if (total.returned > count) {
        std::fprintf(stderr, "numSamplesReturned > numSamples: %d > %d (numPartialReads %d)\n",
                     total.returned, count, requests);
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
    return total;
}

CommandResponseWatchdog::Frames CommandResponseWatchdog::Request(int count, double* out) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    const std::vector<int> sizes = FrameSizes(count);
    std::vector<int> addresses(sizes.size(), kDataAddress), registers;
    size_t byteCount = 0;
    for (int samples : sizes) {
        registers.push_back(samples + kFrameHeaderRegisters);
        byteCount += static_cast<size_t>(2 * (samples + kFrameHeaderRegisters));
    }
    // Each frame needs 2 bytes per register, header registers included, and all frames together
    // must fit bytes_.
    if (byteCount > bytes_.size()) {
        logger->Log(DQX_ERROR,
                    "Please contact Tevorak: AddFramesToIntent -- byteDataOffset > byteDataSize");
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
    int code;
    {
        std::lock_guard<std::mutex> packet(packetMutex_);
        // Checked under packetMutex_ right before sending, so no request goes out once a stop has
        // been seen.
        if (!started_.load() || stopRequested_.load())
            throw static_cast<int>(DQXE_STREAM_NOT_RUNNING);
        UserIntent request;
        request.SetDevice(device_);
        // Frames that do not fit one packet go out in as many as they need.
        IntentOptions options;
        options.SetAllowsMultipleFeedbacks(true);
        options.allowsSingleDirection = true;
        request.SetOptions(options);
        // The device hands out each sample once: a repeated request would
        // get the next samples and pass them off as the lost ones.
        request.SetRepeatable(false);
        code = regs::ReadFramesRaw(&request, static_cast<int>(sizes.size()), addresses.data(),
                                   registers.data(), bytes_.data());
    }
    if (code != DQXE_SUCCESS) {
        logger->Log(DQX_ERROR, "Stream sample request failure: " + std::to_string(code));
        throw code;
    }

    Frames result;
    size_t offset = 0;
    // Frames lie back to back in bytes_; after a burst-complete frame is converted, the rest are
    // not.
    for (size_t f = 0; f < sizes.size() && !burstComplete_.load(); ++f) {
        const uint8_t* frame = bytes_.data() + offset;
        offset += static_cast<size_t>(2 * registers[f]);
        const StreamDataHeader header = StreamDataReader::ReadFrameHeader(frame, sizes[f]);
        if (header.status != 0) result.status = header.status;
        // A recovered frame carries its skipped-scan count in info.
        if (header.status == DQX_STREAM_STATUS_RECOVERED) result.skipped = header.info;
        if (header.status == DQX_STREAM_STATUS_BURST_COMPLETE) {
            burstComplete_.store(true);
            result.skipped = 0;
        }
        // Converts header.returned samples, which can be fewer than the frame asked for, placing
        // them after what earlier frames produced.
        calibration_->ConvertWire(frame + StreamDataReader::kFrameHeaderBytes, header.returned,
                                  kBytesPerSample, channels_, channelIndex_, out + result.returned);
        result.returned += header.returned;
        result.backlogBytes = header.backlogBytes;
    }
    if (logger->WouldLog(DQX_TRACE)) {
        logger->LogFormattedForDevice(DQX_TRACE, device_->GetUserHandle(),
                                      "End CommandResponse stream request iteration. "
                                      "numSamplesReturned: %d, streamStatus: %d, "
                                      "numSkippedScans: %d",
                                      result.returned, result.status, result.skipped);
    }
    return result;
}

}  // namespace dqx
