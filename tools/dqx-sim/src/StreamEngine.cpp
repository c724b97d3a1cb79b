/*
 * Generates simulated stream scans for one device. Start checks the scan list and splits it into
 * input addresses, whose computed samples go into a FIFO, and output-bank channels, which are
 * played once per scan. Advance generates the scans that the elapsed time and scan rate make due,
 * and injects any armed overflow or status fault. Samples leave the FIFO as pushed packets through
 * NextPacket or as command-response frames through ReadFrame; both use Take, which folds the
 * statuses of the samples it takes into one status and info pair. running_ goes false once a
 * finished generation's FIFO has drained.
 */
#include "StreamEngine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "DeviceErrors.h"
#include "SimLog.h"
#include "WireFormat.h"

namespace dqxsim {

namespace {
// Limits the FIFO to 1,048,576 samples; Advance drops the oldest samples beyond this when nothing
// reads them.
constexpr size_t kMaxFifoSamples = 1u << 20;
// Limits the scans that one Advance call generates, so a long gap between calls does not block the
// caller; the remaining scans come on later calls.
constexpr uint64_t kMaxScansPerAdvance = 200000;
}  // namespace

// Gives a repeatable value per address and scan: address 3 at scan 10 gives (3000 + 10) % 65535 =
// 3010. The result is at most 65534, so it never equals the 0xFFFF left in unfilled packet slots.
uint16_t StreamEngine::SignalValue(uint32_t address, uint64_t scan) {
    return static_cast<uint16_t>((1000ull * address + scan) % 65535ull);
}

// Addresses outside 4800..4898 are inputs; inside that range, only 4895, 4897 and 4898 are.
bool StreamEngine::IsInChannel(uint32_t address) {
    if (address < 4800 || address > 4898) return true;
    return address == 4895 || address == 4897 || address == 4898;
}

// Returns 0 for a non-positive, NaN or infinite request. Otherwise the rate is clamped to
// kMaxSampleRate divided by the address count (at least 1), then set to kClockHz over a whole
// divisor rounded to nearest and at least 1. A divisor above 32 bits also gives 0.
float StreamEngine::ResolveScanRate(float requested, uint32_t numAddresses) {
    if (!(requested > 0.0f) || !std::isfinite(requested)) return 0.0f;
    double rate = requested;
    double maximum = kMaxSampleRate / (numAddresses == 0 ? 1 : numAddresses);
    if (rate > maximum) rate = maximum;
    double divisor = std::round(kClockHz / rate);
    if (divisor < 1) divisor = 1;
    if (divisor > 4294967295.0) return 0.0f;
    return static_cast<float>(kClockHz / divisor);
}

// Returns kStreamConfigInvalid for a non-positive or NaN rate, or for a list that is empty or
// longer than kMaxScanList. Addresses that are neither inputs nor output-bank channels are
// ignored. On success, all scan, packet, FIFO and fault state is reset, generation_ changes, and
// pending faults are armed relative to scan 0; a running stream simply restarts.
uint16_t StreamEngine::Start(const Settings& settings, Clock::time_point now, FaultPlan& faults) {
    if (!(settings.scanRate > 0) || settings.scanList.empty() ||
        settings.scanList.size() > kMaxScanList) {
        return deviceerror::kStreamConfigInvalid;
    }
    std::vector<uint32_t> inChannels;
    std::vector<int> outChannels;
    for (uint32_t address : settings.scanList) {
        if (IsInChannel(address)) {
            inChannels.push_back(address);
        } else if (StreamOutBank::ScanEntryChannel(address) >= 0) {
            outChannels.push_back(StreamOutBank::ScanEntryChannel(address));
        }
    }
    // In pushed mode with inputs, samplesPerPacket must lie between 1 and maxSamplesPerPacket.
    bool pushed = settings.target != kCommandResponseTarget;
    if (pushed && !inChannels.empty() &&
        (settings.samplesPerPacket == 0 ||
         settings.samplesPerPacket > settings.maxSamplesPerPacket)) {
        return deviceerror::kStreamConfigInvalid;
    }
    if (running_) SimLog::Info("stream enabled while running: restarting it");

    settings_ = settings;
    inChannels_ = std::move(inChannels);
    outChannels_ = std::move(outChannels);
    running_ = true;
    generationDone_ = false;
    burstFinished_ = false;
    ++generation_;
    start_ = now;
    nextScan_ = 0;
    realScans_ = 0;
    packetCounter_ = 0;
    packetsBuilt_ = 0;
    fifo_.clear();
    fifoOverflowLogged_ = false;
    overflowArmed_ = false;
    statusArmed_ = false;
    ArmFaults(faults);
    return 0;
}

// Returns false when already stopped. Queued samples are discarded, so later reads get nothing.
bool StreamEngine::Stop() {
    if (!running_) return false;
    running_ = false;
    ++generation_;
    fifo_.clear();
    return true;
}

// Converts packets to scans, rounding up to whole scans. For example, 2 packets of 25 samples with
// 3 inputs need ceil(50/3) = 17 scans. With no packet size or no inputs, each packet counts as 5
// scans.
int64_t StreamEngine::ScansPerPackets(int packets) const {
    if (settings_.samplesPerPacket == 0 || inChannels_.empty()) return 5 * packets;
    uint64_t samples = static_cast<uint64_t>(packets) * settings_.samplesPerPacket;
    return static_cast<int64_t>((samples + inChannels_.size() - 1) / inChannels_.size());
}

// Takes at most one overflow fault and one status fault from the plan, each only while none of
// that kind is armed. Positions count from nextScan_, and a negative value means a packet-based
// default. With 25 samples per packet, 3 inputs and nextScan_ at 100, the overflow starts at scan
// 117 and its dummy scan comes at 126.
void StreamEngine::ArmFaults(FaultPlan& faults) {
    if (!overflowArmed_) {
        if (auto fault = faults.TakeOverflow()) {
            overflowAt_ = nextScan_ + static_cast<uint64_t>(
                                          fault->atScan >= 0 ? fault->atScan : ScansPerPackets(2));
            overflowDummyAt_ =
                overflowAt_ + static_cast<uint64_t>(fault->recoveryScans >= 0 ? fault->recoveryScans
                                                                              : ScansPerPackets(1));
            overflowSkip_ = static_cast<uint16_t>(fault->skippedScans);
            overflowArmed_ = true;
            SimLog::Info("stream overflow armed: status 2940 from scan " +
                         std::to_string(overflowAt_) + ", dummy scan at " +
                         std::to_string(overflowDummyAt_) + ", " + std::to_string(overflowSkip_) +
                         " skipped");
        }
    }
    if (!statusArmed_) {
        if (auto fault = faults.TakeStreamStatus()) {
            statusAt_ = nextScan_ + static_cast<uint64_t>(fault->atScan >= 0 ? fault->atScan
                                                                             : ScansPerPackets(2));
            statusCode_ = fault->status;
            statusArmed_ = true;
            SimLog::Info("stream status " + std::to_string(statusCode_) + " armed at scan " +
                         std::to_string(statusAt_));
        }
    }
}

// Scan n is due at start_ + n / scanRate, so floor(elapsed * rate) + 1 scans are due. At rate 100
// with 0.055 s elapsed, that is floor(5.5) + 1 = 6, so scans 0 to 5. Each scan queues one sample
// per input and plays each output channel once. Generation ends at a status-fault scan or after
// burstScans real scans.
void StreamEngine::Advance(Clock::time_point now, FaultPlan& faults, StreamOutBank& streamOut,
                           RegisterMemory& memory, SimCounters& counters) {
    if (!running_ || generationDone_) return;
    ArmFaults(faults);
    double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 0) elapsed = 0;
    // The due count is capped at 1e15 so the conversion to uint64_t stays in range.
    double dueScans = std::floor(elapsed * settings_.scanRate) + 1;
    const uint64_t due =
        dueScans > 1e15 ? static_cast<uint64_t>(1e15) : static_cast<uint64_t>(dueScans);
    uint64_t taken = 0;
    while (nextScan_ < due && !generationDone_ && taken++ < kMaxScansPerAdvance) {
        const uint64_t scan = nextScan_;
        // Only the first input's dummy sample carries kStatusRecovered and the skipped count.
        // nextScan_ then jumps past the skipped scans, which are never generated, and realScans_
        // does not count the dummy.
        if (overflowArmed_ && scan >= overflowDummyAt_) {
            // The dummy scan stands in for this scan and the skipped ones after it.
            for (size_t c = 0; c < inChannels_.size(); ++c) {
                fifo_.push_back(Sample{kDummySample, c == 0 ? kStatusRecovered : uint16_t{0},
                                       c == 0 ? overflowSkip_ : uint16_t{0}});
            }
            nextScan_ = scan + overflowSkip_ + 1;
            overflowArmed_ = false;
            continue;
        }
        // Every input sample from overflowAt_ up to the dummy scan is tagged kStatusRecovering.
        const uint16_t tag = overflowArmed_ && scan >= overflowAt_ ? kStatusRecovering : 0;
        // A status fault marks only the first input's sample, and the generation ends after that
        // scan.
        const bool errorHere = statusArmed_ && scan >= statusAt_;
        for (size_t c = 0; c < inChannels_.size(); ++c) {
            uint16_t status = c == 0 && errorHere ? statusCode_ : tag;
            fifo_.push_back(Sample{SignalValue(inChannels_[c], scan), status, 0});
        }
        for (int channel : outChannels_) {
            if (streamOut.Play(channel, memory)) counters.Add(Counter::StreamOutPlayed);
        }
        ++realScans_;
        ++nextScan_;
        if (errorHere) {
            statusArmed_ = false;
            generationDone_ = true;
        }
        if (settings_.burstScans != 0 && realScans_ >= settings_.burstScans) {
            generationDone_ = true;
            burstFinished_ = true;
        }
    }
    // Trimming runs after generation, so the newest samples are always the ones kept.
    if (fifo_.size() > kMaxFifoSamples) {
        if (!fifoOverflowLogged_) {
            SimLog::Info("stream samples are not being collected; dropping the oldest");
            fifoOverflowLogged_ = true;
        }
        while (fifo_.size() > kMaxFifoSamples) fifo_.pop_front();
    }
    // running_ stays true until the last samples of a finished generation have been read.
    if (generationDone_ && fifo_.empty()) running_ = false;
}

// Pops up to count samples into out as 16-bit values. The reported status is the last error status
// seen if there is one, else recovered, else recovering, else 0. info keeps the skip count only
// when the result is recovered. When this call drains a finished generation, a burst end without
// an error reports kStatusBurstComplete, and the stream stops running.
size_t StreamEngine::Take(size_t count, uint8_t* out, uint16_t& status, uint16_t& info) {
    bool recovered = false;
    bool recovering = false;
    uint16_t error = 0;
    info = 0;
    size_t taken = 0;
    while (taken < count && !fifo_.empty()) {
        const Sample sample = fifo_.front();
        fifo_.pop_front();
        Put16(out + 2 * taken, sample.raw);
        if (sample.status == kStatusRecovered) {
            recovered = true;
            info = sample.info;
        } else if (sample.status == kStatusRecovering) {
            recovering = true;
        } else if (sample.status != 0) {
            error = sample.status;
        }
        ++taken;
    }
    status = error != 0 ? error : recovered ? kStatusRecovered : recovering ? kStatusRecovering : 0;
    if (status != kStatusRecovered) info = 0;
    if (generationDone_ && fifo_.empty()) {
        // The last samples of the stream.
        if (burstFinished_ && error == 0) {
            status = kStatusBurstComplete;
            info = 0;
        }
        running_ = false;
    }
    return taken;
}

// A packet is built once a full packet of samples is queued, or at the end of a generation when
// fewer remain. The length field counts the bytes after the first six.
bool StreamEngine::NextPacket(size_t queuedBytes, std::vector<uint8_t>& packet) {
    if (!running_ || !Pushed() || inChannels_.empty()) return false;
    const size_t samples = settings_.samplesPerPacket;
    bool ready = fifo_.size() >= samples || (generationDone_ && !fifo_.empty());
    if (!ready) return false;
    packet.assign(kHeaderBytes + 2 * samples, 0xFF);  // unfilled slots stay 0xFFFF
    uint16_t status = 0;
    uint16_t info = 0;
    Take(samples, packet.data() + kHeaderBytes, status, info);
    // The backlog is taken after Take, so it counts only the bytes still waiting plus the caller's
    // queuedBytes, capped at 0xFFFF.
    size_t backlog = queuedBytes + 2 * fifo_.size();
    Put16(&packet[0], packetCounter_);
    Put16(&packet[2], 1);
    Put16(&packet[4], static_cast<uint16_t>(packet.size() - 6));
    packet[6] = 1;
    packet[7] = 76;
    packet[8] = 16;
    packet[9] = 0;
    Put16(&packet[10], static_cast<uint16_t>(backlog > 0xFFFF ? 0xFFFF : backlog));
    Put16(&packet[12], status);
    Put16(&packet[14], info);
    ++packetCounter_;
    ++packetsBuilt_;
    return true;
}

// The header and slots are zeroed first, so a stopped or pushed stream returns an all-zero frame.
// The header holds the sample count, the backlog in bytes, the status and the info.
void StreamEngine::ReadFrame(uint32_t slots, uint8_t* out) {
    std::memset(out, 0, kFrameHeaderBytes + 2 * static_cast<size_t>(slots));
    if (!running_ || Pushed()) return;
    uint16_t status = 0;
    uint16_t info = 0;
    size_t taken = Take(slots, out + kFrameHeaderBytes, status, info);
    size_t backlog = 2 * fifo_.size();
    Put16(out, static_cast<uint16_t>(taken));
    Put16(out + 2, static_cast<uint16_t>(backlog > 0xFFFF ? 0xFFFF : backlog));
    Put16(out + 4, status);
    Put16(out + 6, info);
    if (taken > 0) ++packetsBuilt_;
}

// Scan 6 at rate 100 is due 60 ms after start_. A stream that is not running is polled again after
// 20 ms.
StreamEngine::Clock::time_point StreamEngine::NextDue() const {
    if (!running_ || !(settings_.scanRate > 0)) return Clock::now() + std::chrono::milliseconds(20);
    auto offset =
        std::chrono::duration<double>(static_cast<double>(nextScan_) / settings_.scanRate);
    return start_ + std::chrono::duration_cast<Clock::duration>(offset);
}

// The scan list prints as "-" when empty, and the rate uses at most six significant digits.
std::string StreamEngine::Summary() const {
    std::string list;
    for (uint32_t address : settings_.scanList) {
        if (!list.empty()) list += ',';
        list += std::to_string(address);
    }
    if (list.empty()) list = "-";
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.6g", settings_.scanRate);
    return std::string("running=") + (running_ ? "1" : "0") +
           " mode=" + (Pushed() ? "pushed" : "command-response") + " rate=" + rate +
           " scan_list=" + list + " in_channels=" + std::to_string(inChannels_.size()) +
           " samples_per_packet=" + std::to_string(settings_.samplesPerPacket) +
           " burst=" + std::to_string(settings_.burstScans) +
           " scans=" + std::to_string(realScans_) + " next_scan=" + std::to_string(nextScan_) +
           " packets=" + std::to_string(packetsBuilt_) +
           " queued_samples=" + std::to_string(fifo_.size());
}

}  // namespace dqxsim
