// Streams from the device side: configuration registers, pushed stream
// packets with their counter, status and ramp signal, bursts, the
// command-response frames of register 4500, and stream faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>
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

// Sample value expected for padding and for the dummy scan; Ramp cannot produce it, since a result
// taken modulo 65535 is at most 65534.
constexpr uint16_t kDummy = 0xFFFF;

// The documented test signal: raw sample of channel address a in scan s.
uint16_t Ramp(uint32_t address, uint32_t scan) {
    // For example, address 2 in scan 3 gives 2003; wrapping at 65535 rather than 65536 keeps every
    // ramp value distinct from kDummy.
    return static_cast<uint16_t>((1000u * address + scan) % 65535u);
}

// One configuration as Configure writes it: the rate goes to 4002, scan entries to register pairs
// from 4100, samples per packet to 4006, the target to 4016 and a nonzero burst to 4020.
struct StreamSetup {
    float rate;
    std::vector<uint32_t> scanList;
    uint32_t samplesPerPacket;
    uint32_t target;
    uint32_t burst;
};

// Writes the configuration in one write-only feedback, in the library's
// order, and returns the resolved scan rate read back from 4002.
float Configure(RawTcpClient& client, const StreamSetup& setup) {
    std::vector<FeedbackFrame> frames;
    // A zero burst is not written at all, so whatever 4020 already holds stays.
    if (setup.burst != 0)
        frames.push_back(FeedbackFrame::Write(4020, Packets::Words32(setup.burst)));
    frames.push_back(
        FeedbackFrame::Write(4004, Packets::Words32(static_cast<uint32_t>(setup.scanList.size()))));
    for (size_t i = 0; i < setup.scanList.size(); ++i) {
        // Each entry is a 32-bit value over two registers, so entry i sits at 4100 + 2i; the third
        // entry goes to 4104.
        frames.push_back(FeedbackFrame::Write(static_cast<uint16_t>(4100 + 2 * i),
                                              Packets::Words32(setup.scanList[i])));
    }
    frames.push_back(FeedbackFrame::Write(4018, {0, 0}));
    frames.push_back(FeedbackFrame::Write(4002, Packets::WordsFloat(setup.rate)));
    frames.push_back(FeedbackFrame::Write(4006, Packets::Words32(setup.samplesPerPacket)));
    frames.push_back(FeedbackFrame::Write(4016, Packets::Words32(setup.target)));
    // A write-only feedback answers with the 8-byte header alone.
    Bytes answer = client.ExchangeFramed(Packets::Feedback(0x5000, frames));
    EXPECT_EQ(answer.size(), 8u);
    Bytes rate = client.Exchange(Packets::Feedback(0x5001, {FeedbackFrame::Read(4002, 2)}), 12);
    EXPECT_EQ(rate.size(), 12u);
    return rate.size() == 12 ? Packets::F32(rate, 8) : -1.0f;
}

uint32_t ReadU32(RawTcpClient& client, uint16_t address) {
    Bytes answer =
        client.Exchange(Packets::Feedback(0x5002, {FeedbackFrame::Read(address, 2)}), 12);
    EXPECT_EQ(answer.size(), 12u);
    // All ones on a short answer, so a check against 0 or 1 fails instead of passing by chance.
    return answer.size() == 12 ? Packets::U32(answer, 8) : 0xFFFFFFFFu;
}

// Writes 4990; returns the whole answer (8 bytes, or a 9-byte exception).
Bytes SetEnable(RawTcpClient& client, uint32_t value) {
    return client.ExchangeFramed(
        Packets::Feedback(0x5003, {FeedbackFrame::Write(4990, Packets::Words32(value))}));
}

// Layout of one pushed packet: the counter takes the place of the transaction id, byte 9 is
// skipped, and samples start at byte 16.
struct StreamPacket {
    uint16_t counter = 0, protocol = 0, length = 0;
    uint8_t unit = 0, function = 0, type = 0;
    uint16_t backlog = 0, status = 0, info = 0;
    std::vector<uint16_t> samples;
};

bool ReceivePacket(RawTcpClient& stream, uint32_t samplesPerPacket, StreamPacket& packet) {
    // Exactly one packet is read: 16 header bytes and two bytes per sample, so 32 bytes for 8
    // samples, within a limit of 3000.
    Bytes bytes = stream.Receive(16 + 2 * samplesPerPacket, 3000);
    if (bytes.size() != 16 + 2 * samplesPerPacket) return false;
    packet.counter = Packets::U16(bytes, 0);
    packet.protocol = Packets::U16(bytes, 2);
    packet.length = Packets::U16(bytes, 4);
    packet.unit = bytes[6];
    packet.function = bytes[7];
    packet.type = bytes[8];
    packet.backlog = Packets::U16(bytes, 10);
    packet.status = Packets::U16(bytes, 12);
    packet.info = Packets::U16(bytes, 14);
    // Registers takes every whole word from byte 16 to the end, so the sample count equals
    // samplesPerPacket.
    packet.samples = Packets::Registers(bytes, 16);
    return true;
}

// Each test gets a fresh simulator with a Modbus client and a control client connected; a failed
// ASSERT in SetUp keeps the test body from running.
class SimStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Started()) << sim_.Error();
        ASSERT_TRUE(client_.Connect(sim_.ModbusPort()));
        ASSERT_TRUE(control_.Connect(sim_.ControlPort()));
    }
    SimHarness sim_;
    RawTcpClient client_;
    ControlClient control_;
};

}  // namespace

TEST_F(SimStreamTest, ResolvedScanRateIsReadBack) {
    struct Case {
        float requested;
        uint32_t entries;
        float resolved;
    };
    // For 333.3, 40e6 / 333.3 ≈ 120012.001 rounds to 120012, which gives about 333.30; with two
    // entries, the 100000 samples-per-second limit caps 1e6 at 50000 scans.
    const Case cases[] = {
        {1000.0f, 2, 1000.0f}, {333.3f, 1, static_cast<float>(40e6 / std::round(40e6 / 333.3f))},
        {1e6f, 2, 50000.0f},  // limited to 100000 samples per second
        {0.0f, 1, 0.0f},      // 0 reports a failure
        {-5.0f, 1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // Entry count, rate and read-back share one packet, and the count comes first, so the
        // third case's limit divides by the right number of entries.
        Bytes answer = client_.Exchange(
            Packets::Feedback(7, {FeedbackFrame::Write(4004, Packets::Words32(c.entries)),
                                  FeedbackFrame::Write(4002, Packets::WordsFloat(c.requested)),
                                  FeedbackFrame::Read(4002, 2)}),
            12);
        ASSERT_EQ(answer.size(), 12u);
        EXPECT_FLOAT_EQ(Packets::F32(answer, 8), c.resolved);
    }
}

TEST_F(SimStreamTest, PushedPacketsCarryCounterHeaderAndRamp) {
    // Target 1 pushes packets over the stream port, unlike the 16 of the command-response tests,
    // which serve samples through register 4500.
    const StreamSetup setup{1000.0f, {0, 2}, 8, 1, 0};
    EXPECT_FLOAT_EQ(Configure(client_, setup), 1000.0f);
    RawTcpClient stream;
    ASSERT_TRUE(stream.Connect(sim_.StreamPort()));
    ASSERT_EQ(SetEnable(client_, 1).size(), 8u);
    EXPECT_EQ(ReadU32(client_, 4990), 1u);

    for (uint16_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        StreamPacket packet;
        ASSERT_TRUE(ReceivePacket(stream, 8, packet));
        EXPECT_EQ(packet.counter, k);
        EXPECT_EQ(packet.protocol, 1);
        // The length field counts what follows its first six bytes: 16 + 16 - 6 = 26.
        EXPECT_EQ(packet.length, 16 + 2 * 8 - 6);
        EXPECT_EQ(packet.function, 76);
        EXPECT_EQ(packet.type, 16);
        EXPECT_EQ(packet.status, 0);
        for (uint32_t i = 0; i < 8; ++i) {
            // Samples interleave the scan list across packets: in packet 1, sample 3 is sample 11
            // overall, which is channel 2 in scan 5, so Ramp gives 2005.
            uint32_t sample = 8u * k + i;
            EXPECT_EQ(packet.samples[i], Ramp(setup.scanList[sample % 2], sample / 2)) << i;
        }
    }
    ASSERT_EQ(SetEnable(client_, 0).size(), 8u);
    EXPECT_EQ(ReadU32(client_, 4990), 0u);
    // Nothing runs any more: the device answers the next disable with error 2620.
    Bytes again = SetEnable(client_, 0);
    ASSERT_EQ(again.size(), 9u);
    // 0xCC is function 76 (0x4C) with the high exception bit set.
    EXPECT_EQ(again[7], 0xCC);
    // The high nibble of the exception byte picks a record at 55000 + 4n, whose first register is
    // expected to hold 2620.
    Bytes record = client_.Exchange(
        Packets::Feedback(
            1, {FeedbackFrame::Read(static_cast<uint16_t>(55000 + 4 * (again[8] >> 4)), 1)}),
        10);
    ASSERT_EQ(record.size(), 10u);
    EXPECT_EQ(Packets::U16(record, 8), 2620);

    auto stats = control_.Stats();
    EXPECT_EQ(stats["stream_starts"], 1u);
    EXPECT_EQ(stats["stream_stops"], 1u);
    EXPECT_EQ(stats["stream_connections"], 1u);
    // At least six, since more packets may have gone out before the disable.
    EXPECT_GE(stats["stream_packets"], 6u);
}

TEST_F(SimStreamTest, BurstEndsWithStatus2944AndPadding) {
    // 5 scans of 2 channels in packets of 4 samples: 4, 4, then 2 and padding.
    const StreamSetup setup{2000.0f, {0, 2}, 4, 1, 5};
    EXPECT_FLOAT_EQ(Configure(client_, setup), 2000.0f);
    EXPECT_EQ(ReadU32(client_, 4020), 5u);
    ASSERT_EQ(SetEnable(client_, 1).size(), 8u);

    // Packets made before anyone connects wait for the stream connection.
    for (int i = 0; i < 100 && ReadU32(client_, 4990) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RawTcpClient stream;
    ASSERT_TRUE(stream.Connect(sim_.StreamPort()));
    const std::vector<std::vector<uint16_t>> expected = {
        {Ramp(0, 0), Ramp(2, 0), Ramp(0, 1), Ramp(2, 1)},
        {Ramp(0, 2), Ramp(2, 2), Ramp(0, 3), Ramp(2, 3)},
        {Ramp(0, 4), Ramp(2, 4), kDummy, kDummy},
    };
    for (uint16_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        StreamPacket packet;
        ASSERT_TRUE(ReceivePacket(stream, 4, packet));
        EXPECT_EQ(packet.counter, k);
        EXPECT_EQ(packet.samples, expected[k]);
        EXPECT_EQ(packet.status, k + 1u == expected.size() ? 2944 : 0);
    }
    EXPECT_TRUE(stream.Receive(1, 200).empty());
    EXPECT_EQ(ReadU32(client_, 4990), 0u);
    EXPECT_EQ(ReadU32(client_, 4020), 0u);  // the burst count served its one stream
}

TEST_F(SimStreamTest, OverflowReports2940ThenADummyScanWith2941) {
    struct Case {
        const char* what;
        std::vector<uint32_t> scanList;
        uint32_t samplesPerPacket;
        const char* fault;
        // Per packet: status, additional information, and the scan of every
        // sample (-1 for the dummy scan).
        std::vector<std::tuple<uint16_t, uint16_t, std::vector<int>>> packets;
    };
    // After the 2940 packet, the next one reports 2941 and contains the dummy scan; the ramp then
    // resumes at a later scan, 16 after 7 in the first case and 11 after 4 in the second.
    const Case cases[] = {
        {"one channel, aligned",
         {0},
         4,
         "overflow 7 4 4",
         {{0, 0, {0, 1, 2, 3}},
          {2940, 0, {4, 5, 6, 7}},
          {2941, 7, {-1, 16, 17, 18}},
          {0, 0, {19, 20, 21, 22}}}},
        {"two channels, dummy inside a packet",
         {0, 2},
         4,
         "overflow 5 3 2",
         {{0, 0, {0, 0, 1, 1}},
          {2940, 0, {2, 2, 3, 3}},
          {2941, 5, {4, 4, -1, -1}},
          {0, 0, {11, 11, 12, 12}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault is armed again for each case, before configuring, on the same simulator.
        ASSERT_EQ(control_.Command(std::string("fault 0 ") + c.fault), "OK");
        Configure(client_, StreamSetup{1000.0f, c.scanList, c.samplesPerPacket, 1, 0});
        RawTcpClient stream;
        ASSERT_TRUE(stream.Connect(sim_.StreamPort()));
        ASSERT_EQ(SetEnable(client_, 1).size(), 8u);
        for (size_t k = 0; k < c.packets.size(); ++k) {
            SCOPED_TRACE(k);
            StreamPacket packet;
            ASSERT_TRUE(ReceivePacket(stream, c.samplesPerPacket, packet));
            EXPECT_EQ(packet.status, std::get<0>(c.packets[k]));
            EXPECT_EQ(packet.info, std::get<1>(c.packets[k]));
            const std::vector<int>& scans = std::get<2>(c.packets[k]);
            std::vector<uint16_t> expected;
            for (size_t i = 0; i < scans.size(); ++i) {
                // The channel comes from the sample's position in the whole stream, so dummy
                // samples still occupy channel slots: in case two, packet 2 positions 2 and 3 fall
                // on channels 0 and 2.
                uint32_t channel = c.scanList[(k * c.samplesPerPacket + i) % c.scanList.size()];
                expected.push_back(scans[i] < 0 ? kDummy
                                                : Ramp(channel, static_cast<uint32_t>(scans[i])));
            }
            EXPECT_EQ(packet.samples, expected);
        }
        ASSERT_EQ(SetEnable(client_, 0).size(), 8u);
    }
}

TEST_F(SimStreamTest, DeviceErrorStatusEndsTheStream) {
    ASSERT_EQ(control_.Command("fault 0 stream_status 2942 5"), "OK");
    Configure(client_, StreamSetup{1000.0f, {6}, 4, 1, 0});
    RawTcpClient stream;
    ASSERT_TRUE(stream.Connect(sim_.StreamPort()));
    ASSERT_EQ(SetEnable(client_, 1).size(), 8u);
    StreamPacket packet;
    ASSERT_TRUE(ReceivePacket(stream, 4, packet));
    EXPECT_EQ(packet.status, 0);
    ASSERT_TRUE(ReceivePacket(stream, 4, packet));
    EXPECT_EQ(packet.status, 2942);
    // The faulty packet still carries scans 4 and 5 of channel 6 and then padding; with one
    // channel, each sample is one scan.
    EXPECT_EQ(packet.samples, (std::vector<uint16_t>{Ramp(6, 4), Ramp(6, 5), kDummy, kDummy}));
    // Nothing follows the error packet and 4990 drops to 0: the device ended the stream itself.
    EXPECT_TRUE(stream.Receive(1, 200).empty());
    EXPECT_EQ(ReadU32(client_, 4990), 0u);
}

TEST_F(SimStreamTest, StreamConnectionDroppedMidStream) {
    ASSERT_EQ(control_.Command("fault 0 drop_stream_after 2"), "OK");
    Configure(client_, StreamSetup{1000.0f, {0}, 4, 1, 0});
    RawTcpClient stream;
    ASSERT_TRUE(stream.Connect(sim_.StreamPort()));
    ASSERT_EQ(SetEnable(client_, 1).size(), 8u);
    // Asks for 64 bytes, more than two packets, so a third packet would show up in the size.
    Bytes received = stream.Receive(64, 3000);
    // Each packet is 16 header bytes plus 4 samples of 2 bytes, 24 bytes in all, so exactly two
    // arrived.
    EXPECT_EQ(received.size(), 2u * 24u);
    EXPECT_TRUE(stream.PeerClosed());
    // The device still streams; only the connection went.
    EXPECT_EQ(ReadU32(client_, 4990), 1u);
    EXPECT_EQ(SetEnable(client_, 0).size(), 8u);
}

TEST_F(SimStreamTest, CommandResponseFramesFollowTheRamp) {
    // With 0 samples per packet and target 16, samples are fetched through register 4500 instead
    // of being pushed.
    Configure(client_, StreamSetup{1000.0f, {4, 8}, 0, 16, 0});
    ASSERT_EQ(SetEnable(client_, 1).size(), 8u);
    std::vector<uint16_t> samples;
    for (int round = 0; round < 200 && samples.size() < 40; ++round) {
        // Two frames of up to 10 samples in one packet, as the receiver asks.
        Bytes answer = client_.Exchange(
            Packets::Feedback(static_cast<uint16_t>(round),
                              {FeedbackFrame::Read(4500, 14), FeedbackFrame::Read(4500, 14)}),
            8 + 56);
        ASSERT_EQ(answer.size(), 64u);
        for (size_t frame = 0; frame < 2; ++frame) {
            // Frame layout: the returned count at offset 0, the status at 4 and samples from 8,
            // with room for 10 samples in 20 bytes.
            size_t at = 8 + 28 * frame;
            uint16_t returned = Packets::U16(answer, at);
            ASSERT_LE(returned, 10);
            EXPECT_EQ(Packets::U16(answer, at + 4), 0);  // status
            for (uint16_t i = 0; i < returned; ++i)
                samples.push_back(Packets::U16(answer, at + 8 + 2 * i));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(samples.size(), 40u);
    for (uint32_t i = 0; i < samples.size(); ++i) {
        // The frames join into the interleaved ramp: sample 5 is channel 8 in scan 2, so Ramp
        // gives 8002.
        EXPECT_EQ(samples[i], Ramp(i % 2 == 0 ? 4 : 8, i / 2)) << i;
    }
    EXPECT_GT(control_.Stats()["cr_frames"], 0u);
    EXPECT_EQ(SetEnable(client_, 0).size(), 8u);
}

TEST_F(SimStreamTest, CommandResponseBurstCompletes) {
    Configure(client_, StreamSetup{1000.0f, {0}, 0, 16, 3});
    ASSERT_EQ(SetEnable(client_, 1).size(), 8u);
    std::vector<uint16_t> samples;
    uint16_t lastStatus = 0;
    // Polls until a frame reports 2944, the end of the burst, or until 300 rounds pass.
    for (int round = 0; round < 300 && lastStatus != 2944; ++round) {
        Bytes answer = client_.Exchange(Packets::Feedback(1, {FeedbackFrame::Read(4500, 6)}), 20);
        ASSERT_EQ(answer.size(), 20u);
        uint16_t returned = Packets::U16(answer, 8);
        lastStatus = Packets::U16(answer, 12);
        for (uint16_t i = 0; i < returned; ++i) samples.push_back(Packets::U16(answer, 16 + 2 * i));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(lastStatus, 2944);
    EXPECT_EQ(samples, (std::vector<uint16_t>{Ramp(0, 0), Ramp(0, 1), Ramp(0, 2)}));
    EXPECT_EQ(ReadU32(client_, 4990), 0u);
}
