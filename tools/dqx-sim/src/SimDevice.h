// One simulated device: its registers, error records, stream, calibration
// flash and stream-out channels, behind one lock so that every request is
// carried out as a whole, like on the real device.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceProfile.h"
#include "FaultPlan.h"
#include "ModbusResponder.h"
#include "RegisterMemory.h"
#include "RegisterSpace.h"
#include "SimCounters.h"
#include "StreamEngine.h"
#include "StreamOutBank.h"

namespace dqxsim {

namespace reg {
constexpr uint32_t kScanRate = 4002;
constexpr uint32_t kNumAddresses = 4004;
constexpr uint32_t kSamplesPerPacket = 4006;
constexpr uint32_t kSettling = 4008;
constexpr uint32_t kStreamTarget = 4016;
constexpr uint32_t kDataType = 4018;
constexpr uint32_t kBurstScans = 4020;
constexpr uint32_t kScanList = 4100;
constexpr uint32_t kStreamData = 4500;
constexpr uint32_t kStreamEnable = 4990;
constexpr uint32_t kRangeOffset = 40000;
constexpr uint32_t kActiveInterface = 49600;
constexpr uint32_t kMaxPacketUsb = 49900;
constexpr uint32_t kMaxPacketEthernet = 49910;
constexpr uint32_t kMaxPacketWifi = 49920;
constexpr uint32_t kErrorRecords = 55000;
constexpr uint32_t kErrorSlots = 16;
constexpr uint32_t kFirmware = 60004;
constexpr uint32_t kOptionBits = 60010;
constexpr uint32_t kSerial = 60028;
constexpr uint32_t kName = 60500;
constexpr uint32_t kNameRegisters = 25;
constexpr uint32_t kFlashPointer = 61810;
constexpr uint32_t kFlashData = 61812;
constexpr uint32_t kProductId = 65000;
}  // namespace reg

class SimDevice : public RegisterSpace {
public:
    using Clock = std::chrono::steady_clock;

    SimDevice(int index, const DeviceProfile& profile);

    int Index() const { return index_; }
    const DeviceProfile& Profile() const { return profile_; }
    FaultPlan& Faults() { return faults_; }
    SimCounters& Counters() { return counters_; }

    LinkInfo TcpLink() const;
    LinkInfo UdpLink(Medium medium) const;

    // One whole request from any link.
    ModbusOutcome HandlePacket(const uint8_t* request, size_t length, const LinkInfo& link);

    // Called by the stream port's thread: takes the scans that are due and
    // returns the pushed packets that are complete.
    struct StreamTick {
        uint64_t generation = 0;
        bool running = false;
        Clock::time_point nextDue{};
    };
    StreamTick CollectStreamPackets(Clock::time_point now, size_t queuedBytes,
                                    std::vector<std::vector<uint8_t>>& packets);

    // Control channel access, with the same side effects as a Modbus request.
    bool ControlRead(uint32_t address, uint32_t count, std::vector<uint16_t>& values,
                     std::string& error);
    bool ControlWrite(uint32_t address, const std::vector<uint16_t>& values, std::string& error);
    std::string StreamSummary();
    // The values stream-out channel played, as recorded since it was enabled.
    std::vector<uint16_t> StreamOutPlayed(int channel, size_t from, size_t count, size_t& recorded);

    // RegisterSpace; called with the device lock held.
    std::optional<AccessError> Read(uint32_t address, uint32_t count, const LinkInfo& link,
                                    uint8_t* out) override;
    std::optional<AccessError> Write(uint32_t address, uint32_t count, const uint8_t* data,
                                     const LinkInfo& link) override;
    uint8_t RecordError(const AccessError& error, uint16_t transactionId) override;

private:
    void InitialiseRegisters();
    CalibrationMode CurrentCalibration() const;
    std::optional<uint32_t> ReadOnlyAddressIn(uint32_t address, uint32_t count) const;
    uint16_t StartStream();
    void SyncStreamRegisters();

    const int index_;
    const DeviceProfile profile_;
    FaultPlan faults_;
    SimCounters counters_;

    std::mutex mutex_;
    RegisterMemory memory_;
    StreamEngine stream_;
    StreamOutBank streamOut_;
    uint32_t flashPointer_ = 0;
    uint32_t nextErrorSlot_ = 0;
    bool streamWasRunning_ = false;
};

}  // namespace dqxsim
