// Stream-out on the device side: the registers of a channel, its buffer
// register, the free-space status, and the playing of values by a stream.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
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
// Registers of stream-out channel 1.
constexpr uint16_t kTarget = 4042;
constexpr uint16_t kAllocate = 4052;
constexpr uint16_t kLoopValues = 4062;
constexpr uint16_t kSetLoop = 4072;
constexpr uint16_t kStatus = 4082;
constexpr uint16_t kEnable = 4092;
constexpr uint16_t kBuffer = 4422;
constexpr uint32_t kScanEntry = 4801;
constexpr uint16_t kPlayedTo = 1200;

uint32_t Status(RawTcpClient& client) {
    Bytes answer = client.Exchange(Packets::Feedback(9, {FeedbackFrame::Read(kStatus, 2)}), 12);
    EXPECT_EQ(answer.size(), 12u);
    return answer.size() == 12 ? Packets::U32(answer, 8) : 0;
}
// Channel 0's set-up as the library writes it, each register on its own:
// target, buffer size, enable, loop length. False when a write is refused.
bool SetUpChannel(RawTcpClient& client, uint32_t loopValues) {
    for (const auto& write : std::vector<std::pair<uint16_t, uint32_t>>{
             {kTarget, kPlayedTo}, {kAllocate, 64}, {kEnable, 1}, {kLoopValues, loopValues}}) {
        if (client
                .Exchange(Packets::WriteMultiple(1, write.first, Packets::Words32(write.second)),
                          12)
                .size() != 12u)
            return false;
    }
    return true;
}
}  // namespace

TEST(SimStreamOut, BufferIsFilledLoopedAndPlayedByAStream) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));
    ControlClient control;
    ASSERT_TRUE(control.Connect(sim.ControlPort()));

    ASSERT_TRUE(SetUpChannel(client, 4));
    EXPECT_EQ(Status(client), 32u);

    // Every register written to the buffer register is one value; the status
    // read in the same packet already counts them.
    Bytes answer = client.Exchange(
        Packets::Feedback(
            2, {FeedbackFrame::Write(kBuffer, {100, 200, 300}), FeedbackFrame::Read(kStatus, 2)}),
        12);
    ASSERT_EQ(answer.size(), 12u);
    EXPECT_EQ(Packets::U32(answer, 8), 29u);
    answer = client.Exchange(Packets::Feedback(3, {FeedbackFrame::Write(kBuffer, {400}),
                                                   FeedbackFrame::Write(kSetLoop, {0, 1}),
                                                   FeedbackFrame::Read(kStatus, 2)}),
                             12);
    ASSERT_EQ(answer.size(), 12u);
    EXPECT_EQ(Packets::U32(answer, 8), 28u);

    // More values than the buffer has room for are refused.
    Bytes full =
        client.Exchange(Packets::WriteMultiple(4, kBuffer, std::vector<uint16_t>(29, 1)), 9);
    ASSERT_EQ(full.size(), 9u);
    EXPECT_EQ(full[7], 0x90);

    // A stream-out-only stream plays one value per scan to the target.
    std::vector<FeedbackFrame> frames = {FeedbackFrame::Write(4004, Packets::Words32(1)),
                                         FeedbackFrame::Write(4100, Packets::Words32(kScanEntry)),
                                         FeedbackFrame::Write(4002, Packets::WordsFloat(1000.0f)),
                                         FeedbackFrame::Write(4006, Packets::Words32(0)),
                                         FeedbackFrame::Write(4016, Packets::Words32(1)),
                                         FeedbackFrame::Write(4990, Packets::Words32(1))};
    ASSERT_EQ(client.ExchangeFramed(Packets::Feedback(5, frames)).size(), 8u);
    std::set<uint16_t> seen;
    for (int round = 0; round < 300 && control.Stats()["stream_out_played"] < 12; ++round) {
        Bytes target = client.Exchange(Packets::ReadHolding(6, kPlayedTo, 1), 11);
        ASSERT_EQ(target.size(), 11u);
        seen.insert(Packets::U16(target, 9));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto stats = control.Stats();
    EXPECT_GE(stats["stream_out_played"], 12u);  // more than the 4 values: the loop repeats
    EXPECT_EQ(stats["stream_out_values"], 4u);
    for (uint16_t value : seen) EXPECT_TRUE(value == 0 || value % 100 == 0) << value;
    EXPECT_EQ(Status(client), 32u);  // everything written has been played
    ASSERT_EQ(
        client.ExchangeFramed(Packets::Feedback(7, {FeedbackFrame::Write(4990, {0, 0})})).size(),
        8u);
}

// The record of played values: the values in the order they reached the
// target, loop repeats included, from the channel's last enable on; paged
// answers, and a new enable that starts the record again.
TEST(SimStreamOut, PlayedValuesAreRecordedInOrderAndFetchedByPage) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));
    ControlClient control;
    ASSERT_TRUE(control.Connect(sim.ControlPort()));

    ASSERT_TRUE(SetUpChannel(client, 3));
    ASSERT_EQ(client
                  .Exchange(Packets::Feedback(2, {FeedbackFrame::Write(kBuffer, {7, 8, 9}),
                                                  FeedbackFrame::Write(kSetLoop, {0, 1}),
                                                  FeedbackFrame::Read(kStatus, 2)}),
                            12)
                  .size(),
              12u);
    EXPECT_EQ(control.Command("played 0 1"), "OK recorded=0 from=0 count=0 values=");

    std::vector<FeedbackFrame> start = {FeedbackFrame::Write(4004, Packets::Words32(1)),
                                        FeedbackFrame::Write(4100, Packets::Words32(kScanEntry)),
                                        FeedbackFrame::Write(4002, Packets::WordsFloat(2000.0f)),
                                        FeedbackFrame::Write(4006, Packets::Words32(0)),
                                        FeedbackFrame::Write(4016, Packets::Words32(1)),
                                        FeedbackFrame::Write(4990, Packets::Words32(1))};
    ASSERT_EQ(client.ExchangeFramed(Packets::Feedback(3, start)).size(), 8u);
    // 5000 values take 2.5 s at 2000 scans/s: waited for until they are there,
    // with a limit far beyond that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (control.Stats()["stream_out_played"] < 5000 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(
        client.ExchangeFramed(Packets::Feedback(4, {FeedbackFrame::Write(4990, {0, 0})})).size(),
        8u);

    std::vector<uint16_t> played;
    ASSERT_TRUE(control.Played(0, 1, played));
    ASSERT_GE(played.size(), 5000u);  // more than one answer's worth
    EXPECT_EQ(played.size(), control.Stats()["stream_out_played"]);
    for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], 7 + i % 3) << "value " << i;

    // One page from the middle.
    EXPECT_EQ(control.Command("played 0 1 4 5"),
              "OK recorded=" + std::to_string(played.size()) + " from=4 count=5 values=8,9,7,8,9");
    struct Bad {
        const char* command;
    };
    for (const Bad& bad : {Bad{"played 0"}, Bad{"played 0 4"}, Bad{"played 0 1 0 4097"},
                           Bad{"played 0 x"}, Bad{"played 9 0"}, Bad{"played 0 1 2 3 4"}})
        EXPECT_EQ(control.Command(bad.command).substr(0, 3), "ERR") << bad.command;

    // Enabling the channel again starts a new record.
    ASSERT_EQ(client.Exchange(Packets::WriteMultiple(5, kEnable, Packets::Words32(1)), 12).size(),
              12u);
    EXPECT_EQ(control.Command("played 0 1"), "OK recorded=0 from=0 count=0 values=");
}
