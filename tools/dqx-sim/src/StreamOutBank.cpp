/*
 * Implements the four stream-out channels: plain register writes configure a channel, writes to
 * its buffer register append values, and a running stream calls Play once per scan to move one
 * value to the target register. OnRegistersWritten reads each channel's 32-bit registers back from
 * RegisterMemory, so memory must already hold the newly written words when it is called. Append
 * feeds both the pending queue that Play drains and the recent window that SET_LOOP copies into
 * the loop. Play falls back to the loop only once pending is empty, and RefreshStatus publishes
 * capacity minus pending as free space.
 */
#include "StreamOutBank.h"

#include "DeviceErrors.h"
#include "SimLog.h"
#include "WireFormat.h"

namespace dqxsim {

int StreamOutBank::BufferChannel(uint32_t address) {
    // Buffer registers are 16-bit but spaced two apart, so only even offsets map to a channel:
    // 4424 gives channel 2, while 4423 and 4428 give -1.
    if (address < kBufferBase || address >= kBufferBase + 2 * kChannels) return -1;
    if ((address - kBufferBase) % 2 != 0) return -1;
    return static_cast<int>((address - kBufferBase) / 2);
}

int StreamOutBank::ScanEntryChannel(uint32_t address) {
    if (address < kScanEntryBase || address >= kScanEntryBase + kChannels) return -1;
    return static_cast<int>(address - kScanEntryBase);
}

bool StreamOutBank::IsDac(uint32_t address) {
    // DAC0 is at 1000 and DAC1 at 1002; the odd addresses are the second words of the FLOAT32
    // registers and are rejected.
    return address >= kDacBase && address < kDacBase + 2 * kDacs && (address - kDacBase) % 2 == 0;
}

float StreamOutBank::CodeToVolts(uint16_t code) {
    // Computed in double, then narrowed: code 65535 gives exactly 5 V, and code 32768 gives 32768
    // * 5 / 65535, about 2.50008 V.
    return static_cast<float>(code * kFullScaleVolts / kMaxCode);
}

// Example: for the target register 4040 the check is on 4041, so a write at 4041 of one register
// covers it, but a write at 4040 of one register does not.
bool StreamOutBank::Covers(uint32_t address, uint32_t count, uint32_t registerAddress) {
    // A 32-bit register counts as written once its low word is.
    return registerAddress + 1 >= address && registerAddress + 1 < address + count;
}

std::optional<AccessError> StreamOutBank::Append(int channel, const uint8_t* data, uint32_t count) {
    Channel& ch = channels_[static_cast<size_t>(channel)];
    // All or nothing: when the values would overrun capacity, none is stored, and the error names
    // the channel's buffer register (channel 1 gives 4422).
    if (ch.pending.size() + count > ch.capacity) {
        return AccessError{deviceerror::kStreamOutBufferFull, modbus::kIllegalDataValue,
                           static_cast<uint16_t>(kBufferBase + 2 * channel)};
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t value = Get16(data + 2 * i);
        ch.pending.push_back(value);
        // recent mirrors every accepted value, so a later SET_LOOP can loop values that have
        // already played.
        ch.recent.push_back(value);
    }
    while (ch.recent.size() > ch.capacity) ch.recent.pop_front();
    ch.accepted += count;
    return std::nullopt;
}

void StreamOutBank::OnRegistersWritten(uint32_t address, uint32_t count, RegisterMemory& memory) {
    for (int n = 0; n < kChannels; ++n) {
        Channel& ch = channels_[static_cast<size_t>(n)];
        const uint32_t offset = 2u * static_cast<uint32_t>(n);
        // A field changes only when this write covered its register, so a write to one channel's
        // target leaves every other field and channel alone.
        if (Covers(address, count, kTargetBase + offset)) {
            ch.target = memory.Get32(kTargetBase + offset) & 0xFFFF;
        }
        if (Covers(address, count, kAllocateBase + offset)) {
            uint32_t bytes = memory.Get32(kAllocateBase + offset);
            // A byte count of 0 or 1 falls back to the default of 8192 values; 1000 bytes gives
            // 500 values, and the cap is 1,048,576 values. Values already pending are kept even
            // when the new capacity is smaller.
            ch.capacity = bytes / 2 == 0 ? kDefaultBufferBytes / 2 : bytes / 2;
            if (ch.capacity > (1u << 20)) ch.capacity = 1u << 20;
        }
        if (Covers(address, count, kLoopValuesBase + offset)) {
            ch.loopValues = memory.Get32(kLoopValuesBase + offset);
        }
        // Any nonzero write enables and empties the buffers, even when the channel already runs;
        // disabling keeps what was buffered.
        if (Covers(address, count, kEnableBase + offset)) {
            bool enable = memory.Get32(kEnableBase + offset) != 0;
            // Enabling starts from an empty buffer.
            if (enable) {
                ch.pending.clear();
                ch.recent.clear();
                ch.loop.clear();
                ch.loopPosition = 0;
                ch.playedRecord.clear();
            }
            ch.enabled = enable;
        }
        // SET_LOOP acts only on a nonzero write and takes the last min(loopValues, recent) values:
        // loopValues 100 with 40 recent values gives a 40-value loop. With nothing to take, the
        // previous loop stays.
        if (Covers(address, count, kSetLoopBase + offset) &&
            memory.Get32(kSetLoopBase + offset) != 0) {
            size_t take = ch.loopValues < ch.recent.size() ? ch.loopValues : ch.recent.size();
            if (take > 0) {
                ch.loop.assign(ch.recent.end() - static_cast<std::ptrdiff_t>(take),
                               ch.recent.end());
                ch.loopPosition = 0;
            }
        }
    }
}

// Plays nothing when disabled, or when both pending and the loop are empty; buffered values always
// go before looped ones.
bool StreamOutBank::Play(int channel, RegisterMemory& memory) {
    Channel& ch = channels_[static_cast<size_t>(channel)];
    if (!ch.enabled) return false;
    uint16_t value;
    if (!ch.pending.empty()) {
        value = ch.pending.front();
        ch.pending.pop_front();
    } else if (!ch.loop.empty()) {
        value = ch.loop[ch.loopPosition];
        ch.loopPosition = (ch.loopPosition + 1) % ch.loop.size();
    } else {
        return false;
    }
    // A DAC target gets volts as FLOAT32; any other target gets the raw code.
    if (IsDac(ch.target))
        memory.SetFloat(ch.target, CodeToVolts(value));
    else
        memory.Set(ch.target, value);
    ++ch.played;
    // playedRecord stops growing after 65536 values until the next enable clears it, while played
    // keeps counting.
    if (ch.playedRecord.size() < kPlayedRecordValues) ch.playedRecord.push_back(value);
    return true;
}

std::vector<uint16_t> StreamOutBank::Played(int channel, size_t from, size_t count,
                                            size_t& recorded) const {
    const Channel& ch = channels_[static_cast<size_t>(channel)];
    recorded = ch.playedRecord.size();
    // recorded is reported even when from is past the end; n clamps the count, so recorded 10,
    // from 8, count 5 returns 2 values.
    if (from >= recorded) return {};
    const size_t n = count < recorded - from ? count : recorded - from;
    return std::vector<uint16_t>(ch.playedRecord.begin() + static_cast<std::ptrdiff_t>(from),
                                 ch.playedRecord.begin() + static_cast<std::ptrdiff_t>(from + n));
}

void StreamOutBank::RefreshStatus(RegisterMemory& memory) const {
    for (int n = 0; n < kChannels; ++n) {
        const Channel& ch = channels_[static_cast<size_t>(n)];
        // Free space is 0, not a wrapped value, when capacity was lowered below the pending count.
        uint32_t free = ch.capacity > ch.pending.size()
                            ? ch.capacity - static_cast<uint32_t>(ch.pending.size())
                            : 0;
        memory.Set32(kStatusBase + 2u * static_cast<uint32_t>(n), free);
    }
}

std::string StreamOutBank::Summary() const {
    std::string text;
    // Builds one space-separated line of key=value pairs, each key prefixed by out<n>.
    for (int n = 0; n < kChannels; ++n) {
        const Channel& ch = channels_[static_cast<size_t>(n)];
        if (!text.empty()) text += ' ';
        std::string p = "out" + std::to_string(n) + ".";
        text += p + "enabled=" + std::to_string(ch.enabled ? 1 : 0) + " " + p +
                "target=" + std::to_string(ch.target) + " " + p +
                "buffered=" + std::to_string(ch.pending.size()) + " " + p +
                "loop=" + std::to_string(ch.loop.size()) + " " + p +
                "accepted=" + std::to_string(ch.accepted) + " " + p +
                "played=" + std::to_string(ch.played);
    }
    return text;
}

}  // namespace dqxsim
