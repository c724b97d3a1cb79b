/*
 * Loads, checks and applies the K2/K5 constants, and converts 16-bit stream samples. A model
 * constructor calls LoadConstants, which reads the settings and then either takes the defaults
 * (raw mode) or calls LoadFromFlash. LoadFromFlash reads the constants with retries, validates
 * them, and falls back to the model's table when either step fails. Before each stream,
 * PrepareForStream clears the dummy-scan state, reads the settings again, drops the cached channel
 * plans, and loads from flash if no earlier stream did. Convert handles one host-order sample and
 * ConvertWire handles big-endian pairs using cached per-channel plans. Both share inDummyScan_, so
 * a dummy scan can span calls.
 */
#include "calibration/KSeriesCalibrator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "api/DecoratedAPI.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "constants/ErrorInterpreter.h"
#include "devices/DQXDev.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"

namespace dqx {

namespace {
// A raw reading of 0xFFFF marks a skipped or missing reading.
constexpr int kRawDummy = 0xFFFF;
// The pause comes after every failed attempt, including the last: three failing attempts spend
// about 1.5 s asleep before falling back.
constexpr auto kRetryPause = std::chrono::milliseconds(500);

// The error's name for a log line; the constants file is consulted only when
// the line would be written.
std::string ErrorName(int code) {
    if (!Logger::GetInstance()->WouldLog(DQX_ERROR)) return std::string();
    return ErrorInterpreter::GetInstance()->GetErrorText(code);
}

void LogReadFailure(int handle, const char* step, int code) {
    Logger::GetInstance()->LogForDevice(
        DQX_ERROR,
        std::string("Error while loading calibration constants from device - ") + step +
            " gave error: " + ErrorName(code) + " (" + std::to_string(code) + ")",
        handle);
}

// True only when the cache holds exactly n entries that match the first n of current. current must
// hold at least n entries, which CheckChannel ensures before PlansFor runs.
template <class T>
bool SamePrefix(const std::vector<T>& cached, const std::vector<T>& current, int n) {
    return cached.size() == static_cast<size_t>(n) &&
           std::equal(cached.begin(), cached.end(), current.begin());
}
}  // namespace

// Constants start as zeros until loaded. The detection setting is read once here and is const, so
// unlike the other two settings it is not read again for each stream.
KSeriesCalibrator::KSeriesCalibrator(int numConstants)
    : constants_(static_cast<size_t>(numConstants), 0.0f),
      digitalDetectionDisabled_(LibraryConfigurations::GetInstance()->GetBool(
          "DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED")) {}

// Called by both LoadConstants and PrepareForStream, so a stream picks up these settings as they
// are at its start.
void KSeriesCalibrator::ReadSettings(const LibraryConfigurations& settings) {
    convertAin14_ = settings.GetBool("DQX_STREAM_CONVERT_AIN14");
    ainBinary_ = settings.GetBool("DQX_STREAM_AIN_BINARY");
}

void KSeriesCalibrator::ApplyCalibration(float& value, int address, int gainIndex,
                                         int resolutionIndex) const {
    // The ChannelCalibration is built again on every call. Convert thereby goes through the same
    // Apply as the batch plans and gives the same bits.
    value = CalibrationFor(address, gainIndex, resolutionIndex).Apply(value);
}

void KSeriesCalibrator::LoadConstants(const std::shared_ptr<DQXDev>& device) {
    if (!device) throw static_cast<int>(DQXE_NULL_OBJECT);
    const int handle = device->GetUserHandle();
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    ReadSettings(*settings);
    // In binary mode flashConsulted_ stays false, so a later stream with binary mode off makes
    // PrepareForStream read the flash.
    if (ainBinary_) {
        // Raw readings are returned as they are, so the device's constants
        // are of no use.
        logger->LogForDevice(
            DQX_TRACE, "Using default calibration constants due to DQX_STREAM_AIN_BINARY", handle);
        // Error code 0 records that the defaults were chosen, not forced by a failure.
        SetDefaultConstants(0);
        usingDefaultConstants_ = true;
        return;
    }
    LoadFromFlash(device);
}

void KSeriesCalibrator::PrepareForStream(const std::shared_ptr<DQXDev>& device) {
    ResetStreamState();
    ReadSettings(*LibraryConfigurations::GetInstance());
    // The channel plans follow the settings just read.
    plans_.clear();
    if (!ainBinary_ && !flashConsulted_) LoadFromFlash(device);
}

void KSeriesCalibrator::LoadFromFlash(const std::shared_ptr<DQXDev>& device) {
    if (!device) throw static_cast<int>(DQXE_NULL_OBJECT);
    const int handle = device->GetUserHandle();
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    // Set before any attempt, so neither a fallback nor a throw from FallBack leads a later stream
    // to read the flash again.
    flashConsulted_ = true;
    // Starts as a success; FallBack overwrites both fields.
    usingDefaultConstants_ = false;
    loadErrorCode_ = DQXE_SUCCESS;
    const int attempts = settings->GetInt("DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS");
    // Zero or a negative count skips the device entirely and records
    // DQXE_USING_DEFAULT_CALIBRATION as the reason.
    if (attempts < 1) {
        FallBack(device, DQXE_USING_DEFAULT_CALIBRATION);
        return;
    }
    int code = DQXE_SUCCESS;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        code = ReadConstants(device);
        if (code == DQXE_SUCCESS) {
            // Only read errors are retried; constants that were read but fail validation go
            // straight to the defaults.
            if (ValidateConstants(device)) return;
            logger->LogForDevice(DQX_ERROR, "Device calibration constants invalid", handle);
            FallBack(device, DQXE_VALUE_NOT_ALLOWED);
            return;
        }
        logger->LogForDevice(DQX_TRACE,
                             "Retrying cal load. See DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS", handle);
        std::this_thread::sleep_for(kRetryPause);
    }
    // The reason kept is the last attempt's error code.
    FallBack(device, code);
}

void KSeriesCalibrator::FallBack(const std::shared_ptr<DQXDev>& device, int errorCode) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    loadErrorCode_ = errorCode;
    logger->LogForDevice(DQX_WARNING, "Using default calibration constants",
                         device->GetUserHandle());
    SetDefaultConstants(errorCode);
    usingDefaultConstants_ = true;
    // The built-in table is validated too. A failure throws out of the model constructor, so no
    // calibrator is built.
    if (!ValidateConstants(device)) {
        logger->Log(DQX_ERROR, "Default calibration constants invalid");
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
}

void KSeriesCalibrator::SetDefaultsFrom(const CalibrationConstant* table, int errorCode) {
    // The table must have at least constants_.size() rows; each model passes an array of exactly
    // its kNumConstants.
    for (size_t i = 0; i < constants_.size(); ++i)
        constants_[i] = static_cast<float>(table[i].defaultValue);
    loadErrorCode_ = errorCode;
}

bool KSeriesCalibrator::ValidateAgainst(const CalibrationConstant* table,
                                        const std::shared_ptr<DQXDev>& device,
                                        const std::function<bool(int)>& counts) const {
    bool valid = true;
    for (size_t i = 0; i < constants_.size(); ++i) {
        if (!counts(static_cast<int>(i))) continue;
        const CalibrationConstant& c = table[i];
        // The fabs covers negative nominals. For K5 Temp Slope, -92.379 × 0.01 = -0.92379, so the
        // width is 0.92379 and the range is [-93.30279, -91.45521].
        const double width = std::fabs(c.nominal * c.relative + c.absolute);
        // The loop continues after a failure, so every bad constant is logged, not just the first.
        if (!CheckConstant(constants_[i], c.name, device, c.nominal - width, c.nominal + width))
            valid = false;
    }
    return valid;
}

int KSeriesCalibrator::ReadFlashConstants(const std::shared_ptr<DQXDev>& device) {
    const int handle = device->GetUserHandle();
    Logger::GetInstance()->LogForDevice(DQX_TRACE, "Reading calibration constants", handle);
    const int total = static_cast<int>(constants_.size());
    std::vector<float> read(constants_.size());
    // With 41 constants and 13 per read, the chunks hold 13, 13, 13 and 2 values at byte offsets
    // 0, 52, 104 and 156 from the calibration address.
    for (int chunk = 0, done = 0; done < total; ++chunk) {
        const uint32_t pointer = static_cast<uint32_t>(reg::kCalibrationFlashAddress) +
                                 static_cast<uint32_t>(4 * kFlashValuesPerRead * chunk);
        // The flash pointer is set again before each chunk's read of the flash data register.
        int code = regs::WriteRegisterUInt32(device, reg::kFlashPointer, pointer);
        if (code != DQXE_SUCCESS) {
            LogReadFailure(handle, "DQX_eWriteAddress to set flash pointer", code);
            return code;
        }
        // The last chunk reads only what remains.
        int numValues = std::min(kFlashValuesPerRead, total - done);
        int address = reg::kFlashReadData;
        int type = DQX_FLOAT32;
        int direction = DQX_READ;
        int errorAddress = -1;
        double values[kFlashValuesPerRead] = {0};
        code = regs::ExecuteAddresses(device, 1, &address, &type, &direction, &numValues, values,
                                      &errorAddress);
        if (code != DQXE_SUCCESS) {
            LogReadFailure(handle, "DQX_eAddresses to read from flash", code);
            return code;
        }
        for (int i = 0; i < numValues; ++i)
            read[static_cast<size_t>(done + i)] = static_cast<float>(values[i]);
        done += numValues;
    }
    // The constants are replaced only once every chunk has succeeded; an error returns earlier and
    // leaves the previous values in place.
    constants_ = read;
    return DQXE_SUCCESS;
}

void KSeriesCalibrator::CheckChannel(const StreamChannelList& channels, int channelIndex) {
    const size_t n = static_cast<size_t>(channels.numChannels);
    // Ensures channelIndex and all three lists cover numChannels, so indexing by channelIndex or
    // by any position below numChannels stays in bounds.
    if (channels.numChannels < 1 || channelIndex < 0 || channelIndex >= channels.numChannels ||
        channels.posChannels.size() < n || channels.gainIndices.size() < n ||
        channels.resolutionIndices.size() < n)
        throw static_cast<int>(DQXE_UNKNOWN_ERROR);
}

double KSeriesCalibrator::Convert(const uint8_t* sample, int byteCount,
                                  const StreamChannelList& channels, int channelIndex) {
    if (byteCount != 2) throw static_cast<int>(DQXE_INVALID_LENGTH);
    CheckChannel(channels, channelIndex);
    uint16_t raw;
    // memcpy reads the two bytes whatever their alignment; the sample is already in host order.
    std::memcpy(&raw, sample, sizeof(raw));
    const size_t at = static_cast<size_t>(channelIndex);
    const int address = channels.posChannels[at];

    // With detection on, 0xFFFF on a first channel that is not analog throws. On an analog first
    // channel it falls through to the checks below.
    if (!digitalDetectionDisabled_) {
        // The device marks the scans it skipped while recovering from an
        // overflow with 0xFFFF; on a channel that cannot read that, it
        // means the stream went wrong.
        if (channelIndex == 0 && raw == kRawDummy && !IsAnalogChannel(address))
            throw static_cast<int>(DQXE_STREAM_RECOVERY_MARKER_DETECTED);
    } else if (channelIndex == 0 && raw == kRawDummy) {
        // With detection off, 0xFFFF on the first channel starts a dummy scan. The rest of that
        // scan's 0xFFFF readings then become kDummyValue as well.
        inDummyScan_ = true;
        return kDummyValue;
    }
    // inDummyScan_ survives between calls, so a dummy scan split across two calls continues. The
    // first reading other than 0xFFFF ends it.
    if (inDummyScan_) {
        if (raw == kRawDummy) return kDummyValue;
        inDummyScan_ = false;
    }
    if (IsAnalogInput(address)) {
        // On an analog input 0xFFFF is the dummy value even outside a dummy scan.
        if (raw == kRawDummy) return kDummyValue;
        if (!ainBinary_) {
            float value = static_cast<float>(raw);
            // Example with K5 default constants at gain index 0: raw 34523 is above the center
            // 33523, giving (34523 - 33523) × 0.0003158058 ≈ 0.3158 V.
            ApplyCalibration(value, address, channels.gainIndices[at],
                             channels.resolutionIndices[at]);
            return value;
        }
    }
    // Non-analog channels and binary mode return the raw number as a double.
    return raw;
}

const KSeriesCalibrator::ChannelPlan* KSeriesCalibrator::PlansFor(
    const StreamChannelList& channels) {
    const int n = channels.numChannels;
    if (!plans_.empty() && SamePrefix(plannedAddresses_, channels.posChannels, n) &&
        SamePrefix(plannedGains_, channels.gainIndices, n) &&
        SamePrefix(plannedResolutions_, channels.resolutionIndices, n))
        return plans_.data();

    // Rebuilt plans start as kRaw, which is the final kind for non-analog inputs and for binary
    // mode.
    plans_.assign(static_cast<size_t>(n), ChannelPlan());
    for (int i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(i);
        const int address = channels.posChannels[at];
        ChannelPlan& plan = plans_[at];
        plan.analogInput = IsAnalogInput(address);
        plan.analogChannel = IsAnalogChannel(address);
        if (!plan.analogInput || ainBinary_) continue;
        try {
            plan.calibration =
                CalibrationFor(address, channels.gainIndices[at], channels.resolutionIndices[at]);
            plan.kind = ChannelPlan::kCalibrated;
        } catch (int code) {
            // Raised when (and only when) a sample of the channel is calibrated,
            // as Convert would.
            plan.kind = ChannelPlan::kFails;
            plan.error = code;
        }
    }
    // The cache keys are saved only after every plan was built, covering just the first n entries
    // of each list.
    plannedAddresses_.assign(channels.posChannels.begin(), channels.posChannels.begin() + n);
    plannedGains_.assign(channels.gainIndices.begin(), channels.gainIndices.begin() + n);
    plannedResolutions_.assign(channels.resolutionIndices.begin(),
                               channels.resolutionIndices.begin() + n);
    return plans_.data();
}

void KSeriesCalibrator::ConvertWire(const uint8_t* wire, int count, int bytesPerSample,
                                    const StreamChannelList& channels, int& channelIndex,
                                    double* out) {
    // An empty batch returns before any check, leaving channelIndex unchanged.
    if (count <= 0) return;
    if (bytesPerSample != 2) throw static_cast<int>(DQXE_INVALID_LENGTH);
    CheckChannel(channels, channelIndex);
    const ChannelPlan* plans = PlansFor(channels);
    const int numChannels = channels.numChannels;
    const bool detectMarker = !digitalDetectionDisabled_;
    int index = channelIndex;
    // Works on local copies of the index and the dummy state. Both are written back at the end, or
    // before a throw, so the caller sees the position of the sample that raised.
    bool dummy = inDummyScan_;

    for (int i = 0; i < count; ++i, wire += 2) {
        // Big-endian: bytes 0x82 0x3B give 0x823B = 33339.
        const int raw = (wire[0] << 8) | wire[1];
        const ChannelPlan& plan = plans[index];
        double value;
        if (raw != kRawDummy) {
            // As in Convert, any reading other than 0xFFFF ends a dummy scan.
            dummy = false;
            if (plan.kind == ChannelPlan::kCalibrated) {
                value = plan.calibration.Apply(static_cast<float>(raw));
            } else if (plan.kind == ChannelPlan::kRaw) {
                value = raw;
            } else {
                // dummy was already cleared by this sample, so the stored state is false. out
                // holds only the earlier samples.
                inDummyScan_ = false;
                channelIndex = index;
                throw plan.error;
            }
        } else if (index == 0) {
            if (detectMarker) {
                if (!plan.analogChannel) {
                    inDummyScan_ = dummy;
                    channelIndex = index;
                    // The marker on a non-analog first channel throws, as Convert does.
                    throw static_cast<int>(DQXE_STREAM_RECOVERY_MARKER_DETECTED);
                }
                // On an analog first channel that is not an analog input (such as 2500), 0xFFFF is
                // returned as 65535 unless a dummy scan is open.
                value = (dummy || plan.analogInput) ? kDummyValue : raw;
            } else {
                dummy = true;
                value = kDummyValue;
            }
        } else {
            // Later channels: 0xFFFF inside a dummy scan, or on an analog input, becomes
            // kDummyValue; otherwise it stays 65535.
            value = (dummy || plan.analogInput) ? kDummyValue : raw;
        }
        out[i] = value;
        if (++index == numChannels) index = 0;
    }
    inDummyScan_ = dummy;
    channelIndex = index;
}

}  // namespace dqx
