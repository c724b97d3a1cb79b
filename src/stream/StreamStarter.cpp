/*
 * Starts a device stream and hands the caller the consumer that receives it. Start validates the
 * call, optionally raises process priority, builds a StreamConfig from the call and the link
 * (MakeConfig), then takes the device's stream mutex, retires any consumer already attached and
 * calls StartLocked. StartLocked puts every configuration register write into one ExecuteAddresses
 * request and reads back the scan rate and burst count the device resolved. It then attaches
 * either an out-only consumer or a StreamInNanny built with per-channel gains. Start checks
 * stream-out rates against the resolved rate and starts the consumer; every failure travels as a
 * thrown int error code.
 */
#include "stream/StreamStarter.h"

#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "api/DecoratedAPI.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "constants/ErrorInterpreter.h"
#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"
#include "platform/Platform.h"
#include "stream/AutoResponseWatchdog.h"
#include "stream/StreamBucket.h"
#include "stream/StreamInNanny.h"
#include "stream/StreamOut.h"
#include "stream/StreamOutOnlyNanny.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
// Bytes of a packet taken by the stream header; the rest holds 2-byte samples, so a raw maximum of
// 1040 bytes leaves (1040 - 16) / 2 = 512 samples per packet.
constexpr int kStreamHeaderBytes = 16;
// K5 firmware at or below this version gets kSettlingFixUs written when its settling register
// reads 0.
constexpr float kSettlingFixFirmware = 1.01f;
constexpr double kSettlingFixUs = 10.0;

// Errors travel as thrown ints; [[noreturn]] lets it close a path that would otherwise need a
// value, as in the medium switch's default case.
[[noreturn]] void Raise(int code) {
    throw code;
}

// The match is strict: a difference equal to the tolerance does not count as near.
bool Near(double value, double target, double tolerance) {
    return std::fabs(value - target) < tolerance;
}

// One register write of the configuration request.
struct ConfigWrite {
    // Register address; type is DQX_UINT32 or DQX_FLOAT32 and value is a double for both, matching
    // the value array ExecuteAddresses takes.
    int address;
    int type;
    double value;
};

// Stops a consumer that was taken off its device. Errors are logged: an old
// stream must not keep a new one from starting.
void Retire(const std::shared_ptr<StreamNanny>& consumer, int handle) {
    try {
        consumer->Stop();
    } catch (int code) {
        Logger::GetInstance()->LogFormattedForDevice(
            DQX_WARNING, handle, "Stopping the previous stream received error %d", code);
    }
    // Runs whether or not Stop raised an int code.
    consumer->EndCallback();
}
}  // namespace

// Every address outside 4800..4898 counts as producing samples; inside that span only 4895, 4897
// and 4898 do. So 0 gives true, 4800 false and 4897 true.
bool StreamStarter::IsInChannel(int address) {
    if (address < 4800 || address > 4898) return true;
    return address == 4895 || address == 4897 || address == 4898;
}

bool StreamStarter::UsableScanRate(double rate, int numInChannels, unsigned samplesPerPacket) {
    // The negated comparison also rejects NaN, and isfinite rejects infinities.
    if (!std::isfinite(rate) || !(rate > 0)) return false;
    // Without input channels or a packet size there is no packet time to derive, so any finite
    // positive rate passes.
    if (numInChannels < 1 || samplesPerPacket < 1) return true;
    // The receive time-out grows with the time of one packet; it must stay a
    // number of milliseconds an int holds.
    const double msPerPacket = 1000.0 / rate / numInChannels * samplesPerPacket;
    // For example rate 1000, 4 channels and 512 samples per packet give 1000 / 1000 / 4 * 512 =
    // 128 ms per packet; the derived time-out must stay below INT_MAX.
    return AutoResponseWatchdog::CalculatedTimeoutMs(msPerPacket) < static_cast<double>(INT_MAX);
}

int StreamStarter::GetChannelGain(const std::shared_ptr<DQXDev>& device, int address) {
    // Addresses of 1000 and above get index 0 without a register read.
    if (address >= 1000) return 0;
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    // The range register sits at a fixed offset from the channel's address.
    const int rangeAddress = address + reg::kStreamRangeOffset;
    float range = 0;
    const int code = regs::ReadRegisterFloat32(device, rangeAddress, &range);
    if (code != DQXE_SUCCESS) {
        logger->Log(
            DQX_ERROR,
            "Error " + std::to_string(code) +
                " - Could not read gain/range for stream channel: " + std::to_string(address) +
                ", attempted to read from address: " + std::to_string(rangeAddress));
        Raise(code);
    }
    // The accepted ranges depend on the device type read from the connection's attributes.
    const int type = device->GetConnection()->GetAttributes().GetDeviceType();
    const double r = range;
    int gain = -1;
    if (type == DQX_dtK2) {
        // On K2, addresses above 7 accept 2.4 (index 0) or 3.2 (index 1); addresses 0..7 accept
        // only 10 (index 0).
        if (address > 7) {
            if (Near(r, 2.4, 0.01))
                gain = 0;
            else if (Near(r, 3.2, 0.01))
                gain = 1;
        } else if (Near(r, 10, 0.01)) {
            gain = 0;
        }
    } else if (type == DQX_dtK5) {
        // K5 maps 10, 1, 0.1 and 0.01 to indices 0 to 3; the 0.01 case uses a tolerance of 0.001
        // so that it cannot also match nearby values. For example, a read of 0.1 gives index 2.
        if (Near(r, 0.01, 0.001))
            gain = 3;
        else if (Near(r, 0.1, 0.01))
            gain = 2;
        else if (Near(r, 1, 0.01))
            gain = 1;
        else if (Near(r, 10, 0.01))
            gain = 0;
    } else {
        logger->LogFormatted(DQX_ERROR,
                             "Unknown device type (%d) in TVPipeline::GetChannelGain, throwing "
                             "DQXE_COULD_NOT_START_STREAM",
                             type);
        Raise(DQXE_COULD_NOT_START_STREAM);
    }
    // Any range left unmatched keeps -1 and stops the start.
    if (gain < 0) {
        std::ostringstream text;
        text << "Invalid gain/range: " << r << " for address: " << rangeAddress;
        logger->LogForDevice(DQX_ERROR, text.str(), device->GetUserHandle());
        Raise(DQXE_COULD_NOT_START_STREAM);
    }
    return gain;
}

void StreamStarter::CheckStreamOutRates(const std::shared_ptr<DQXDev>& device, double resolved) {
    // One percent of the resolved rate: for a resolved rate of 1000, truncated stream-out rates
    // from 990 to 1010 pass.
    const double tolerance = resolved / 100;
    for (int index = 0; index < StreamOut::kNumChannels; ++index) {
        std::shared_ptr<StreamOut> streamOut = device->GetStreamOut(index);
        // Slots without a stream-out are skipped.
        if (!streamOut) continue;
        // Truncation drops the fraction first, so 1010.7 is compared as 1010 and passes against
        // 1000.
        const double rate = std::trunc(streamOut->GetScanRate());
        if (rate > resolved + tolerance || rate < resolved - tolerance) {
            std::ostringstream text;
            text << "Stream-out " << index << " scan rate " << rate
                 << " is inconsistent with the stream scan rate " << resolved;
            Logger::GetInstance()->LogForDevice(DQX_ERROR, text.str(), device->GetUserHandle());
            Raise(DQXE_SCAN_RATE_INCONSISTENT);
        }
    }
}

int StreamStarter::Start(int handle, int scansPerRead, int numAddresses, const int* scanList,
                         double* scanRate, unsigned burstNumScans,
                         std::shared_ptr<StreamNanny>* started) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    if (scansPerRead < 1) {
        logger->LogForDevice(DQX_ERROR, "DQX_eStreamStart: ScansPerRead must be greater than 0",
                             handle);
        Raise(DQXE_INVALID_VALUE);
    }
    if (numAddresses < 1) {
        logger->LogForDevice(DQX_ERROR, "DQX_eStreamStart: NumAddresses must be greater than 0",
                             handle);
        Raise(DQXE_INVALID_VALUE);
    }
    // Entries past the device's scan list would land on the registers after it.
    if (numAddresses > reg::kStreamScanListMaxEntries) {
        logger->LogForDevice(DQX_ERROR,
                             "DQX_eStreamStart: NumAddresses must be at most " +
                                 std::to_string(reg::kStreamScanListMaxEntries) +
                                 ", the size of the device's scan list; it was " +
                                 std::to_string(numAddresses),
                             handle);
        Raise(DQXE_INVALID_VALUE);
    }
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    // Mode 1 raises the process priority for the start.
    const bool elevated = settings->GetInt("DQX_STREAM_PROCESS_PRIORITY_MODE") == 1;
    std::shared_ptr<Platform> platform = Platform::GetInstance();
    // On success the raised priority stays in effect; only the failure path below lowers it again.
    if (elevated) platform->IncrementProcessPriority();
    // Every exception restores the priority and is rethrown unchanged.
    try {
        std::shared_ptr<DQXDev> device = DeviceFactory::GetInstance()->GetDevice(handle);
        // MakeConfig runs before the stream mutex is taken, since it reads only the link's
        // attributes and settings.
        StreamConfig config =
            MakeConfig(device, scansPerRead, numAddresses, scanList, burstNumScans);

        std::unique_lock<std::timed_mutex> stream(device->StreamMutex());
        // A stream already running is stopped first. Its callback thread is
        // joined with the stream mutex released, since a callback may be
        // waiting for that mutex in its read. A device that is being closed
        // takes no new stream: closing stops what is attached once it has
        // the stream mutex, and nothing may be attached after that.
        RefuseClosing(device);
        // Swapping in nullptr detaches the old consumer. The loop repeats because another start
        // can attach a consumer while the mutex is released for Retire, and it ends only once no
        // consumer was attached.
        while (std::shared_ptr<StreamNanny> previous = device->ReplaceStreamConsumer(nullptr)) {
            stream.unlock();
            Retire(previous, handle);
            // Drops this start's reference before relocking, so that an old consumer whose last
            // reference this was is destroyed without the stream mutex held.
            previous.reset();
            stream.lock();
            RefuseClosing(device);
        }

        // StartLocked leaves the new consumer attached to the device, which is why it is read back
        // here.
        StartLocked(device, config, scanRate, scansPerRead);
        std::shared_ptr<StreamNanny> consumer = device->GetStreamConsumer();
        // Set before the rate check, so the caller sees the consumer even if that check raises.
        if (started) *started = consumer;
        // The consumer stays attached, not started, when a stream-out would
        // play at a rate other than the stream's.
        CheckStreamOutRates(device, *scanRate);
        // Enables the stream only after every check has passed.
        consumer->Start();
        // Default calibration is reported only when binary AIN output is off; the stream still
        // runs and the code is returned rather than raised.
        if (consumer->UsesDefaultCalibration() && !settings->GetBool("DQX_STREAM_AIN_BINARY")) {
            ErrorInterpreter::GetInstance()->SetCalibrationReason(consumer->GetCalibrationError());
            return DQXE_USING_DEFAULT_CALIBRATION;
        }
        return DQXE_SUCCESS;
    } catch (...) {
        if (elevated) platform->DecrementProcessPriority();
        throw;
    }
}

StreamConfig StreamStarter::MakeConfig(const std::shared_ptr<DQXDev>& device, int scansPerRead,
                                       int numAddresses, const int* scanList,
                                       unsigned burstNumScans) {
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    std::shared_ptr<Connection> connection = device->GetConnection();
    const int handle = device->GetUserHandle();
    StreamConfig config;
    // A Wi-Fi link gets command-response (0); every other medium gets auto-response (1).
    config.receiveMode = connection->GetMedium() == kMediumWifi ? 0 : 1;
    config.numAddresses = numAddresses;
    config.scanList = scanList;
    config.bufferMaxNumSeconds =
        static_cast<unsigned>(std::max(0, settings->GetInt("DQX_STREAM_BUFFER_MAX_NUM_SECONDS")));
    config.autoRecovery = settings->GetBool("DQX_STREAM_AUTO_RECOVERY");
    config.dataType = 0;
    config.writeScanRate = true;
    // Only sample-producing addresses count, so stream-out entries add nothing to the read size.
    for (int i = 0; i < numAddresses; ++i)
        if (IsInChannel(scanList[i])) ++config.numInChannels;
    // Computed in 64 bits so the product cannot overflow: 1000 scans of 3 input channels give 3000
    // samples per read.
    const int64_t samplesPerRead = static_cast<int64_t>(scansPerRead) * config.numInChannels;
    // Clamped to 0 when the packet is no larger than the header.
    const int packetRoom =
        std::max(0, (connection->GetAttributes().GetRawMaxPacketBytes() - kStreamHeaderBytes) / 2);
    // A packet never carries more than one read: 3000 samples per read with 512 samples of room
    // gives 512, while a 100-sample read gives 100.
    const int64_t samplesPerPacket = std::min<int64_t>(samplesPerRead, packetRoom);
    // The sample buffer holds two reads at least; a read it cannot hold could
    // never be delivered.
    if (samplesPerRead > INT_MAX ||
        StreamBucket::MinimumCapacity(samplesPerRead, static_cast<int>(samplesPerPacket)) >
            StreamBucket::kMaxCapacity) {
        Logger::GetInstance()->LogForDevice(
            DQX_ERROR,
            "DQX_eStreamStart: ScansPerRead is too large: " + std::to_string(scansPerRead) +
                " scans of " + std::to_string(config.numInChannels) +
                " channels do not fit twice in the largest stream buffer (" +
                std::to_string(StreamBucket::kMaxCapacity) + " values)",
            handle);
        Raise(DQXE_INVALID_VALUE);
    }
    config.samplesPerRead = static_cast<int>(samplesPerRead);
    config.samplesPerPacket = static_cast<unsigned>(samplesPerPacket);
    config.burstNumScans = burstNumScans;
    return config;
}

void StreamStarter::RefuseClosing(const std::shared_ptr<DQXDev>& device) {
    // Start calls this after each time it takes the stream mutex, so a close that begins while the
    // mutex is released is still seen.
    if (!device->IsClosing()) return;
    Logger::GetInstance()->LogForDevice(DQX_ERROR,
                                        "DQX_eStreamStart: the device is being closed; no stream "
                                        "is started",
                                        device->GetUserHandle());
    Raise(DQXE_HANDLE_NOT_OPEN);
}

void StreamStarter::StartLocked(const std::shared_ptr<DQXDev>& device, StreamConfig& config,
                                double* scanRate, int scansPerRead) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    const int handle = device->GetUserHandle();
    // A numAddresses below 1 is refused here as well, before any register is written.
    if (config.numAddresses < 1) {
        logger->Log(DQX_ERROR,
                    "Must provide a positive number of channels for streaming. "
                    "Provided NumChannels was: " +
                        std::to_string(config.numAddresses));
        Raise(DQXE_INVALID_VALUE);
    }

    // Which data type the samples come in.
    int dataType = config.dataType;
    // Type 4 adopts whatever type the device already holds; the value read replaces dataType for
    // the consumer but not config.dataType.
    if (dataType == 4) {
        uint32_t held = 0;
        const int code = regs::ReadRegisterUInt32(device, reg::kStreamDataType, &held);
        if (code != DQXE_SUCCESS) {
            logger->Log(DQX_ERROR, "Error reading stream data type from device: " +
                                       ErrorInterpreter::GetInstance()->GetErrorText(code) + " (" +
                                       std::to_string(code) + ")");
            Raise(code);
        }
        logger->Log(DQX_TRACE, "Read stream data type from device: " + std::to_string(held));
        dataType = static_cast<int>(held);
    } else if (dataType != 0 && dataType != 3) {
        logger->Log(DQX_ERROR, "Unrecognized stream data type: " + std::to_string(dataType));
        Raise(DQXE_UNEXPECTED_CASE);
    }

    // The whole configuration, in one request.
    std::vector<ConfigWrite> writes;
    // A burst count is written only when one is requested; otherwise the device keeps its own
    // value, which is read back later and passed to the consumer.
    if (config.burstNumScans != 0)
        writes.push_back(
            {reg::kStreamNumScans, DQX_UINT32, static_cast<double>(config.burstNumScans)});
    writes.push_back(
        {reg::kStreamNumAddresses, DQX_UINT32, static_cast<double>(config.numAddresses)});
    for (int i = 0; i < config.numAddresses; ++i)
        writes.push_back({reg::kStreamScanListBase + 2 * i, DQX_UINT32,
                          static_cast<double>(config.scanList[i])});
    if (config.dataType == 3 || config.dataType == 0)
        writes.push_back({reg::kStreamDataType, DQX_UINT32, static_cast<double>(config.dataType)});
    // The caller's requested rate is written as float32; the device may resolve it to another
    // value, which is read back below.
    if (config.writeScanRate) writes.push_back({reg::kStreamScanRate, DQX_FLOAT32, *scanRate});
    // Auto-response with input channels needs a positive packet size; every other case writes 0.
    if (config.receiveMode == 1 && config.numInChannels > 0) {
        if (config.samplesPerPacket == 0) {
            logger->Log(DQX_ERROR, "Must supply a positive number of samples per packet");
            Raise(DQXE_INVALID_VALUE);
        }
        writes.push_back({reg::kStreamSamplesPerPacket, DQX_UINT32,
                          static_cast<double>(config.samplesPerPacket)});
    } else {
        writes.push_back({reg::kStreamSamplesPerPacket, DQX_UINT32, 0});
    }
    std::shared_ptr<Connection> connection = device->GetConnection();
    // Command-response streams keep the command-response target; auto-response picks the target
    // from the link's medium and raises on a medium it does not know.
    int target = reg::kStreamTargetCommandResponse;
    if (config.receiveMode != 0) {
        switch (connection->GetMedium()) {
            case kMediumEthernet:
            case kMediumNetwork:  // a TCP link whose interface was not reported
                target = reg::kStreamTargetEthernet;
                break;
            case kMediumUsb:
                target = reg::kStreamTargetUsb;
                break;
            case kMediumWifi:
                target = reg::kStreamTargetWifi;
                break;
            default:
                Raise(DQXE_INVALID_CONNECTION_TYPE);
        }
    }
    writes.push_back({reg::kStreamTarget, DQX_UINT32, static_cast<double>(target)});
    logger->Log(DQX_TRACE, "Device stream configuration");
    const DevAttributes& attributes = connection->GetAttributes();
    // The negated comparison also treats a version that does not compare as old.
    if (attributes.GetDeviceType() == DQX_dtK5 &&
        !(attributes.GetFirmwareVersion() > kSettlingFixFirmware)) {
        // Old K5 firmware settles badly in its automatic mode.
        float settling = 0;
        const int code = regs::ReadRegisterFloat32(device, reg::kStreamSettlingUs, &settling);
        if (code != DQXE_SUCCESS) Raise(code);
        // A settling value of 0 is the automatic mode, and 10 µs is then added to the same batch.
        if (settling == 0) {
            writes.push_back({reg::kStreamSettlingUs, DQX_FLOAT32, kSettlingFixUs});
            std::ostringstream text;
            text << "Device stream: old firmware and auto-settling detected. "
                 << "Now setting STREAM_SETTLING_US to " << kSettlingFixUs << ". "
                 << "You should upgrade to a newer firmware version "
                 << "(or manually set STREAM_SETTLING_US).";
            logger->LogForDevice(DQX_WARNING, text.str(), handle);
        }
    }
    {
        const int count = static_cast<int>(writes.size());
        // Parallel arrays in the order of writes; every entry is a single-value write.
        std::vector<int> addresses, types, directions(writes.size(), DQX_WRITE),
            numValues(writes.size(), 1);
        std::vector<double> values;
        for (const ConfigWrite& write : writes) {
            addresses.push_back(write.address);
            types.push_back(write.type);
            values.push_back(write.value);
        }
        int errorAddress = -1;
        const int code =
            regs::ExecuteAddresses(device, count, addresses.data(), types.data(), directions.data(),
                                   numValues.data(), values.data(), &errorAddress);
        // A failed batch raises before anything is attached, so the device is left without a
        // consumer.
        if (code != DQXE_SUCCESS) Raise(code);
    }

    // What the device made of it.
    float resolved = 0;
    // The rate is read back because the device's resolved rate, not the requested one, drives the
    // consumer and is returned through scanRate.
    int code = regs::ReadRegisterFloat32(device, reg::kStreamScanRate, &resolved);
    if (code != DQXE_SUCCESS) Raise(code);
    {
        std::ostringstream text;
        text << "Read scan rate from device: " << resolved;
        logger->Log(DQX_TRACE, text.str());
    }
    if (resolved == 0) {
        logger->Log(DQX_ERROR, "Resolved ScanRate was 0");
        Raise(DQXE_COULD_NOT_START_STREAM);
    }
    // A rate that is nonzero but not finite, negative, or so slow that the derived time-out
    // overflows an int is refused here.
    if (!UsableScanRate(resolved, config.numInChannels, config.samplesPerPacket)) {
        std::ostringstream text;
        text << "Resolved ScanRate is not usable: " << resolved;
        logger->Log(DQX_ERROR, text.str());
        Raise(DQXE_COULD_NOT_START_STREAM);
    }
    *scanRate = resolved;
    uint32_t burstReadBack = 0;
    // The device's burst count is used even when none was written.
    code = regs::ReadRegisterUInt32(device, reg::kStreamNumScans, &burstReadBack);
    if (code != DQXE_SUCCESS) Raise(code);
    logger->Log(DQX_TRACE,
                "Read stream num scans from device (burst): " + std::to_string(burstReadBack));

    // Without input channels no gains are read and an out-only consumer is attached.
    if (config.numInChannels == 0) {
        logger->LogForDevice(DQX_TRACE, "Stream out-only detected.", handle);
        device->ReplaceStreamConsumer(std::make_shared<StreamOutOnlyNanny>(device));
        return;
    }
    StreamInSetup setup;
    setup.receiveMode = config.receiveMode;
    setup.channels.numChannels = config.numInChannels;
    // posChannels, gainIndices and resolutionIndices stay parallel, one entry per sample-producing
    // address in scan-list order.
    for (int i = 0; i < config.numAddresses; ++i) {
        const int address = config.scanList[i];
        if (!IsInChannel(address)) continue;
        setup.channels.posChannels.push_back(address);
        // GetChannelGain may raise; the slot then stays empty, since Start already detached the
        // old consumer.
        setup.channels.gainIndices.push_back(GetChannelGain(device, address));
        setup.channels.resolutionIndices.push_back(1);
    }
    if (config.receiveMode != 0 && config.receiveMode != 1) Raise(DQXE_UNEXPECTED_CASE);
    setup.bufferSeconds = config.bufferMaxNumSeconds;
    setup.autoRecovery = config.autoRecovery;
    setup.dataType = dataType;
    setup.scanRate = resolved;
    setup.samplesPerPacket = static_cast<int>(config.samplesPerPacket);
    setup.samplesPerRead = config.samplesPerRead;
    setup.burstNumScans = burstReadBack;
    std::shared_ptr<StreamInNanny> consumer;
    // A length_error while building the consumer's buffers becomes DQXE_COULD_NOT_START_STREAM.
    try {
        consumer = std::make_shared<StreamInNanny>(device, setup);
    } catch (const std::length_error&) {
        Raise(DQXE_COULD_NOT_START_STREAM);
    }
    consumer->SetScansPerRead(scansPerRead);
    // Fills the slot Start emptied; Start reads it back with GetStreamConsumer.
    device->ReplaceStreamConsumer(consumer);
}

}  // namespace dqx
