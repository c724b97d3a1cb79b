#ifndef DQX_CALIBRATION_KSERIESCALIBRATOR_H
#define DQX_CALIBRATION_KSERIESCALIBRATOR_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "calibration/CalibrationStrategy.h"

namespace dqx {

class LibraryConfigurations;

// Raw 16-bit converter readings of K2 and K5 devices (data type 0). The
// constants come from the device's flash once, when the strategy is built;
// when they cannot be read or fail their range checks the built-in nominal
// constants are used instead and the reason is kept.
// One constant of a model's calibration table. It is valid within
// nominal +- |nominal x relative + absolute|.
struct CalibrationConstant {
    const char* name;
    double defaultValue;
    double nominal;
    double relative;
    double absolute;
};

class KSeriesCalibrator : public CalibrationStrategy {
public:
    // The value a skipped or missing reading stands for.
    static constexpr double kDummyValue = -9999.0;
    // Calibration constants are read from flash this many floats at a time.
    static constexpr int kFlashValuesPerRead = 13;

    // How the raw reading x (0 to 65535, as a float) of one analog input
    // becomes its value. The arithmetic is in single precision, as the
    // constants are; every conversion path goes through Apply so that all of
    // them give the same bits.
    struct ChannelCalibration {
        bool centered = false;  // false: x * slope + offset
        float slope = 0.0f;
        float offset = 0.0f;
        // centered: (center - x) * nSlope below the center, else (x - center) * pSlope
        float center = 0.0f;
        float pSlope = 0.0f;
        float nSlope = 0.0f;
        // then, when set: result * tempSlope + tempOffset (volts to degrees)
        bool temperature = false;
        float tempSlope = 0.0f;
        float tempOffset = 0.0f;

        float Apply(float x) const {
            if (!centered) return x * slope + offset;
            // Which side of the center a reading falls on changes from one
            // sample to the next: both sides are worked out and one is picked
            // by a mask, so that the choice is not a branch the processor
            // mispredicts half of the time. Same arithmetic, same bits.
            const float belowValue = (center - x) * nSlope;
            const float aboveValue = (x - center) * pSlope;
            uint32_t below, above;
            std::memcpy(&below, &belowValue, sizeof below);
            std::memcpy(&above, &aboveValue, sizeof above);
            const uint32_t pickBelow = 0u - static_cast<uint32_t>(center > x);
            const uint32_t picked = (below & pickBelow) | (above & ~pickBelow);
            float v;
            std::memcpy(&v, &picked, sizeof v);
            if (temperature) v = v * tempSlope + tempOffset;
            return v;
        }
    };

    // Analog channels as far as the recovery marker is concerned: a scan that
    // starts with one of these never carries the marker.
    static bool IsAnalogChannel(int address) {
        return (address >= 0 && address <= 999) || (address >= 2500 && address <= 2503) ||
               address == 2581 || address == 2582;
    }
    // Analog inputs, whose readings are calibrated.
    static bool IsAnalogInput(int address) { return address >= 0 && address < 1000; }

    // sample: two bytes in host order. Raises DQXE_INVALID_LENGTH for another
    // count, DQXE_STREAM_RECOVERY_MARKER_DETECTED for the marker on a
    // non-analog first channel (unless that detection is disabled), and
    // DQXE_UNKNOWN_ERROR for a channel index or list that does not fit.
    double Convert(const uint8_t* sample, int byteCount, const StreamChannelList& channels,
                   int channelIndex) override;
    // The batch form: the per-channel work is done once per channel list, so
    // the loop over the samples makes no virtual call and no allocation.
    void ConvertWire(const uint8_t* wire, int count, int bytesPerSample,
                     const StreamChannelList& channels, int& channelIndex, double* out) override;
    void ResetStreamState() override { inDummyScan_ = false; }
    // Reads DQX_STREAM_AIN_BINARY and DQX_STREAM_CONVERT_AIN14 again, and
    // loads the device's constants when a stream without raw readings comes
    // after streams that had no use for them.
    void PrepareForStream(const std::shared_ptr<DQXDev>& device) override;

    bool ConvertsAin14() const { return convertAin14_; }
    bool IsAinBinary() const { return ainBinary_; }
    bool IsDigitalDetectionDisabled() const { return digitalDetectionDisabled_; }
    bool InDummyScan() const { return inDummyScan_; }
    // The constants in use, in flash order.
    const std::vector<float>& Constants() const { return constants_; }

protected:
    // numConstants: how many floats the model keeps in flash. Reads the
    // digital error detection setting.
    explicit KSeriesCalibrator(int numConstants);

    // Loads the built-in constants; errorCode is why (0 when asked for).
    virtual void SetDefaultConstants(int errorCode) = 0;
    // Reads the model's constants from flash into Constants(); the error code.
    // Both models keep them the same way: Constants().size() floats from the
    // start of the calibration flash.
    virtual int ReadConstants(const std::shared_ptr<DQXDev>& device) {
        return ReadFlashConstants(device);
    }
    // Whether every constant in use lies within its allowed range.
    virtual bool ValidateConstants(const std::shared_ptr<DQXDev>& device) = 0;
    virtual void ReadSettings(const LibraryConfigurations& settings);
    // Calibrates an analog input's raw reading in place.
    virtual void ApplyCalibration(float& value, int address, int gainIndex,
                                  int resolutionIndex) const;
    // The calibration of one analog input; raises an error code for a
    // channel the model cannot calibrate.
    virtual ChannelCalibration CalibrationFor(int address, int gainIndex,
                                              int resolutionIndex) const = 0;

    // Reads the device's constants, checks them and falls back to the
    // defaults when needed. Runs once, from the model's constructor.
    void LoadConstants(const std::shared_ptr<DQXDev>& device);
    // Reads Constants().size() floats from the calibration flash, in chunks;
    // stores them only when every chunk was read. Returns the error code.
    int ReadFlashConstants(const std::shared_ptr<DQXDev>& device);

    // Loads the table's defaults and records why.
    void SetDefaultsFrom(const CalibrationConstant* table, int errorCode);
    // Checks the constants for which counts(i) is true, logging every one
    // that fails; true when all of them pass.
    bool ValidateAgainst(const CalibrationConstant* table, const std::shared_ptr<DQXDev>& device,
                         const std::function<bool(int)>& counts) const;

    std::vector<float> constants_;

private:
    // What the batch conversion needs of one channel.
    struct ChannelPlan {
        enum Kind : uint8_t { kCalibrated, kRaw, kFails };
        Kind kind = kRaw;
        bool analogInput = false;    // a reading of 0xFFFF is the dummy value
        bool analogChannel = false;  // never carries the recovery marker
        int error = 0;               // kFails: what calibrating it raises
        ChannelCalibration calibration;
    };

    // Reads the device's constants (with the attempts the settings allow),
    // checks them and falls back to the defaults when needed.
    void LoadFromFlash(const std::shared_ptr<DQXDev>& device);
    void FallBack(const std::shared_ptr<DQXDev>& device, int errorCode);
    static void CheckChannel(const StreamChannelList& channels, int channelIndex);
    // The plans for this channel list, built again only when the list changed.
    const ChannelPlan* PlansFor(const StreamChannelList& channels);

    bool convertAin14_ = false;
    bool ainBinary_ = false;
    const bool digitalDetectionDisabled_;
    bool inDummyScan_ = false;
    // Whether the flash was consulted (whatever came of it): a stream with
    // raw readings has no use for the constants, so it leaves them unread.
    bool flashConsulted_ = false;

    std::vector<ChannelPlan> plans_;
    std::vector<int> plannedAddresses_;
    std::vector<int> plannedGains_;
    std::vector<int> plannedResolutions_;
};

}  // namespace dqx

#endif
