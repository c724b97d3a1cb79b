// The device side of a hardware-timed stream: scans taken at the resolved
// scan rate, packed into pushed stream packets (auto-response) or handed out
// in command-response frames read from register 4500.
//
// Signal: the raw sample of the in-channel with scan-list address a in scan s
// (s = 0 for the first scan after the enable) is (1000 * a + s) mod 65535.
// It never reaches 0xFFFF, the dummy marker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "RegisterMemory.h"
#include "SimCounters.h"
#include "StreamOutBank.h"

namespace dqxsim {

class StreamEngine {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr uint32_t kMaxScanList = 128;
    static constexpr uint32_t kCommandResponseTarget = 16;
    static constexpr double kMaxSampleRate = 100000.0;  // samples per second, all channels
    static constexpr double kClockHz = 40e6;            // scan clock the rate is divided from
    static constexpr size_t kHeaderBytes = 16;
    static constexpr size_t kFrameHeaderBytes = 8;
    static constexpr uint16_t kStatusRecovering = 2940;
    static constexpr uint16_t kStatusRecovered = 2941;
    static constexpr uint16_t kStatusBurstComplete = 2944;
    static constexpr uint16_t kDummySample = 0xFFFF;

    struct Settings {
        double scanRate = 0;  // resolved rate
        std::vector<uint32_t> scanList;
        uint32_t samplesPerPacket = 0;
        uint32_t target = 1;  // 1 Ethernet, 2 USB, 4 WiFi: pushed; 16: command-response
        uint32_t dataType = 0;
        uint32_t burstScans = 0;  // 0: until disabled
        uint32_t maxSamplesPerPacket = 512;
    };

    // Starts (or restarts) a stream; returns 0 or the device error code.
    uint16_t Start(const Settings& settings, Clock::time_point now, FaultPlan& faults);
    // False when no stream runs.
    bool Stop();
    bool Running() const { return running_; }
    bool Pushed() const { return settings_.target != kCommandResponseTarget; }
    // Changes at every start and stop; the stream port drops packets of older streams.
    uint64_t Generation() const { return generation_; }

    // Takes every scan that is due by now, and plays the stream-out channels.
    void Advance(Clock::time_point now, FaultPlan& faults, StreamOutBank& streamOut,
                 RegisterMemory& memory, SimCounters& counters);
    // The next pushed packet when one is complete; queuedBytes counts what the
    // device still holds for the stream socket (reported as backlog).
    bool NextPacket(size_t queuedBytes, std::vector<uint8_t>& packet);
    // One command-response frame with room for slots samples: 8 + 2 * slots bytes.
    void ReadFrame(uint32_t slots, uint8_t* out);
    // When the next scan falls due.
    Clock::time_point NextDue() const;

    std::string Summary() const;

    static uint16_t SignalValue(uint32_t address, uint64_t scan);
    static bool IsInChannel(uint32_t address);
    static float ResolveScanRate(float requested, uint32_t numAddresses);

private:
    struct Sample {
        uint16_t raw;
        uint16_t status;  // 0, 2940, 2941 (first sample of a dummy scan) or an error status
        uint16_t info;    // skipped scans with 2941
    };
    void ArmFaults(FaultPlan& faults);
    int64_t ScansPerPackets(int packets) const;
    size_t Take(size_t count, uint8_t* out, uint16_t& status, uint16_t& info);

    Settings settings_;
    std::vector<uint32_t> inChannels_;
    std::vector<int> outChannels_;
    bool running_ = false;
    bool generationDone_ = false;
    bool burstFinished_ = false;
    uint64_t generation_ = 0;
    Clock::time_point start_{};
    uint64_t nextScan_ = 0;
    uint64_t realScans_ = 0;
    uint16_t packetCounter_ = 0;
    uint64_t packetsBuilt_ = 0;
    std::deque<Sample> fifo_;
    bool fifoOverflowLogged_ = false;

    bool overflowArmed_ = false;
    uint64_t overflowAt_ = 0;
    uint64_t overflowDummyAt_ = 0;
    uint16_t overflowSkip_ = 0;
    bool statusArmed_ = false;
    uint64_t statusAt_ = 0;
    uint16_t statusCode_ = 0;
};

}  // namespace dqxsim
