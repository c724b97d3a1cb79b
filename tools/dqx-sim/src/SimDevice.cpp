/*
 * Implements one simulated device as a RegisterSpace over a RegisterMemory. A Modbus request from
 * any link enters HandlePacket, which holds the device mutex while ModbusResponder calls back into
 * Read, Write and RecordError. Read and Write check fault-injected exceptions first, then route
 * special addresses to the command-response stream, calibration flash or stream-out buffers before
 * plain register memory. Writes to the scan-rate, flash-pointer and stream-enable registers
 * trigger side effects. The stream port's thread and the control channel take the same mutex,
 * while counters are atomic and are updated outside it.
 */
#include "SimDevice.h"

#include <algorithm>
#include <cstring>

#include "DeviceErrors.h"
#include "SimLog.h"
#include "WireFormat.h"

namespace dqxsim {

namespace {
// True when the request span address..address+count-1 overlaps the inclusive range first..last.
// For example, address 60027 with count 2 touches 60028..60029, because 60027 <= 60029 and 60029 >
// 60028.
bool Touches(uint32_t address, uint32_t count, uint32_t first, uint32_t last) {
    return address <= last && address + count > first;
}
}  // namespace

SimDevice::SimDevice(int index, const DeviceProfile& profile) : index_(index), profile_(profile) {
    InitialiseRegisters();
    // A profile fault that FaultPlan rejects is logged and skipped; construction still completes.
    for (const std::string& faultText : profile_.faults) {
        std::string error;
        if (!faults_.Apply(faultText, error))
            SimLog::Info("device " + std::to_string(index) + ": " + error);
    }
}

void SimDevice::InitialiseRegisters() {
    memory_.Set(reg::kProductId, static_cast<uint16_t>(profile_.type));
    memory_.Set32(reg::kSerial, profile_.serial);
    memory_.SetFloat(reg::kFirmware, profile_.firmware);
    memory_.Set32(reg::kOptionBits, profile_.optionBits);
    // The name is cut to 49 characters before it is stored in the 25 name registers.
    memory_.SetText(reg::kName, reg::kNameRegisters, profile_.EffectiveName().substr(0, 49));
    memory_.Set(reg::kMaxPacketUsb, static_cast<uint16_t>(profile_.maxPacketUsb));
    memory_.Set(reg::kMaxPacketEthernet, static_cast<uint16_t>(profile_.maxPacketEthernet));
    memory_.Set(reg::kMaxPacketWifi, static_cast<uint16_t>(profile_.maxPacketWifi));
    memory_.Set32(reg::kActiveInterface, static_cast<uint32_t>(profile_.interface));
    // Analog input ranges (channel address + 40000, float). A K2 has +-10 V on
    // its first eight addresses and 2.4 V above; every other type +-10 V.
    for (uint32_t channel = 0; channel < 1000; channel += 2) {
        // Each float takes two registers, so ranges sit on even offsets 0..998. For type 4,
        // offsets 0 to 6 get 10 V and offsets 8 and up get 2.4 V.
        float range = profile_.type == 4 && channel > 7 ? 2.4f : 10.0f;
        memory_.SetFloat(reg::kRangeOffset + channel, range);
    }
    memory_.SetFloat(reg::kSettling, 0.0f);
    // Stream-out status registers are filled here, before the profile's registers, so a profile
    // entry can still override them.
    streamOut_.RefreshStatus(memory_);
    // Profile registers are written last and override every value set above. Each entry writes its
    // values at consecutive addresses, starting from its key.
    for (const auto& entry : profile_.registers) {
        uint32_t address = entry.first;
        for (uint16_t value : entry.second) memory_.Set(address++, value);
    }
}

LinkInfo SimDevice::TcpLink() const {
    // Over TCP the device reports its configured interface. A UDP link is told its medium by the
    // caller.
    return LinkInfo{profile_.interface, profile_.MaxPacketFor(profile_.interface)};
}

LinkInfo SimDevice::UdpLink(Medium medium) const {
    return LinkInfo{medium, profile_.MaxPacketFor(medium)};
}

ModbusOutcome SimDevice::HandlePacket(const uint8_t* request, size_t length, const LinkInfo& link) {
    ModbusOutcome outcome;
    {
        // The lock spans the whole responder call, so the request and every Read, Write and
        // RecordError side effect run as one unit. The counters below need no lock.
        std::lock_guard<std::mutex> lock(mutex_);
        outcome = ModbusResponder::Process(*this, request, length, link);
    }
    counters_.Add(Counter::Requests);
    switch (outcome.function) {
        case ModbusResponder::kReadHolding:
            counters_.Add(Counter::Fc3);
            break;
        case ModbusResponder::kWriteMultiple:
            counters_.Add(Counter::Fc16);
            break;
        case ModbusResponder::kFeedback:
            counters_.Add(Counter::Fc76);
            break;
        default:
            counters_.Add(Counter::FcOther);
            break;
    }
    if (outcome.exception) counters_.Add(Counter::Exceptions);
    // An outcome with no reply means the request was dropped, so it counts as malformed as well as
    // under its function code.
    if (!outcome.reply) counters_.Add(Counter::Malformed);
    return outcome;
}

CalibrationMode SimDevice::CurrentCalibration() const {
    // A calibration fault takes precedence over the profile's calibration mode.
    if (auto mode = faults_.CalibrationOverride()) return *mode;
    return profile_.calibration;
}

std::optional<uint32_t> SimDevice::ReadOnlyAddressIn(uint32_t address, uint32_t count) const {
    struct Range {
        uint32_t first, last;
    };
    // The ranges are inclusive. A 32-bit register spans two addresses, and each error slot spans
    // four registers.
    static const Range kReadOnly[] = {
        {reg::kActiveInterface, reg::kActiveInterface + 1},
        {reg::kMaxPacketUsb, reg::kMaxPacketUsb},
        {reg::kMaxPacketEthernet, reg::kMaxPacketEthernet},
        {reg::kMaxPacketWifi, reg::kMaxPacketWifi},
        {reg::kErrorRecords, reg::kErrorRecords + 4 * reg::kErrorSlots - 1},
        {reg::kFirmware, reg::kFirmware + 1},
        {reg::kOptionBits, reg::kOptionBits + 1},
        {reg::kSerial, reg::kSerial + 1},
        {reg::kName, reg::kName + reg::kNameRegisters - 1},
        {reg::kProductId, reg::kProductId},
    };
    for (const Range& range : kReadOnly) {
        if (Touches(address, count, range.first, range.last)) {
            // The first range in table order that overlaps decides the result. It reports the
            // request's start when that start lies inside the range, otherwise the range's first
            // address; a write at 60027 with count 3 reports 60028.
            return address > range.first ? address : range.first;
        }
    }
    return std::nullopt;
}

std::optional<AccessError> SimDevice::Read(uint32_t address, uint32_t count, const LinkInfo& link,
                                           uint8_t* out) {
    // Injected exceptions are checked before any address handling, so they also cover the stream,
    // flash and buffer registers.
    if (auto fault = faults_.ExceptionFor(address, count)) {
        return AccessError{fault->code, fault->modbus, fault->address};
    }
    if (address == reg::kStreamData) {
        // A read of fewer than four registers here is refused. Otherwise ReadFrame is given count
        // minus four.
        if (count < 4) {
            return AccessError{deviceerror::kMalformedRequest, modbus::kIllegalDataValue,
                               static_cast<uint16_t>(address)};
        }
        // Advance runs first, so scans that are due by now are available to ReadFrame.
        stream_.Advance(Clock::now(), faults_, streamOut_, memory_, counters_);
        stream_.ReadFrame(count - 4, out);
        // A frame-count fault overwrites the first two bytes of the frame with the announced
        // count, high byte first.
        if (auto announced = faults_.TakeFrameCount()) {
            out[0] = static_cast<uint8_t>(*announced >> 8);
            out[1] = static_cast<uint8_t>(*announced & 0xFF);
        }
        // Keeps the enable register and burst count in line with whether the stream still runs
        // after this read.
        SyncStreamRegisters();
        counters_.Add(Counter::CommandResponseFrames);
        return std::nullopt;
    }
    if (address == reg::kFlashData) {
        CalibrationMode mode = CurrentCalibration();
        if (mode == CalibrationMode::Unreadable) {
            return AccessError{deviceerror::kFlashReadFailed, modbus::kIllegalDataValue,
                               static_cast<uint16_t>(address)};
        }
        // Each register is two bytes, so the pointer moves 2*count bytes per read and consecutive
        // reads walk through the flash. Writing the flash pointer register sets the position
        // again.
        CalibrationFlash::Read(profile_.type, mode, flashPointer_, 2 * count, out);
        flashPointer_ += 2 * count;
        counters_.Add(Counter::FlashReads);
        return std::nullopt;
    }
    if (StreamOutBank::BufferChannel(address) >= 0) {
        // Buffer registers are write-only from the device's view: a read returns zeros and leaves
        // the buffer untouched.
        std::memset(out, 0, 2 * count);  // buffer registers read as zero
        return std::nullopt;
    }
    // Status is refreshed before the copy, so stream-out status registers read current values.
    streamOut_.RefreshStatus(memory_);
    memory_.CopyOut(address, count, out);
    // The active interface is the one the request came through.
    const uint32_t interfaceValue = static_cast<uint32_t>(link.medium);
    // The 32-bit active interface value is patched for each request: the first register reads 0
    // and the second reads the link's medium, whatever memory holds. A request covering only one
    // of the two registers patches just that one.
    for (uint32_t i = 0; i < count; ++i) {
        if (address + i == reg::kActiveInterface) Put16(out + 2 * i, 0);
        if (address + i == reg::kActiveInterface + 1) {
            Put16(out + 2 * i, static_cast<uint16_t>(interfaceValue));
        }
    }
    return std::nullopt;
}

std::optional<AccessError> SimDevice::Write(uint32_t address, uint32_t count, const uint8_t* data,
                                            const LinkInfo& /*link*/) {
    // The injected exception check again comes first, so a faulted write stores nothing.
    if (auto fault = faults_.ExceptionFor(address, count)) {
        return AccessError{fault->code, fault->modbus, fault->address};
    }
    // A buffer write appends values to the channel's stream-out buffer. It bypasses memory, the
    // read-only check and the side effects below, and values are counted only when the append
    // succeeds.
    int bufferChannel = StreamOutBank::BufferChannel(address);
    if (bufferChannel >= 0) {
        auto error = streamOut_.Append(bufferChannel, data, count);
        if (!error) counters_.Add(Counter::StreamOutValues, count);
        return error;
    }
    // A write touching any read-only register is refused whole, with nothing stored.
    if (auto readOnly = ReadOnlyAddressIn(address, count)) {
        return AccessError{deviceerror::kReadOnlyRegister, modbus::kIllegalDataAddress,
                           static_cast<uint16_t>(*readOnly)};
    }
    // Memory is updated before the side effects below, so they read the values from this same
    // request.
    memory_.CopyIn(address, count, data);

    // A 32-bit register takes effect once its low word is written.
    auto written = [&](uint32_t registerAddress) {
        // written(r) is true when r+1, the second register of the 32-bit value at r, lies inside
        // the request. A write at 4002 with count 1 does not apply the scan rate; a write at 4003
        // with count 1 does.
        return registerAddress + 1 >= address && registerAddress + 1 < address + count;
    };
    if (written(reg::kScanRate)) {
        float requested = memory_.GetFloat(reg::kScanRate);
        uint32_t entries = memory_.Get32(reg::kNumAddresses);
        // The number of addresses is read from memory after the copy-in, so a count written in the
        // same request is used. The stored rate is replaced by the resolved or fault-forced one,
        // so a read-back shows the effective rate.
        float resolved = StreamEngine::ResolveScanRate(requested, entries);
        if (auto forced = faults_.ResolvedScanRate()) resolved = *forced;
        memory_.SetFloat(reg::kScanRate, resolved);
    }
    // Writing the pointer moves the position used by the next flash data read.
    if (written(reg::kFlashPointer)) flashPointer_ = memory_.Get32(reg::kFlashPointer);
    // Stream-out sees every ordinary write, including ones that touch none of its registers.
    streamOut_.OnRegistersWritten(address, count, memory_);
    if (written(reg::kStreamEnable)) {
        uint16_t error = 0;
        // A non-zero value starts the stream. A zero value stops it, and stopping a stream that is
        // not running fails with kStreamNotRunning.
        if (memory_.Get32(reg::kStreamEnable) != 0) {
            error = StartStream();
        } else if (stream_.Stop()) {
            counters_.Add(Counter::StreamStops);
        } else {
            error = deviceerror::kStreamNotRunning;
        }
        // The sync runs even on error, so the enable register reads back the real state, for
        // example 0 after a failed start.
        SyncStreamRegisters();
        if (error != 0) {
            return AccessError{error, modbus::kIllegalDataValue,
                               static_cast<uint16_t>(reg::kStreamEnable)};
        }
    }
    return std::nullopt;
}

uint16_t SimDevice::StartStream() {
    StreamEngine::Settings settings;
    settings.scanRate = memory_.GetFloat(reg::kScanRate);
    uint32_t entries = memory_.Get32(reg::kNumAddresses);
    // A scan list of zero entries, or of more than kMaxScanList, is refused before anything is
    // read. Each entry is 32 bits, so entry i sits at kScanList + 2*i.
    if (entries == 0 || entries > StreamEngine::kMaxScanList) {
        return deviceerror::kStreamConfigInvalid;
    }
    for (uint32_t i = 0; i < entries; ++i) {
        settings.scanList.push_back(memory_.Get32(reg::kScanList + 2 * i));
    }
    settings.samplesPerPacket = memory_.Get32(reg::kSamplesPerPacket);
    settings.target = memory_.Get32(reg::kStreamTarget);
    settings.dataType = memory_.Get32(reg::kDataType);
    settings.burstScans = memory_.Get32(reg::kBurstScans);
    int largest = std::max(profile_.maxPacketEthernet,
                           std::max(profile_.maxPacketWifi, profile_.maxPacketUsb));
    // The limit comes from the largest of the three packet sizes, less 16 bytes, at two bytes per
    // sample. For 1040, that is (1040 - 16) / 2 = 512, and sizes of 16 or less give 0.
    settings.maxSamplesPerPacket = largest > 16 ? static_cast<uint32_t>(largest - 16) / 2 : 0;
    uint16_t error = stream_.Start(settings, Clock::now(), faults_);
    if (error == 0) {
        counters_.Add(Counter::StreamStarts);
        SimLog::Info("device " + std::to_string(index_) + ": stream started: " + stream_.Summary());
    }
    return error;
}

void SimDevice::SyncStreamRegisters() {
    bool running = stream_.Running();
    memory_.Set32(reg::kStreamEnable, running ? 1 : 0);
    // The burst count applies to one stream only: it is cleared when that stream ends.
    if (streamWasRunning_ && !running) memory_.Set32(reg::kBurstScans, 0);
    streamWasRunning_ = running;
}

uint8_t SimDevice::RecordError(const AccessError& error, uint16_t transactionId) {
    uint32_t slot = nextErrorSlot_;
    // Slots rotate through 0..kErrorSlots-1, overwriting the oldest record, so slot 15 is followed
    // by slot 0. A record holds the device error code, the Modbus exception code, the address and
    // the transaction ID.
    nextErrorSlot_ = (nextErrorSlot_ + 1) % reg::kErrorSlots;
    uint32_t base = reg::kErrorRecords + 4 * slot;
    memory_.Set(base, error.code);
    memory_.Set(base + 1, error.modbus);
    memory_.Set(base + 2, error.address);
    memory_.Set(base + 3, transactionId);
    SimLog::Debug("device " + std::to_string(index_) + ": error " + std::to_string(error.code) +
                  " (Modbus " + std::to_string(error.modbus) + ") at " +
                  std::to_string(error.address) + ", record " + std::to_string(slot));
    return static_cast<uint8_t>(slot);
}

SimDevice::StreamTick SimDevice::CollectStreamPackets(Clock::time_point now, size_t queuedBytes,
                                                      std::vector<std::vector<uint8_t>>& packets) {
    // This runs under the device lock, so stream packets never interleave with a request's
    // effects.
    std::lock_guard<std::mutex> lock(mutex_);
    stream_.Advance(now, faults_, streamOut_, memory_, counters_);
    std::vector<uint8_t> packet;
    // queuedBytes grows with each packet taken, so NextPacket sees the total that includes packets
    // already collected in this call.
    while (stream_.NextPacket(queuedBytes, packet)) {
        queuedBytes += packet.size();
        packets.push_back(std::move(packet));
        // A moved-from vector is valid but unspecified, so it is cleared before reuse.
        packet.clear();
    }
    SyncStreamRegisters();
    return StreamTick{stream_.Generation(), stream_.Running(), stream_.NextDue()};
}

bool SimDevice::ControlRead(uint32_t address, uint32_t count, std::vector<uint16_t>& values,
                            std::string& error) {
    // The count is checked before locking, and address + count may reach kRegisterCount but not
    // exceed it.
    if (count == 0 || count > 125 || address + count > RegisterMemory::kRegisterCount) {
        error = "address and count must lie within 0..65535, count 1..125";
        return false;
    }
    std::vector<uint8_t> bytes(2 * count);
    std::lock_guard<std::mutex> lock(mutex_);
    // This goes through the same Read path as a Modbus request on the TCP link, so stream, flash
    // and fault side effects happen here too. No error record is written, and no request is
    // counted.
    if (auto failure = Read(address, count, TcpLink(), bytes.data())) {
        error = "device error " + std::to_string(failure->code);
        return false;
    }
    values.clear();
    for (uint32_t i = 0; i < count; ++i) values.push_back(Get16(&bytes[2 * i]));
    return true;
}

bool SimDevice::ControlWrite(uint32_t address, const std::vector<uint16_t>& values,
                             std::string& error) {
    // The value count is limited to 1..123 here, against 1..125 for a read.
    if (values.empty() || values.size() > 123 ||
        address + values.size() > RegisterMemory::kRegisterCount) {
        error = "address and count must lie within 0..65535, count 1..123";
        return false;
    }
    std::vector<uint8_t> bytes;
    // Values are encoded with the same WireFormat helper that Read and Write decode with.
    for (uint16_t value : values) Append16(bytes, value);
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto failure =
            Write(address, static_cast<uint32_t>(values.size()), bytes.data(), TcpLink())) {
        error = "device error " + std::to_string(failure->code);
        return false;
    }
    return true;
}

std::vector<uint16_t> SimDevice::StreamOutPlayed(int channel, size_t from, size_t count,
                                                 size_t& recorded) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock keeps this consistent with a stream-out playback running in a request or stream
    // tick.
    return streamOut_.Played(channel, from, count, recorded);
}

std::string SimDevice::StreamSummary() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both summaries are taken under one lock, so they describe the same moment.
    return stream_.Summary() + " " + streamOut_.Summary();
}

}  // namespace dqxsim
