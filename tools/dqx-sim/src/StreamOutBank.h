// The device's four stream-out channels. Each keeps an output buffer that a
// running stream plays out, one value per scan holding the channel's scan
// entry (4800 + channel), to the channel's target register.
//
// Register layout of channel n (32-bit registers unless noted):
//   STREAM_OUTn_TARGET                     4040 + 2n
//   STREAM_OUTn_BUFFER_ALLOCATE_NUM_BYTES  4050 + 2n
//   STREAM_OUTn_LOOP_NUM_VALUES            4060 + 2n
//   STREAM_OUTn_SET_LOOP                   4070 + 2n
//   STREAM_OUTn_BUFFER_STATUS              4080 + 2n  (read: free space in values)
//   STREAM_OUTn_ENABLE                     4090 + 2n
//   STREAM_OUTn_BUFFER_U16                 4420 + 2n  (16-bit buffer register: every
//                                                      register written is one value)
//
// Values are 16-bit codes. A channel that drives an analog output (DAC0 or
// DAC1, FLOAT32 registers in volts) sets it to the volts the code stands for,
// code x 5 / 65535, as the device does: the library turns volts for a
// FLOAT32 target into codes of the same 5 V full scale. Any other target
// register takes the code as it is.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "RegisterMemory.h"
#include "RegisterSpace.h"

namespace dqxsim {

class StreamOutBank {
public:
    static constexpr int kChannels = 4;
    static constexpr uint32_t kTargetBase = 4040;
    static constexpr uint32_t kAllocateBase = 4050;
    static constexpr uint32_t kLoopValuesBase = 4060;
    static constexpr uint32_t kSetLoopBase = 4070;
    static constexpr uint32_t kStatusBase = 4080;
    static constexpr uint32_t kEnableBase = 4090;
    static constexpr uint32_t kBufferBase = 4420;
    static constexpr uint32_t kScanEntryBase = 4800;
    // DAC0 and DAC1: FLOAT32 registers, two 16-bit registers each.
    static constexpr uint32_t kDacBase = 1000;
    static constexpr int kDacs = 2;
    // The codes' full scale: kMaxCode stands for kFullScaleVolts.
    static constexpr double kFullScaleVolts = 5.0;
    static constexpr double kMaxCode = 65535.0;
    static constexpr uint32_t kDefaultBufferBytes = 16384;
    // Values played per channel that are kept for the control channel,
    // counted from the channel's last enable.
    static constexpr size_t kPlayedRecordValues = 65536;

    // Channel whose buffer register is at address, or -1.
    static int BufferChannel(uint32_t address);
    // Channel played by a scan-list entry, or -1.
    static int ScanEntryChannel(uint32_t address);
    // Whether address is an analog output, which takes volts.
    static bool IsDac(uint32_t address);
    static float CodeToVolts(uint16_t code);

    // Values written to a buffer register; fails when the buffer cannot take them all.
    std::optional<AccessError> Append(int channel, const uint8_t* data, uint32_t count);
    // Side effects of a plain register write that covered [address, address + count).
    void OnRegistersWritten(uint32_t address, uint32_t count, RegisterMemory& memory);
    // Plays one value of the channel to its target register (as volts to a DAC).
    bool Play(int channel, RegisterMemory& memory);
    // Writes every channel's free space into its status register.
    void RefreshStatus(RegisterMemory& memory) const;
    // Up to count of the recorded values played by the channel, from the
    // from-th on; recorded is how many there are in all.
    std::vector<uint16_t> Played(int channel, size_t from, size_t count, size_t& recorded) const;

    std::string Summary() const;

private:
    struct Channel {
        bool enabled = false;
        uint32_t target = 0;
        uint32_t capacity = kDefaultBufferBytes / 2;
        uint32_t loopValues = 0;
        std::deque<uint16_t> pending;  // written, not yet played
        std::deque<uint16_t> recent;   // the last values written, for the loop
        std::vector<uint16_t> loop;
        size_t loopPosition = 0;
        uint64_t accepted = 0;
        uint64_t played = 0;
        std::vector<uint16_t> playedRecord;  // the first kPlayedRecordValues played
    };
    static bool Covers(uint32_t address, uint32_t count, uint32_t registerAddress);

    std::array<Channel, kChannels> channels_;
};

}  // namespace dqxsim
