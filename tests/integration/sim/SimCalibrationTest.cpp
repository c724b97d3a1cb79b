// The calibration table in flash, read through the flash pointer (61810) and
// flash data (61812) registers in chunks of at most 13 floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/ControlClient.h"
#include "support/Packets.h"
#include "support/RawTcpClient.h"
#include "support/SimHarness.h"

using simtest::Bytes;
using simtest::ControlClient;
using simtest::FeedbackFrame;
using simtest::Packets;
using simtest::RawTcpClient;
using simtest::SimHarness;

namespace {

// Start of the table in flash. Chunk k begins at base + 52·k, since 13 floats × 4 bytes = 52.
constexpr uint32_t kCalibrationBase = 3948544;

// Reads count floats the way the calibration loader does: chunks of 13.
// Returns an empty vector when a chunk fails, and the failing answer in failure.
std::vector<float> ReadFlash(RawTcpClient& client, size_t count, Bytes* failure = nullptr) {
    std::vector<float> values;
    for (size_t chunk = 0; values.size() < count; ++chunk) {
        // `take` is the smaller of the floats remaining and 13. For 41 constants the chunks are
        // 13, 13, 13, 2.
        size_t take = count - values.size() < 13 ? count - values.size() : 13;
        // Points register 61810 at the chunk's address; the write's answer is expected to be 8
        // bytes.
        Bytes pointer = client.ExchangeFramed(Packets::Feedback(
            1, {FeedbackFrame::Write(61810, Packets::Words32(static_cast<uint32_t>(
                                                kCalibrationBase + 52 * chunk)))}));
        EXPECT_EQ(pointer.size(), 8u);
        // Asks 61812 for two registers per float. A good answer is an 8-byte header plus 4 bytes
        // per float, e.g. 8 + 52 = 60 for a full chunk.
        Bytes data = client.ExchangeFramed(
            Packets::Feedback(2, {FeedbackFrame::Read(61812, static_cast<uint8_t>(2 * take))}));
        if (data.size() != 8 + 4 * take) {
            if (failure != nullptr) *failure = data;
            return {};
        }
        for (size_t i = 0; i < take; ++i) values.push_back(Packets::F32(data, 8 + 4 * i));
    }
    return values;
}

// The tolerance is relative (1e-6 of the nominal value), so a nominal of 0 only matches exactly 0.
bool Near(float value, float nominal) {
    return std::fabs(value - nominal) <= std::fabs(nominal) * 1e-6f;
}

}  // namespace

TEST(SimCalibration, FlashHoldsTheTableOfTheDeviceType) {
    struct Case {
        const char* what;
        int type;
        dqxsim::CalibrationMode mode;
        size_t constants;
        std::vector<std::pair<size_t, float>> expected;  // index, value
    };
    const Case cases[] = {
        {"K5 nominal",
         7,
         dqxsim::CalibrationMode::Nominal,
         41,
         {{0, 0.0003158058f},
          {1, -0.0003158058f},
          {2, 33523.0f},
          {15, -0.01058696f},
          {16, 0.0003158058f},
          {32, 13200.0f},
          {33, 0.0f},
          {37, 465.129f},
          {40, 1.5e-08f}}},
        {"K2 nominal",
         4,
         dqxsim::CalibrationMode::Nominal,
         19,
         {{0, 0.0003235316f}, {1, -10.53296f}, {11, 2.507430f}, {16, -92.6f}, {18, 1.5e-08f}}},
        {"K5 failing validation",
         7,
         dqxsim::CalibrationMode::Invalid,
         41,
         {{0, 0.003158058f}, {1, -0.0003158058f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dqxsim::DeviceProfile device = SimHarness::LocalDevice(c.type);
        device.calibration = c.mode;
        // Each case starts its own simulator, so calibration modes and flash counters do not carry
        // over between cases.
        SimHarness sim({device});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        RawTcpClient client;
        ASSERT_TRUE(client.Connect(sim.ModbusPort()));
        std::vector<float> values = ReadFlash(client, c.constants);
        ASSERT_EQ(values.size(), c.constants);
        for (const auto& entry : c.expected) {
            EXPECT_TRUE(Near(values[entry.first], entry.second))
                << "constant " << entry.first << " is " << values[entry.first];
        }
        if (c.type == 7 && c.mode == dqxsim::CalibrationMode::Nominal) {
            // The high-resolution rows repeat the high-speed rows.
            for (size_t i = 0; i < 16; ++i) EXPECT_EQ(values[16 + i], values[i]) << i;
        }
        // Past the table the flash is erased.
        std::vector<float> beyond = ReadFlash(client, c.constants + 1);
        ASSERT_EQ(beyond.size(), c.constants + 1);
        uint32_t bits;
        std::memcpy(&bits, &beyond.back(), sizeof bits);
        EXPECT_EQ(bits, 0xFFFFFFFFu);
        EXPECT_GT(sim.Device().Counters().Get(dqxsim::Counter::FlashReads), 0u);
    }
}

TEST(SimCalibration, UnreadableFlashCanBeSwitchedAtRunTime) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));
    ControlClient control;
    ASSERT_TRUE(control.Connect(sim.ControlPort()));

    // The fault is switched on through the control port while the Modbus link stays open.
    ASSERT_EQ(control.Command("fault 0 cal_unreadable"), "OK");
    Bytes failure;
    EXPECT_TRUE(ReadFlash(client, 13, &failure).empty());
    // The failing answer is 9 bytes. The high nibble of byte 8 picks the record read next, at
    // 55000 + 4 × that nibble.
    ASSERT_EQ(failure.size(), 9u);
    EXPECT_EQ(failure[7], 0xCC);
    EXPECT_EQ(failure[8] & 0x0F, 3);
    Bytes record = client.Exchange(
        Packets::Feedback(
            3, {FeedbackFrame::Read(static_cast<uint16_t>(55000 + 4 * (failure[8] >> 4)), 4)}),
        16);
    ASSERT_EQ(record.size(), 16u);
    EXPECT_EQ(Packets::U16(record, 8), 2360);
    // The record must name 61812, the register whose read failed.
    EXPECT_EQ(Packets::U16(record, 12), 61812);
    EXPECT_EQ(Packets::U16(record, 14), 2);

    // Clearing the fault on the same running simulator must make the full 41-float read succeed
    // again.
    ASSERT_EQ(control.Command("clear 0 cal_unreadable"), "OK");
    EXPECT_EQ(ReadFlash(client, 41).size(), 41u);
}
