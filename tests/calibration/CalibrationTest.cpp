// Calibration of stream samples: loading the K2 and K5 constants from a
// device's flash (with retries, checks and the fallback to the built-in ones)
// and converting raw readings, sample by sample and in batches.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "calibration/K2Calibrator.h"
#include "calibration/K5Calibrator.h"
#include "calibration/NonCalibratingStrategy.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"
#include "support/FakeDevice.h"
#include "support/Raised.h"
#include "support/ScriptedConnection.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using test::FakeDevice;
using test::Raised;
using test::ScriptedConnection;

// The nominal constants as the devices keep them in flash.
const std::vector<float> kK2Nominal = {0.0003235316f, -10.53296f, 0.0003236028f,  -10.53448f,
                                       0.0003235439f, -10.53060f, 0.0003236133f,  -10.53021f,
                                       3.826692e-05f, 0.002484f,  -3.839420e-05f, 2.507430f,
                                       13107.68f,     54.09106f,  13107.67f,      54.04432f,
                                       -92.6f,        467.6f,     1.5e-08f};

// The 41 K5 floats in flash order: a block of four ranges, each with PSlope, NSlope, Center and
// Offset; the same block again for the HR rows; then the tail, where Temp Slope is at index 36 and
// I Bias at index 40.
std::vector<float> K5Nominal() {
    const std::vector<float> converter = {0.0003158058f, -0.0003158058f, 33523.0f, -10.58696f,
                                          3.158058e-05f, -3.158058e-05f, 33523.0f, -1.058696f,
                                          3.158058e-06f, -3.158058e-06f, 33523.0f, -0.1058696f,
                                          3.158058e-07f, -3.158058e-07f, 33523.0f, -0.01058696f};
    std::vector<float> all = converter;
    // The second copy fills indices 16 to 31, the HR rows, so a K5 flash image holds 16 + 16 + 9 =
    // 41 constants.
    all.insert(all.end(), converter.begin(), converter.end());
    const std::vector<float> tail = {13200.0f, 0.0f,   13200.0f, 0.0f,    -92.379f,
                                     465.129f, 1e-05f, 0.0002f,  1.5e-08f};
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// A K2 or K5 whose flash holds the given constants behind the flash pointer
// and flash data registers; everything else is plain register memory.
class FlashDevice {
public:
    // Every request sent through the scripted connection is answered by this object's Respond. The
    // callback captures this, so a FlashDevice has to stay where it was constructed. The device
    // gets handle 7, which appears as "handle   7" in the log.
    FlashDevice(int deviceType, std::vector<float> flash) : flash_(std::move(flash)) {
        connection = std::make_shared<ScriptedConnection>(deviceType, kMediumEthernet, 1040);
        connection->AnswerWith(
            [this](const std::vector<uint8_t>& request) { return Respond(request); });
        device = std::make_shared<DQXDev>(connection, 7);
    }

    // The next `times` reads of the flash data (all of them when negative)
    // fail the way the device reports its own errors: a Modbus exception 3
    // whose error record carries deviceError.
    void MakeFlashUnreadable(int deviceError, int times = -1) {
        // A negative count fails every later flash read, zero fails none, and a positive count is
        // decremented on each failure until it reaches zero.
        failingFlashReads_ = times;
        flashError_ = deviceError;
    }

    FakeDevice memory;
    std::shared_ptr<ScriptedConnection> connection;
    std::shared_ptr<DQXDev> device;
    int flashReads = 0;  // requests that read the flash data register
    int requests = 0;

private:
    // Flash reads are answered in one of two ways. Either a Modbus exception is faked, or the
    // flash data registers are refilled from flash_ at the current flash pointer, and then the
    // plain register memory answers as it would for any other request.
    std::vector<uint8_t> Respond(const std::vector<uint8_t>& request) {
        ++requests;
        int registers = FlashRegistersRead(request);
        if (registers > 0) {
            ++flashReads;
            if (failingFlashReads_ != 0) {
                if (failingFlashReads_ > 0) --failingFlashReads_;
                // The error record holds the device error, the exception code 3, the flash data
                // address, and the transaction ID taken from the first two request bytes.
                memory.Set16(reg::kErrorRecordBase, static_cast<uint16_t>(flashError_));
                memory.Set16(reg::kErrorRecordBase + 1, 3);
                memory.Set16(reg::kErrorRecordBase + 2, reg::kFlashReadData);
                memory.Set16(reg::kErrorRecordBase + 3,
                             static_cast<uint16_t>((request[0] << 8) | request[1]));
                // The first eight bytes are the MBAP header, the unit ID and the function. A
                // length of 3 covers the unit ID, the function and one exception byte, and the
                // high bit on the function marks the reply as an exception.
                std::vector<uint8_t> reply(request.begin(), request.begin() + 8);
                reply[4] = 0;
                reply[5] = 3;
                reply[7] |= 0x80;
                reply.push_back(0x03);  // error record 0
                return reply;
            }
            // The flash pointer spans two registers, high word first.
            const uint32_t pointer =
                (static_cast<uint32_t>(memory.Get16(reg::kFlashPointer)) << 16) |
                memory.Get16(reg::kFlashPointer + 1);
            // Register r holds flash bytes pointer+2r and pointer+2r+1, the first byte as the high
            // half. With the pointer at kCalibrationFlashAddress, register 0 holds the top two
            // bytes of flash_[0].
            for (int r = 0; r < registers; ++r)
                memory.Set16(reg::kFlashReadData + r,
                             static_cast<uint16_t>((FlashByte(pointer + 2u * r) << 8) |
                                                   FlashByte(pointer + 2u * r + 1)));
        }
        return memory.Respond(request);
    }
    // Registers read from the flash data register by this request, 0 if none.
    static int FlashRegistersRead(const std::vector<uint8_t>& request) {
        // Function 3 carries the start address in bytes 8–9 and the register count in bytes 10–11.
        const int function = request[7];
        if (function == 3) {
            if (((request[8] << 8) | request[9]) == reg::kFlashReadData)
                return (request[10] << 8) | request[11];
        } else if (function == 76) {
            // Function 76 carries frames from byte 8 on: a type byte, a two-byte address and a
            // one-byte register count. Type 1 frames carry 2·count data bytes and are skipped. Any
            // other frame is a read, and the first read of the flash data register gives the
            // result. The loop ends once fewer than four bytes remain.
            for (size_t pos = 8; pos + 4 <= request.size();) {
                const int address = (request[pos + 1] << 8) | request[pos + 2];
                const int registers = request[pos + 3];
                if (request[pos] == 1) {
                    pos += 4 + static_cast<size_t>(2 * registers);
                } else {
                    if (address == reg::kFlashReadData) return registers;
                    pos += 4;
                }
            }
        }
        return 0;
    }
    // Each float is served most significant byte first. Reading its bits through memcpy and
    // shifting makes this independent of host byte order. For example, offset 5 selects flash_[1]
    // and shifts by 8·(3−1) = 16, giving its second-highest byte. Addresses outside the image read
    // 0xFF.
    uint8_t FlashByte(uint32_t at) const {
        if (at < reg::kCalibrationFlashAddress) return 0xFF;
        const uint32_t offset = at - reg::kCalibrationFlashAddress;
        if (offset / 4 >= flash_.size()) return 0xFF;
        uint32_t bits;
        std::memcpy(&bits, &flash_[offset / 4], sizeof(bits));
        return static_cast<uint8_t>(bits >> (8 * (3 - offset % 4)));
    }

    std::vector<float> flash_;
    int failingFlashReads_ = 0;
    int flashError_ = 0;
};

// Captures the library's debug log in a file of its own for one test.
class LogCapture {
public:
    // Points the shared logger at a file in a fresh temporary directory, logging at trace level
    // with a 5 ms writer sleep. path_ is built from dir_, which works only because dir_ is
    // declared first.
    LogCapture() : path_(dir_.File("dqx.log")) {
        std::shared_ptr<Logger> logger = Logger::GetInstance();
        logger->SetFilePath(path_);
        logger->SetLevel(DQX_TRACE);
        logger->SetSleepTimeMs(5);
        logger->SetMode(Logger::kModeContinuous);
        logger->StartWriter();
    }
    // Writing is switched off when the capture ends, so later tests do not write into this file.
    ~LogCapture() { Logger::GetInstance()->SetMode(Logger::kModeNever); }
    // The log text once everything logged so far has been written.
    std::string Text() {
        // The numbered marker is unique for each call. Waiting until it appears in the file means
        // that, provided the writer keeps records in order, everything logged before it is in the
        // file too.
        const std::string marker = "end of capture " + std::to_string(++marks_);
        Logger::GetInstance()->Log(DQX_ERROR, marker);
        test::WaitFor([&] { return test::ReadFile(path_).find(marker) != std::string::npos; });
        return test::ReadFile(path_);
    }
    int Count(const std::string& text) {
        const std::string all = Text();
        int n = 0;
        // Searching again from at+1 counts overlapping matches as well.
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

private:
    test::TempDir dir_;
    std::string path_;
    int marks_ = 0;
};

// Without gains every channel gets gain index 0, and every channel gets resolution index 1.
StreamChannelList Channels(std::vector<int> addresses, std::vector<int> gains = {}) {
    StreamChannelList list;
    list.numChannels = static_cast<int>(addresses.size());
    if (gains.empty()) gains.assign(addresses.size(), 0);
    list.posChannels = std::move(addresses);
    list.gainIndices = std::move(gains);
    list.resolutionIndices.assign(list.posChannels.size(), 1);
    return list;
}

// Convert takes the sample in host byte order, so the raw value is copied as it lies in memory;
// the wire order is used only by ConvertWire.
double ConvertRaw(CalibrationStrategy& strategy, uint16_t raw, const StreamChannelList& channels,
                  int index) {
    uint8_t host[2];
    std::memcpy(host, &raw, sizeof(raw));
    return strategy.Convert(host, 2, channels, index);
}

// Every test starts from the default calibration settings, with one load
// attempt so that failing loads do not wait.
class CalibrationTest : public testing::Test {
protected:
    // Marker detection is on and AIN14 conversion and binary mode are off. One load attempt keeps
    // failing loads from pausing between retries.
    void SetUp() override {
        Set("DQX_STREAM_AIN_BINARY", false);
        Set("DQX_STREAM_CONVERT_AIN14", false);
        Set("DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED", false);
        SetAttempts(1);
    }
    void TearDown() override {
        // TearDown restores the same flags and then sets 10 attempts.
        SetUp();
        SetAttempts(10);
    }
    static void Set(const char* name, bool value) {
        ASSERT_TRUE(LibraryConfigurations::GetInstance()->WriteBool(name, value)) << name;
    }
    static void SetAttempts(int attempts) {
        ASSERT_TRUE(LibraryConfigurations::GetInstance()->WriteInt(
            "DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS", attempts));
    }
};

using CalibrationConvert = CalibrationTest;
using CalibrationLoad = CalibrationTest;
using CalibrationBatch = CalibrationTest;

TEST_F(CalibrationConvert, K5RangesUseTheirOwnSlopesAroundTheCenter) {
    // Slopes and centers slightly off nominal (still valid), so that a value
    // proves the device's own constants were used.
    std::vector<float> flash = K5Nominal();
    // Range g uses flash[4g] to flash[4g+3] as PSlope, NSlope, Center and Offset, so gain 1 is the
    // 1.00V range and gain 3 the 0.01V range.
    flash[0] = 0.00032f;   // HS 10.0V PSlope
    flash[2] = 33500.0f;   // HS 10.0V Center
    flash[5] = -3.2e-05f;  // HS 1.00V NSlope
    flash[12] = 3.1e-07f;  // HS 0.01V PSlope
    FlashDevice dev(DQX_dtK5, flash);
    K5Calibrator cal(dev.device);
    ASSERT_FALSE(cal.UsesDefaultConstants());
    ASSERT_EQ(cal.GetLoadErrorCode(), 0);
    EXPECT_EQ(cal.Constants(), flash);

    struct Case {
        int gain;
        uint16_t raw;
        double expected;
    };
    // Above the center the value is (raw − center) × PSlope; below it, (center − raw) × NSlope;
    // the Offset plays no part. For gain 0, raw 43500 gives 10000 × 0.00032 = 3.2, and raw 23500
    // gives 10000 × −0.0003158058 ≈ −3.158.
    const Case cases[] = {
        {0, 33500, 0.0},
        {0, 43500, 10000 * 0.00032},
        {0, 23500, -10000 * 0.0003158058},
        {1, 43523, 10000 * 3.158058e-05},
        {1, 23523, -10000 * 3.2e-05},
        {2, 43523, 10000 * 3.158058e-06},
        {2, 0, -33523 * 3.158058e-06},
        {3, 65534, 32011 * 3.1e-07},
        {3, 23523, -10000 * 3.158058e-07},
    };
    for (const Case& c : cases) {
        // Both channels get the same gain, and index 1 converts as the second channel, address 2.
        const StreamChannelList channels = Channels({0, 2}, {c.gain, c.gain});
        const double value = ConvertRaw(cal, c.raw, channels, 1);
        EXPECT_NEAR(value, c.expected, std::fabs(c.expected) * 1e-6 + 1e-12)
            << "gain " << c.gain << " raw " << c.raw;
    }
}

TEST_F(CalibrationConvert, K5WorkedExamplesWithDefaultConstants) {
    // The empty image is never read: every flash read fails, so the built-in constants apply. Raw
    // 43523 is 10000 above center 33523, so it gives 10000 × 0.0003158058 = 3.158058.
    FlashDevice dev(DQX_dtK5, {});
    dev.MakeFlashUnreadable(2360);
    K5Calibrator cal(dev.device);
    ASSERT_TRUE(cal.UsesDefaultConstants());
    const StreamChannelList channels = Channels({0});
    EXPECT_EQ(ConvertRaw(cal, 33523, channels, 0), 0.0);
    EXPECT_NEAR(ConvertRaw(cal, 43523, channels, 0), 3.158058, 1e-5);
    EXPECT_NEAR(ConvertRaw(cal, 23523, channels, 0), -3.158058, 1e-5);
}

TEST_F(CalibrationConvert, K5Ain14BecomesDegreesOnlyWhenAsked) {
    const StreamChannelList channels = Channels({28, 30});
    const double volts = 1000 * 0.0003158058;
    for (bool convert : {false, true}) {
        Set("DQX_STREAM_CONVERT_AIN14", convert);
        FlashDevice dev(DQX_dtK5, K5Nominal());
        K5Calibrator cal(dev.device);
        ASSERT_FALSE(cal.UsesDefaultConstants());
        // Address 28 is AIN14. Raw 34523 is 1000 above center, about 0.3158; converted, that is
        // 0.3158 × −92.379 + 465.129 ≈ 435.96, using the Temp Slope and Offset at indices 36 and
        // 37.
        const double expected = convert ? volts * -92.379 + 465.129 : volts;
        EXPECT_NEAR(ConvertRaw(cal, 33523 + 1000, channels, 0), expected, 1e-4) << convert;
        // AIN15 next to it stays in volts.
        EXPECT_NEAR(ConvertRaw(cal, 33523 + 1000, channels, 1), volts, 1e-6) << convert;
    }
}

TEST_F(CalibrationConvert, K2ChoosesTheConstantsByAddressAndGain) {
    // Every slope and offset pair distinct, so that a wrong pick shows.
    std::vector<float> flash = kK2Nominal;
    // The pairs are AIN0 at 0–1, AIN1 at 2–3, AIN2 at 4–5, AIN3 at 6–7, LV at 8–9 and SpecV at
    // 10–11.
    flash[0] = 0.00033f;   // AIN0
    flash[2] = 0.00032f;   // AIN1
    flash[4] = 0.000331f;  // AIN2
    flash[5] = -10.4f;
    flash[6] = 0.000315f;   // AIN3
    flash[8] = 3.8e-05f;    // LV
    flash[10] = -3.8e-05f;  // SpecV
    flash[11] = 2.5f;
    FlashDevice dev(DQX_dtK2, flash);
    K2Calibrator cal(dev.device);
    ASSERT_FALSE(cal.UsesDefaultConstants());
    ASSERT_EQ(cal.Constants(), flash);

    struct Case {
        int address;
        int gain;
        int slope;  // index of the slope, the offset follows it
    };
    // Addresses 0, 2, 4 and 6 use their own pair. Any other analog address uses SpecV at gain
    // index 1 and LV otherwise.
    const Case cases[] = {
        {0, 0, 0},   {2, 0, 2},  {4, 0, 4},    // AIN2 at address 4
        {6, 0, 6},   {7, 0, 8},  {7, 1, 8},    // 7 is no AIN and not above 7
        {8, 0, 8},   {10, 0, 8}, {10, 1, 10},  // AIN5 at gain index 1: SpecV
        {20, 1, 10}, {20, 3, 8},
    };
    const uint16_t raw = 40000;
    for (const Case& c : cases) {
        const StreamChannelList channels = Channels({c.address}, {c.gain});
        // The expected value is computed in float and compared exactly, so it matches only if the
        // calibrator also does raw × slope + offset in float before widening.
        const float expected = 40000.0f * flash[static_cast<size_t>(c.slope)] +
                               flash[static_cast<size_t>(c.slope + 1)];
        EXPECT_EQ(ConvertRaw(cal, raw, channels, 0), static_cast<double>(expected))
            << "address " << c.address << " gain " << c.gain;
    }
    // Non-analog channels give the raw number.
    EXPECT_EQ(ConvertRaw(cal, 1234, Channels({2000}), 0), 1234.0);
    EXPECT_EQ(ConvertRaw(cal, 1234, Channels({2500}), 0), 1234.0);
}

TEST_F(CalibrationConvert, AnalogDummyReadingIsAlwaysMinus9999) {
    struct Case {
        bool binary;
        bool detectionDisabled;
    };
    const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        Set("DQX_STREAM_AIN_BINARY", c.binary);
        Set("DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED", c.detectionDisabled);
        FlashDevice k5(DQX_dtK5, K5Nominal());
        FlashDevice k2(DQX_dtK2, kK2Nominal);
        K5Calibrator five(k5.device);
        K2Calibrator two(k2.device);
        // Addresses 0 and 28 are analog inputs, and address 999 is treated as one too.
        const StreamChannelList channels = Channels({0, 28, 999});
        for (KSeriesCalibrator* cal :
             {static_cast<KSeriesCalibrator*>(&five), static_cast<KSeriesCalibrator*>(&two)}) {
            for (int index : {0, 1, 2}) {
                EXPECT_EQ(ConvertRaw(*cal, 0xFFFF, channels, index), -9999.0)
                    << c.binary << c.detectionDisabled << " index " << index;
                // The dummy-scan state is reset, so it cannot carry over from one sample to the
                // next.
                cal->ResetStreamState();
            }
        }
    }
}

TEST_F(CalibrationConvert, RecoveryMarkerOnANonAnalogFirstChannel) {
    FlashDevice dev(DQX_dtK5, K5Nominal());
    K5Calibrator cal(dev.device);
    EXPECT_FALSE(cal.IsDigitalDetectionDisabled());
    // Not analog: the marker stops the stream, at the first channel only.
    for (int address : {1000, 2000, 2504, 2580, 2583, 4800})
        EXPECT_EQ(Raised([&] {
                      // With detection on, a marker on a non-analog channel at index 0 raises. At
                      // index 1 the same reading is just 65535, and 0xFFFE is never a marker.
                      ConvertRaw(cal, 0xFFFF, Channels({address, address}), 0);
                  }),
                  DQXE_STREAM_RECOVERY_MARKER_DETECTED)
            << address;
    EXPECT_EQ(ConvertRaw(cal, 0xFFFF, Channels({0, 2000}), 1), 65535.0);
    EXPECT_EQ(ConvertRaw(cal, 0xFFFE, Channels({2000}), 0), 65534.0);
    // Analog channels that are not inputs read 0xFFFF as a number.
    for (int address : {2500, 2501, 2502, 2503, 2581, 2582})
        EXPECT_EQ(ConvertRaw(cal, 0xFFFF, Channels({address}), 0), 65535.0) << address;
    // None of these readings started a dummy scan.
    EXPECT_FALSE(cal.InDummyScan());
}

TEST_F(CalibrationConvert, DummyScanWhenMarkerDetectionIsDisabled) {
    Set("DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED", true);
    FlashDevice dev(DQX_dtK5, K5Nominal());
    K5Calibrator cal(dev.device);
    ASSERT_TRUE(cal.IsDigitalDetectionDisabled());
    // The trace runs through two scans of digital, analog and digital. The marker at index 0
    // starts a dummy scan that blanks every channel to −9999. The next reading at index 0 that is
    // not a marker ends it. After that, only analog channels turn 0xFFFF into −9999.
    const StreamChannelList channels = Channels({2000, 0, 2001});
    struct Step {
        uint16_t raw;
        double expected;
        bool inDummyScan;
    };
    // Two scans; the first one skipped by the device.
    const Step steps[] = {
        {0xFFFF, -9999, true},   // a marker at the first channel starts a dummy scan
        {0xFFFF, -9999, true},   //
        {0xFFFF, -9999, true},   // a digital channel too reads -9999 in it
        {5, 5, false},           // the first real reading ends it
        {0xFFFF, -9999, false},  // analog: -9999 anyway
        {0xFFFF, 65535, false},  // digital outside a dummy scan: the number
    };
    int index = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(ConvertRaw(cal, s.raw, channels, index), s.expected) << "index " << index;
        EXPECT_EQ(cal.InDummyScan(), s.inDummyScan) << "index " << index;
        index = (index + 1) % channels.numChannels;
    }
    // A dummy scan in progress is forgotten when a new stream starts.
    ConvertRaw(cal, 0xFFFF, channels, 0);
    ASSERT_TRUE(cal.InDummyScan());
    // ResetStreamState ends the pending dummy scan, so a marker on the digital channel at index 2
    // is read as 65535 again.
    cal.ResetStreamState();
    EXPECT_EQ(ConvertRaw(cal, 0xFFFF, channels, 2), 65535.0);
}

TEST_F(CalibrationConvert, BadSamplesAndChannelPositions) {
    FlashDevice dev(DQX_dtK5, K5Nominal());
    K5Calibrator cal(dev.device);
    const StreamChannelList channels = Channels({0, 2});
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // K5 samples must be exactly 2 bytes, so negative, 0, 1, 3 and 4 raise DQXE_INVALID_LENGTH.
    for (int count : {-1, 0, 1, 3, 4})
        EXPECT_EQ(Raised([&] { cal.Convert(bytes, count, channels, 0); }), DQXE_INVALID_LENGTH)
            << count;
    // Channel indices outside [0, numChannels) raise DQXE_UNKNOWN_ERROR, as does a gain list
    // shorter than the channel list.
    for (int index : {-1, 2})
        EXPECT_EQ(Raised([&] { cal.Convert(bytes, 2, channels, index); }), DQXE_UNKNOWN_ERROR)
            << index;
    StreamChannelList shortList = channels;
    shortList.gainIndices.pop_back();
    EXPECT_EQ(Raised([&] { cal.Convert(bytes, 2, shortList, 0); }), DQXE_UNKNOWN_ERROR);
    // A K5 has four ranges.
    EXPECT_EQ(Raised([&] { ConvertRaw(cal, 100, Channels({0}, {4}), 0); }), DQXE_UNKNOWN_ERROR);
    EXPECT_EQ(Raised([&] { ConvertRaw(cal, 100, Channels({0}, {-1}), 0); }), DQXE_UNKNOWN_ERROR);
}

TEST_F(CalibrationConvert, NonCalibratingDecodesFloats) {
    NonCalibratingStrategy strategy;
    const StreamChannelList channels = Channels({0});
    float value = -2.75f;
    uint8_t host[8] = {0};
    std::memcpy(host, &value, sizeof(value));
    // A 4-byte sample is the float's host-order bytes. Sizes of 0, negative, 5 and 8 raise, and no
    // constants are ever loaded.
    EXPECT_EQ(strategy.Convert(host, 4, channels, 0), -2.75);
    EXPECT_EQ(strategy.Convert(host, 1, channels, 0), 0.0);  // the low byte alone
    for (int count : {0, -1, 5, 8})
        EXPECT_EQ(Raised([&] { strategy.Convert(host, count, channels, 0); }), DQXE_INVALID_LENGTH)
            << count;
    EXPECT_FALSE(strategy.UsesDefaultConstants());
    EXPECT_EQ(strategy.GetLoadErrorCode(), 0);
}

TEST_F(CalibrationLoad, AinBinaryReadsNoFlashAndReturnsRawReadings) {
    Set("DQX_STREAM_AIN_BINARY", true);
    FlashDevice dev(DQX_dtK5, K5Nominal());
    K5Calibrator cal(dev.device);
    // In binary mode the constructor sends no request at all. It reports the built-in constants
    // with load error 0, and every reading, including analog readings at gain 3 and AIN14, comes
    // back unchanged.
    EXPECT_EQ(dev.requests, 0);
    EXPECT_TRUE(cal.IsAinBinary());
    EXPECT_TRUE(cal.UsesDefaultConstants());
    EXPECT_EQ(cal.GetLoadErrorCode(), 0);
    const StreamChannelList channels = Channels({0, 28, 2000}, {0, 3, 0});
    for (uint16_t raw : {0, 1, 33523, 43523, 65534})
        for (int index : {0, 1, 2}) EXPECT_EQ(ConvertRaw(cal, raw, channels, index), raw);
}

TEST_F(CalibrationLoad, OneConstantOutOfRangeMeansDefaultsAnd1305) {
    LogCapture log;
    struct Case {
        const char* what;
        int deviceType;
        int index;
        float value;
        const char* logged;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"K2 AIN0 Slope high", DQX_dtK2, 0, 0.0004f, "Calibration constant AIN0 Slope too high"},
        {"K2 I Bias NaN", DQX_dtK2, 18, nan, "Calibration constant I Bias is NaN "},
        {"K2 Temp Offset low", DQX_dtK2, 17, 460.0f, "Calibration constant Temp Offset too low"},
        {"K5 HS center low", DQX_dtK5, 14, 30000.0f,
         "Calibration constant HS 0.01V Center too low"},
        {"K5 I Bias high", DQX_dtK5, 40, 1.0f, "Calibration constant I Bias too high"},
        {"K5 erased flash", DQX_dtK5, 3, nan, "Calibration constant HS 10.0V Offset is NaN "},
    };
    for (const Case& c : cases) {
        std::vector<float> flash = c.deviceType == DQX_dtK2 ? kK2Nominal : K5Nominal();
        // One constant that is out of range or NaN rejects the whole image. The calibrator falls
        // back to the nominal constants and reports DQXE_VALUE_NOT_ALLOWED.
        flash[static_cast<size_t>(c.index)] = c.value;
        FlashDevice dev(c.deviceType, flash);
        std::unique_ptr<KSeriesCalibrator> cal;
        if (c.deviceType == DQX_dtK2)
            cal = std::make_unique<K2Calibrator>(dev.device);
        else
            cal = std::make_unique<K5Calibrator>(dev.device);
        EXPECT_TRUE(cal->UsesDefaultConstants()) << c.what;
        EXPECT_EQ(cal->GetLoadErrorCode(), DQXE_VALUE_NOT_ALLOWED) << c.what;
        EXPECT_EQ(cal->Constants(), c.deviceType == DQX_dtK2 ? kK2Nominal : K5Nominal()) << c.what;
        // Flash is still read in full before the check: 19 floats take two chunks, 41 floats take
        // four.
        EXPECT_EQ(dev.flashReads, c.deviceType == DQX_dtK2 ? 2 : 4) << "no retry: " << c.what;
        // Each call to Text appends a new marker and waits for it, so this case's message is in
        // the file before it is searched.
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.what;
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("ERROR - handle   7: Device calibration constants invalid"),
              std::string::npos);
    EXPECT_NE(text.find("WARNING - handle   7: Using default calibration constants"),
              std::string::npos);
    EXPECT_NE(text.find("Calibration constant AIN0 Slope too high - expected between "),
              std::string::npos);
    // The built-in constants themselves passed validation.
    EXPECT_EQ(text.find("Default calibration constants invalid"), std::string::npos);
}

TEST_F(CalibrationLoad, UnreadableFlashGivesTheReadErrorAfterEveryAttempt) {
    LogCapture log;
    SetAttempts(2);
    FlashDevice dev(DQX_dtK2, kK2Nominal);
    dev.MakeFlashUnreadable(2360);
    const auto start = std::chrono::steady_clock::now();
    K2Calibrator cal(dev.device);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(cal.UsesDefaultConstants());
    // The load error is the device's own error taken from the error record.
    EXPECT_EQ(cal.GetLoadErrorCode(), 2360);
    EXPECT_EQ(cal.Constants(), kK2Nominal);
    // One flash read per attempt: each attempt stops at its first failed chunk.
    EXPECT_EQ(dev.flashReads, 2);
    // Two failed attempts with a 500 ms pause after each take at least a second.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000)) << "a 500 ms pause after each failure";
    // The retry message is logged after each failure, the last one included.
    EXPECT_EQ(log.Count("Retrying cal load. See DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS"), 2);
    EXPECT_EQ(log.Count("Error while loading calibration constants from device - DQX_eAddresses "
                        "to read from flash gave error: "),
              2);
    EXPECT_NE(log.Text().find(" (2360)"), std::string::npos);
}

TEST_F(CalibrationLoad, AFlashReadThatRecoversUsesTheDevicesConstants) {
    SetAttempts(3);
    std::vector<float> flash = K5Nominal();
    flash[36] = -92.0f;  // Temp Slope
    FlashDevice dev(DQX_dtK5, flash);
    // Only the first read fails. The second attempt reads the four chunks, so flash is read 1 + 4
    // = 5 times, and Temp Slope −92.0 is accepted as it stands.
    dev.MakeFlashUnreadable(2360, 1);  // the flash answers again after the first failure
    K5Calibrator cal(dev.device);
    EXPECT_FALSE(cal.UsesDefaultConstants());
    EXPECT_EQ(cal.GetLoadErrorCode(), 0);
    EXPECT_EQ(cal.Constants(), flash);
    EXPECT_EQ(dev.flashReads, 5);  // one failed, then four chunks
}

TEST_F(CalibrationLoad, NoAttemptAllowedMeans203) {
    // Zero or negative attempts skip the flash entirely and report DQXE_USING_DEFAULT_CALIBRATION.
    for (int attempts : {0, -1}) {
        SetAttempts(attempts);
        FlashDevice dev(DQX_dtK2, kK2Nominal);
        K2Calibrator cal(dev.device);
        EXPECT_TRUE(cal.UsesDefaultConstants());
        EXPECT_EQ(cal.GetLoadErrorCode(), DQXE_USING_DEFAULT_CALIBRATION);
        EXPECT_EQ(dev.flashReads, 0);
    }
}

TEST_F(CalibrationLoad, K5HighResolutionRowsCountOnlyOnAProDevice) {
    LogCapture log;
    struct Case {
        const char* what;
        int optionBits;  // -1: register 60010 cannot be read
        int expected;
    };
    // The HR rows are checked only when bit 0 of the hardware options is set: 1 and 0x7 count as
    // pro, 0x6 does not. An unreadable register counts as non-pro.
    const Case cases[] = {
        {"pro", 1, DQXE_VALUE_NOT_ALLOWED},
        {"pro with other bits", 0x7, DQXE_VALUE_NOT_ALLOWED},
        {"non-pro", 0x6, 0},
        {"unknown", -1, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> flash = K5Nominal();
        flash[16] = 0.0f;  // HR 10.0V PSlope, far out of range
        FlashDevice dev(DQX_dtK5, flash);
        if (c.optionBits < 0)
            dev.memory.FailReadsOf(reg::kHardwareOptions);
        else
            dev.memory.Set32(reg::kHardwareOptions, static_cast<uint32_t>(c.optionBits));
        K5Calibrator cal(dev.device);
        EXPECT_EQ(cal.GetLoadErrorCode(), c.expected) << c.what;
        EXPECT_EQ(cal.UsesDefaultConstants(), c.expected != 0) << c.what;
        if (c.expected == 0) {
            EXPECT_EQ(cal.Constants(), flash) << c.what;
        }
    }
    // Only the unreadable case logs the guess.
    EXPECT_EQ(log.Count("Cannot determine if K5 is pro or non-pro. Assuming non-pro."), 1);
}

TEST_F(CalibrationLoad, CheckConstantBounds) {
    const std::shared_ptr<DQXDev> none;
    // Both bounds are inclusive, and a null device is accepted. NaN and infinity fail; a minimum
    // above the maximum raises DQXE_UNKNOWN_ERROR.
    EXPECT_TRUE(CalibrationStrategy::CheckConstant(1.0f, "x", none, 1.0, 2.0));
    EXPECT_TRUE(CalibrationStrategy::CheckConstant(2.0f, "x", none, 1.0, 2.0));
    EXPECT_TRUE(CalibrationStrategy::CheckConstant(-3.0f, "x", none, -3.0, -3.0));
    EXPECT_FALSE(CalibrationStrategy::CheckConstant(0.5f, "x", none, 1.0, 2.0));
    EXPECT_FALSE(CalibrationStrategy::CheckConstant(2.5f, "x", none, 1.0, 2.0));
    EXPECT_FALSE(CalibrationStrategy::CheckConstant(std::numeric_limits<float>::quiet_NaN(), "x",
                                                    none, 1.0, 2.0));
    EXPECT_FALSE(CalibrationStrategy::CheckConstant(std::numeric_limits<float>::infinity(), "x",
                                                    none, 1.0, 2.0));
    EXPECT_EQ(Raised([&] { CalibrationStrategy::CheckConstant(1.5f, "x", none, 2.0, 1.0); }),
              DQXE_UNKNOWN_ERROR);
}

// What a conversion left behind: values, channel index, error, dummy scan.
struct Outcome {
    std::vector<double> values;
    int channelIndex = 0;
    int error = 0;
    bool inDummyScan = false;
};

// Runs the packets through Convert one sample at a time, the way the
// generic batch loop would.
Outcome PerSample(KSeriesCalibrator& cal, const std::vector<std::vector<uint16_t>>& packets,
                  const StreamChannelList& channels, int startIndex) {
    // The channel index wraps after each converted sample. On a raised code, the index is left at
    // the failing sample and the dummy-scan state is recorded at that point.
    Outcome o;
    o.channelIndex = startIndex;
    for (const auto& packet : packets) {
        for (uint16_t raw : packet) {
            try {
                o.values.push_back(ConvertRaw(cal, raw, channels, o.channelIndex));
            } catch (int code) {
                o.error = code;
                o.inDummyScan = cal.InDummyScan();
                return o;
            }
            o.channelIndex = (o.channelIndex + 1) % channels.numChannels;
        }
    }
    o.inDummyScan = cal.InDummyScan();
    return o;
}

Outcome Batched(CalibrationStrategy& strategy, const std::vector<std::vector<uint16_t>>& packets,
                const StreamChannelList& channels, int startIndex,
                const std::function<bool()>& inDummyScan) {
    Outcome o;
    o.channelIndex = startIndex;
    for (const auto& packet : packets) {
        std::vector<uint8_t> wire;
        for (uint16_t raw : packet) {
            // Samples go on the wire high byte first, two bytes each, the order ConvertWire
            // decodes.
            wire.push_back(static_cast<uint8_t>(raw >> 8));
            wire.push_back(static_cast<uint8_t>(raw));
        }
        // 12345.0 marks slots not yet written, so after a failure the converted prefix can be
        // recovered.
        std::vector<double> out(packet.size(), 12345.0);
        try {
            // ConvertWire advances o.channelIndex in place, the same way PerSample does.
            strategy.ConvertWire(wire.data(), static_cast<int>(packet.size()), 2, channels,
                                 o.channelIndex, out.data());
        } catch (int code) {
            o.error = code;
            // The samples before the failing one were converted.
            for (int i = 0;
                 i < static_cast<int>(packet.size()) && out[static_cast<size_t>(i)] != 12345.0; ++i)
                o.values.push_back(out[static_cast<size_t>(i)]);
            o.inDummyScan = inDummyScan();
            return o;
        }
        o.values.insert(o.values.end(), out.begin(), out.end());
    }
    o.inDummyScan = inDummyScan();
    return o;
}

// Comparing bytes makes NaNs with the same bits equal and tells −0.0 from 0.0, which == would not
// do.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST_F(CalibrationBatch, WireConversionMatchesPerSampleConversion) {
    // A fixed seed gives the same packets on every run.
    std::mt19937 random(20240611);
    // Readings biased towards the interesting ones: the marker, 0, centers.
    auto packetOf = [&](size_t size, int markerPercent) {
        std::vector<uint16_t> packet(size);
        std::uniform_int_distribution<int> any(0, 65535), percent(0, 99);
        for (uint16_t& raw : packet) {
            const int p = percent(random);
            // For example, with markerPercent 3, p values 0–2 give the marker, 3–7 give 0, 8–12
            // give center 33523, and the rest are uniform.
            raw = p < markerPercent        ? 0xFFFF
                  : p < markerPercent + 5  ? 0
                  : p < markerPercent + 10 ? 33523
                                           : static_cast<uint16_t>(any(random));
        }
        return packet;
    };
    struct Case {
        const char* what;
        int deviceType;
        StreamChannelList channels;
        int startIndex;
        bool detectionDisabled;
        bool convertAin14;
        bool binary;
        int markerPercent;
    };
    // Each case mixes channel kinds, starting indices and flags. In the K5 case with gain index 7,
    // the range that does not exist raises when a sample reaches that channel, so both paths must
    // fail at the same sample with the same code.
    const Case cases[] = {
        {"K5 analog mix", DQX_dtK5, Channels({0, 28, 2, 30, 6}, {0, 1, 2, 3, 0}), 0, false, true,
         false, 3},
        {"K5 starting mid-scan", DQX_dtK5, Channels({28, 2000, 4}, {2, 0, 1}), 2, true, true, false,
         30},
        {"K5 digital first, markers ignored", DQX_dtK5, Channels({2000, 0, 2501}, {0, 3, 0}), 0,
         true, false, false, 40},
        {"K5 digital first, marker detected", DQX_dtK5, Channels({2000, 0}), 0, false, false, false,
         1},
        {"K5 binary", DQX_dtK5, Channels({0, 2000, 28}), 1, true, true, true, 20},
        {"K5 range that does not exist", DQX_dtK5, Channels({2000, 0, 2}, {0, 1, 7}), 0, true,
         false, false, 60},
        {"K2 every path", DQX_dtK2,
         Channels({0, 2, 4, 6, 7, 10, 12, 2000}, {0, 0, 0, 0, 0, 1, 0, 0}), 3, true, false, false,
         15},
        {"K2 single channel", DQX_dtK2, Channels({4}), 0, false, false, false, 5},
        {"K2 analog channels only", DQX_dtK2, Channels({2500, 2582, 10}, {0, 0, 1}), 1, false,
         false, false, 25},
    };
    for (const Case& c : cases) {
        Set("DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED", c.detectionDisabled);
        Set("DQX_STREAM_CONVERT_AIN14", c.convertAin14);
        Set("DQX_STREAM_AIN_BINARY", c.binary);
        FlashDevice dev(c.deviceType, c.deviceType == DQX_dtK2 ? kK2Nominal : K5Nominal());
        std::unique_ptr<KSeriesCalibrator> one, batch;
        if (c.deviceType == DQX_dtK2) {
            one = std::make_unique<K2Calibrator>(dev.device);
            // Two calibrators built on the same device keep separate dummy-scan state, so one path
            // cannot affect the other.
            batch = std::make_unique<K2Calibrator>(dev.device);
        } else {
            one = std::make_unique<K5Calibrator>(dev.device);
            batch = std::make_unique<K5Calibrator>(dev.device);
        }
        // Packets of odd sizes, so that scans and dummy scans span packets.
        std::vector<std::vector<uint16_t>> packets;
        // The packets add up to 358 samples, and the empty one checks that a zero count changes
        // nothing.
        for (size_t size : {1, 7, 64, 3, 250, 0, 33})
            packets.push_back(packetOf(size, c.markerPercent));
        const Outcome expected = PerSample(*one, packets, c.channels, c.startIndex);
        const Outcome got = Batched(*batch, packets, c.channels, c.startIndex,
                                    [&] { return batch->InDummyScan(); });
        EXPECT_TRUE(SameBits(got.values, expected.values)) << c.what;
        EXPECT_EQ(got.values.size(), expected.values.size()) << c.what;
        EXPECT_EQ(got.error, expected.error) << c.what;
        EXPECT_EQ(got.channelIndex, expected.channelIndex) << c.what;
        EXPECT_EQ(got.inDummyScan, expected.inDummyScan) << c.what;
    }
}

TEST_F(CalibrationBatch, FollowsAChangedChannelListAndRejectsBadInput) {
    FlashDevice dev(DQX_dtK5, K5Nominal());
    K5Calibrator cal(dev.device);
    StreamChannelList channels = Channels({0, 2});
    const uint8_t wire[4] = {0xA9, 0xF3, 0xA9, 0xF3};  // 43507 twice
    double out[2] = {0, 0};
    int index = 0;
    // After two samples on two channels, the index wraps back to 0.
    cal.ConvertWire(wire, 2, 2, channels, index, out);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(out[0], ConvertRaw(cal, 43507, channels, 0));
    // The same list object with another range for the second channel.
    channels.gainIndices[1] = 3;
    // The gain list is read again on every call, so changing the same list object changes the
    // range the second sample uses.
    cal.ConvertWire(wire, 2, 2, channels, index, out);
    EXPECT_EQ(out[1], ConvertRaw(cal, 43507, channels, 1));
    EXPECT_NE(out[0], out[1]);

    // A 4-byte sample size is rejected for a K5.
    EXPECT_EQ(Raised([&] { cal.ConvertWire(wire, 1, 4, channels, index, out); }),
              DQXE_INVALID_LENGTH);
    index = 2;
    // An index at or past the channel count raises before any conversion.
    EXPECT_EQ(Raised([&] { cal.ConvertWire(wire, 1, 2, channels, index, out); }),
              DQXE_UNKNOWN_ERROR);
    index = 1;
    // With no samples, neither the size 3 nor the index is checked.
    cal.ConvertWire(wire, 0, 3, channels, index, out);  // nothing to do, nothing checked
    EXPECT_EQ(index, 1);
}

TEST_F(CalibrationBatch, NonCalibratingWireFloats) {
    NonCalibratingStrategy strategy;
    const StreamChannelList channels = Channels({0, 2, 4});
    const float values[] = {1.5f,
                            -0.0f,
                            3.4028235e38f,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            1e-45f,
                            -123.25f};
    std::vector<uint8_t> wire;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        // Each float is sent big-endian; the per-sample reference below gets the same value in
        // host order.
        for (int shift = 24; shift >= 0; shift -= 8)
            wire.push_back(static_cast<uint8_t>(bits >> shift));
    }
    std::vector<double> out(std::size(values)), expected;
    int index = 1;
    strategy.ConvertWire(wire.data(), static_cast<int>(out.size()), 4, channels, index, out.data());
    for (float v : values) {
        uint8_t host[4];
        std::memcpy(host, &v, sizeof(v));
        expected.push_back(strategy.Convert(host, 4, channels, 0));
    }
    EXPECT_TRUE(SameBits(out, expected));
    // Seven samples starting at index 1 on three channels end at (1 + 7) % 3 = 2.
    EXPECT_EQ(index, (1 + 7) % 3);
    EXPECT_EQ(out[0], 1.5);
    EXPECT_TRUE(std::isnan(out[4]));

    // Another sample size goes through Convert and fails there.
    index = 0;
    // The failing size leaves the index at 0.
    EXPECT_EQ(Raised([&] { strategy.ConvertWire(wire.data(), 1, 8, channels, index, out.data()); }),
              DQXE_INVALID_LENGTH);
    EXPECT_EQ(index, 0);
    // A 2-byte size is accepted: two samples from index 0 leave the index at 2.
    strategy.ConvertWire(wire.data(), 2, 2, channels, index, out.data());
    EXPECT_EQ(index, 2);
}

}  // namespace
}  // namespace dqx
