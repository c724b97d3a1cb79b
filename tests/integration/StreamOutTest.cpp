// Stream-out end to end: the exported stream-out calls against dqx-sim over
// TCP on 127.0.0.1. The simulator records, per channel, every value it
// played to the channel's target, in order; the tests compare that record
// with what they wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "support/ChildProcess.h"
#include "support/ControlClient.h"
#include "support/SimHarness.h"
#include "support/SimProcess.h"

namespace dqx {
namespace {

using simtest::ControlClient;
using simtest::SimHarness;
using Clock = std::chrono::steady_clock;

constexpr int kScratchTarget = 10000;  // USER_SCRATCH0, UINT16
constexpr int kFloatTarget = 1000;     // DAC0, FLOAT32
constexpr int kStreamOutEntry = 4800;  // STREAM_OUT0; 4800 + n plays channel n

const char* const kBufferBytes = "DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES";
const char* const kQueueSeconds = "DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS";

int OpenDevice(int modbusPort, int streamPort) {
    DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", 1);
    DQX_WriteLibraryConfigS("DQX_STREAM_PORT", streamPort);
    EXPECT_EQ(DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS), DQXE_SUCCESS);
    int handle = 0;
    const std::string address = "127.0.0.1:" + std::to_string(modbusPort);
    EXPECT_EQ(DQX_OpenS("K5", "TCP", address.c_str(), &handle), DQXE_SUCCESS);
    return handle;
}

class StreamOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Started()) << sim.Error();
        DQX_ReadLibraryConfigS(kBufferBytes, &savedBufferBytes);
        DQX_ReadLibraryConfigS(kQueueSeconds, &savedQueueSeconds);
        handle = OpenDevice(sim.ModbusPort(), sim.StreamPort());
        ASSERT_TRUE(control.Connect(sim.ControlPort()));
    }
    void TearDown() override {
        DQX_CloseAll();
        DQX_WriteLibraryConfigS(kBufferBytes, savedBufferBytes);
        DQX_WriteLibraryConfigS(kQueueSeconds, savedQueueSeconds);
    }

    int Start(const std::vector<int>& list, double rate, int scansPerRead = 100) {
        double resolved = rate;
        return DQX_eStreamStart(handle, scansPerRead, static_cast<int>(list.size()), list.data(),
                                &resolved);
    }
    uint64_t Counter(const std::string& name) { return control.Stats()[name]; }
    // Waits (bounded) until the device has played at least count stream-out values.
    bool WaitPlayed(uint64_t count, int seconds = 20) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Counter("stream_out_played") < count) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::vector<uint16_t> Played(int channel) {
        std::vector<uint16_t> values;
        EXPECT_TRUE(control.Played(0, channel, values));
        return values;
    }

    SimHarness sim;
    ControlClient control;
    int handle = 0;
    double savedBufferBytes = 16384, savedQueueSeconds = 20;
};

std::vector<double> Waveform(int n, int scale) {
    std::vector<double> values;
    for (int i = 0; i < n; ++i) values.push_back(static_cast<double>((i * scale + 1) % 65536));
    return values;
}

// Counts the recorded values that are not the waveform repeated from its start.
int LoopMismatches(const std::vector<uint16_t>& played, const std::vector<double>& waveform) {
    int wrong = 0;
    for (size_t i = 0; i < played.size(); ++i)
        if (played[i] != waveform[i % waveform.size()]) ++wrong;
    return wrong;
}

// A waveform plays in order and then loops, with the scan list holding an
// in-channel too or only the stream-out entry; stopping the stream leaves
// the channel set up, and the next stream plays it again.
TEST_F(StreamOutTest, PeriodicWaveformPlaysInOrderAndLoops) {
    struct Case {
        int channel;
        int numValues;
        std::vector<int> scanList;
    };
    const Case cases[] = {
        {0, 100, {0, kStreamOutEntry}},
        {1, 600, {kStreamOutEntry + 1}},  // more than a packet: full packets, then set-loop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const std::vector<double> waveform = Waveform(c.numValues, 97);
        ASSERT_EQ(DQX_PeriodicStreamOut(handle, c.channel, kScratchTarget, 5000, c.numValues,
                                        waveform.data()),
                  DQXE_SUCCESS);
        const uint64_t before = Counter("stream_out_played");
        ASSERT_EQ(Start(c.scanList, 5000), DQXE_SUCCESS);
        ASSERT_TRUE(WaitPlayed(before + 3 * static_cast<uint64_t>(c.numValues)));
        ASSERT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
        std::vector<uint16_t> played = Played(c.channel);
        ASSERT_GE(played.size(), 3u * static_cast<size_t>(c.numValues));
        EXPECT_EQ(LoopMismatches(played, waveform), 0);

        // The next stream plays the loop on from where the last one left it.
        const size_t first = played.size();
        ASSERT_EQ(Start(c.scanList, 5000), DQXE_SUCCESS);
        ASSERT_TRUE(WaitPlayed(Counter("stream_out_played") + static_cast<uint64_t>(c.numValues)));
        ASSERT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
        played = Played(c.channel);
        EXPECT_GT(played.size(), first);
        EXPECT_EQ(LoopMismatches(played, waveform), 0);
    }
    EXPECT_EQ(Counter("exceptions"), 0u);
}

// A feed of several writes, queued much faster than the device plays it,
// into a device buffer of a few milliseconds: every value arrives once, in
// order, and the device never refuses a write for want of room.
TEST_F(StreamOutTest, AperiodicFeedArrivesCompleteAndInOrderWithoutOverrun) {
    struct Case {
        int bufferBytes;
        double rate;
        int writes, perWrite;
    };
    const Case cases[] = {
        {512, 20000, 5, 4000},   // 256 values: half-buffers smaller than a packet
        {2048, 50000, 4, 6000},  // 1024 values: packets with status, set-loop writes
        {4, 2000, 3, 30},        // one value per half-buffer
    };
    const int channel = 0;  // set up again for each case
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferBytes);
        ASSERT_EQ(DQX_WriteLibraryConfigS(kBufferBytes, c.bufferBytes), DQXE_SUCCESS);
        ASSERT_EQ(DQX_InitializeAperiodicStreamOut(handle, channel, kScratchTarget, c.rate),
                  DQXE_SUCCESS);
        const int total = c.writes * c.perWrite;
        const std::vector<double> feed = Waveform(total, 31);
        const uint64_t acceptedBefore = Counter("stream_out_values");
        const uint64_t playedBefore = Counter("stream_out_played");
        ASSERT_EQ(Start({kStreamOutEntry + channel}, c.rate), DQXE_SUCCESS);
        const int capacity = static_cast<int>(20 * c.rate);
        for (int w = 0; w < c.writes; ++w) {
            int space = -1;
            ASSERT_EQ(DQX_WriteAperiodicStreamOut(handle, channel, c.perWrite,
                                                  feed.data() + w * c.perWrite, &space),
                      DQXE_SUCCESS);
            // The writer may already have taken some of what was queued.
            EXPECT_GE(space, capacity - (w + 1) * c.perWrite);
            EXPECT_LE(space, capacity);
        }
        ASSERT_TRUE(WaitPlayed(playedBefore + static_cast<uint64_t>(total)));
        ASSERT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
        const std::vector<uint16_t> played = Played(channel);
        ASSERT_EQ(played.size(), static_cast<size_t>(total));
        int wrong = 0;
        for (int i = 0; i < total; ++i)
            if (played[static_cast<size_t>(i)] != feed[static_cast<size_t>(i)]) ++wrong;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(Counter("stream_out_values") - acceptedBefore, static_cast<uint64_t>(total));
        EXPECT_EQ(Counter("exceptions"), 0u);  // no 2631: nothing written without room
    }
}

// Volts for a float target become codes of a 5 V full scale; the device
// receives the 16-bit code (truncated). Meanwhile the target, read as the
// FLOAT32 it is, holds the volts of the code last played: one of the
// waveform's values within one code's step, never a code taken for a float.
TEST_F(StreamOutTest, FloatTargetValuesAreScaledToCodes) {
    const std::vector<double> volts = {2.5, 0, 5, 1.0, 0.001};
    const std::vector<uint16_t> codes = {32767, 0, 65535, 13107, 13};
    ASSERT_EQ(DQX_PeriodicStreamOut(handle, 2, kFloatTarget, 1000, static_cast<int>(volts.size()),
                                    volts.data()),
              DQXE_SUCCESS);
    ASSERT_EQ(Start({kStreamOutEntry + 2}, 1000), DQXE_SUCCESS);
    ASSERT_TRUE(WaitPlayed(2 * volts.size()));

    const double step = 5.0 / 65535;
    std::set<size_t> seen;  // the waveform's values the target was found at
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (int reads = 0; reads < 200 || (seen.size() < 3 && Clock::now() < deadline); ++reads) {
        double value = -1;
        ASSERT_EQ(DQX_eReadAddress(handle, kFloatTarget, DQX_FLOAT32, &value), DQXE_SUCCESS);
        size_t match = volts.size();
        for (size_t i = 0; i < volts.size(); ++i)
            if (std::fabs(value - volts[i]) <= step) match = i;
        ASSERT_LT(match, volts.size()) << "DAC0 read " << value << " V while the waveform played";
        seen.insert(match);
    }
    EXPECT_GE(seen.size(), 3u);
    ASSERT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
    const std::vector<uint16_t> played = Played(2);
    ASSERT_GE(played.size(), volts.size());
    for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], codes[i % codes.size()]) << i;
}

// A configured stream-out whose rate differs from the stream's by more than
// 1 % keeps the stream from being enabled.
TEST_F(StreamOutTest, StreamStartChecksEveryStreamOutRate) {
    struct Case {
        double outRate, streamRate;
        int expected;
    };
    const Case cases[] = {
        {500, 1000, DQXE_SCAN_RATE_INCONSISTENT},
        {1011, 1000, DQXE_SCAN_RATE_INCONSISTENT},
        {1010, 1000, DQXE_SUCCESS},
        {999.5, 1000, DQXE_SUCCESS},  // 999 lies within 990 to 1010
        {989.9, 1000, DQXE_SCAN_RATE_INCONSISTENT},
        {0.5, 0.5, DQXE_SCAN_RATE_INCONSISTENT},  // truncated to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outRate);
        ASSERT_EQ(DQX_InitializeAperiodicStreamOut(handle, 3, kScratchTarget, c.outRate),
                  DQXE_SUCCESS);
        const uint64_t starts = Counter("stream_starts");
        EXPECT_EQ(Start({0, kStreamOutEntry + 3}, c.streamRate, 10), c.expected);
        // Refused: the device's stream was never enabled.
        EXPECT_EQ(Counter("stream_starts") - starts, c.expected == DQXE_SUCCESS ? 1u : 0u);
        DQX_eStreamStop(handle);
    }
}

// Every refusal comes at once with its code, before the device is touched.
TEST_F(StreamOutTest, RefusedRequestsAndTheirCodes) {
    const std::vector<double> values(10, 100);
    int space = 0;
    ASSERT_EQ(DQX_PeriodicStreamOut(handle, 1, kScratchTarget, 1000, 10, values.data()),
              DQXE_SUCCESS);
    // Its writer has written the waveform and asks the device nothing more.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Counter("stream_out_values") < 10 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Counter("stream_out_values"), 10u);
    // The device counts the values before it counts their request as done; a
    // request of our own, answered after the writer's, settles the count.
    double scratch = 0;
    ASSERT_EQ(DQX_eReadAddress(handle, kScratchTarget, DQX_UINT16, &scratch), DQXE_SUCCESS);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> withNan = {1, nan, 3};
    const std::vector<double> huge = {1, 1e12};
    struct Case {
        const char* what;
        int code;
        int expected;
    };
    const uint64_t requests = Counter("requests");
    const Case cases[] = {
        {"periodic index 4",
         DQX_PeriodicStreamOut(handle, 4, kScratchTarget, 1000, 10, values.data()),
         DQXE_INVALID_STREAM_OUT_INDEX},
        {"periodic index -1",
         DQX_PeriodicStreamOut(handle, -1, kScratchTarget, 1000, 10, values.data()),
         DQXE_INVALID_STREAM_OUT_INDEX},
        {"initialize index 4", DQX_InitializeAperiodicStreamOut(handle, 4, kScratchTarget, 1000),
         DQXE_INVALID_STREAM_OUT_INDEX},
        {"write index 4", DQX_WriteAperiodicStreamOut(handle, 4, 10, values.data(), &space),
         DQXE_INVALID_STREAM_OUT_INDEX},
        {"write to an empty slot",
         DQX_WriteAperiodicStreamOut(handle, 0, 10, values.data(), &space),
         DQXE_STREAM_OUT_NOT_INITIALIZED},
        {"write to a periodic slot",
         DQX_WriteAperiodicStreamOut(handle, 1, 10, values.data(), &space),
         DQXE_STREAM_OUT_NOT_INITIALIZED},
        {"rate 0", DQX_InitializeAperiodicStreamOut(handle, 0, kScratchTarget, 0),
         DQXE_INVALID_VALUE},
        {"rate -5", DQX_InitializeAperiodicStreamOut(handle, 0, kScratchTarget, -5),
         DQXE_INVALID_VALUE},
        {"rate NaN", DQX_InitializeAperiodicStreamOut(handle, 0, kScratchTarget, nan),
         DQXE_INVALID_VALUE},
        {"rate 100001", DQX_InitializeAperiodicStreamOut(handle, 0, kScratchTarget, 100001),
         DQXE_INVALID_VALUE},
        {"periodic rate NaN",
         DQX_PeriodicStreamOut(handle, 0, kScratchTarget, nan, 10, values.data()),
         DQXE_INVALID_VALUE},
        {"no values", DQX_PeriodicStreamOut(handle, 0, kScratchTarget, 1000, 0, values.data()),
         DQXE_INVALID_VALUE},
        {"null values", DQX_PeriodicStreamOut(handle, 0, kScratchTarget, 1000, 10, nullptr),
         DQXE_NULL_POINTER},
        {"null queue space", DQX_WriteAperiodicStreamOut(handle, 0, 10, values.data(), nullptr),
         DQXE_NULL_POINTER},
        {"unknown handle", DQX_InitializeAperiodicStreamOut(handle + 100, 0, kScratchTarget, 1000),
         DQXE_HANDLE_NOT_OPEN},
        // 8192 values is the whole default device buffer; a loop must fit it.
        {"periodic longer than the device buffer",
         DQX_PeriodicStreamOut(handle, 0, kScratchTarget, 1000, 8193,
                               std::vector<double>(8193, 1).data()),
         DQXE_STREAM_OUT_QUEUE_FULL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
    EXPECT_EQ(Counter("requests"), requests);  // none of them reached the device

    // The periodic slot was left alone by the refused requests on it.
    ASSERT_EQ(Start({kStreamOutEntry + 1}, 1000), DQXE_SUCCESS);
    ASSERT_TRUE(WaitPlayed(20));
    DQX_eStreamStop(handle);
    for (uint16_t value : Played(1)) ASSERT_EQ(value, 100);

    // The queue holds DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS x rate values:
    // more at once is refused without waiting; values that cannot be
    // written to the device are refused before any is queued.
    ASSERT_EQ(DQX_WriteLibraryConfigS(kQueueSeconds, 2), DQXE_SUCCESS);
    ASSERT_EQ(DQX_InitializeAperiodicStreamOut(handle, 0, kScratchTarget, 100), DQXE_SUCCESS);
    const std::vector<double> many(201, 5);
    EXPECT_EQ(DQX_WriteAperiodicStreamOut(handle, 0, 201, many.data(), &space),
              DQXE_STREAM_OUT_QUEUE_FULL);
    EXPECT_EQ(DQX_WriteAperiodicStreamOut(handle, 0, 3, withNan.data(), &space),
              DQXE_INVALID_VALUE);
    EXPECT_EQ(DQX_WriteAperiodicStreamOut(handle, 0, 2, huge.data(), &space), DQXE_INVALID_VALUE);
    space = -1;
    EXPECT_EQ(DQX_WriteAperiodicStreamOut(handle, 0, 200, many.data(), &space), DQXE_SUCCESS);
    EXPECT_GE(space, 0);
    EXPECT_LE(space, 200);
}

// Settings that would make a queue of no size or a half-buffer of no values.
TEST_F(StreamOutTest, SettingsThatCannotWorkAreRefused) {
    struct Case {
        const char* setting;
        double value;
        int expected;
    };
    const Case cases[] = {
        {kBufferBytes, 3, DQXE_INVALID_VALUE},  {kBufferBytes, 0, DQXE_INVALID_VALUE},
        {kBufferBytes, -8, DQXE_INVALID_VALUE}, {kBufferBytes, 4, DQXE_SUCCESS},
        {kQueueSeconds, 0, DQXE_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.value));
        ASSERT_EQ(DQX_WriteLibraryConfigS(c.setting, c.value), DQXE_SUCCESS);
        EXPECT_EQ(DQX_InitializeAperiodicStreamOut(handle, 0, kScratchTarget, 1000), c.expected);
        DQX_WriteLibraryConfigS(kBufferBytes, savedBufferBytes);
        DQX_WriteLibraryConfigS(kQueueSeconds, savedQueueSeconds);
    }
}

// Replacing a channel's stream-out stops the old writer before the channel
// is configured again: none of the old feed reaches the device after it.
// Closing the device ends a writer that waits for room, at once.
TEST_F(StreamOutTest, RestartAndCloseWhileTheWriterRuns) {
    ASSERT_EQ(DQX_WriteLibraryConfigS(kBufferBytes, 512), DQXE_SUCCESS);
    // No stream runs: the device buffer fills and the writer waits for room.
    ASSERT_EQ(DQX_InitializeAperiodicStreamOut(handle, 0, kScratchTarget, 1000), DQXE_SUCCESS);
    const std::vector<double> old(5000, 1);
    int space = 0;
    ASSERT_EQ(DQX_WriteAperiodicStreamOut(handle, 0, 5000, old.data(), &space), DQXE_SUCCESS);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Counter("stream_out_values") < 256 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Counter("stream_out_values"), 256u);  // the device buffer, full, and no more

    const std::vector<double> waveform = {7, 8, 9};
    ASSERT_EQ(DQX_PeriodicStreamOut(handle, 0, kScratchTarget, 1000, 3, waveform.data()),
              DQXE_SUCCESS);
    ASSERT_EQ(Start({kStreamOutEntry}, 1000), DQXE_SUCCESS);
    ASSERT_TRUE(WaitPlayed(30));
    ASSERT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
    EXPECT_EQ(LoopMismatches(Played(0), {7, 8, 9}), 0);
    EXPECT_EQ(Counter("stream_out_values"), 256u + 3u);

    // A writer waiting for room again, on two channels; then close.
    ASSERT_EQ(DQX_InitializeAperiodicStreamOut(handle, 1, kScratchTarget, 1000), DQXE_SUCCESS);
    ASSERT_EQ(DQX_InitializeAperiodicStreamOut(handle, 2, kScratchTarget, 1000), DQXE_SUCCESS);
    ASSERT_EQ(DQX_WriteAperiodicStreamOut(handle, 1, 5000, old.data(), &space), DQXE_SUCCESS);
    ASSERT_EQ(DQX_WriteAperiodicStreamOut(handle, 2, 5000, old.data(), &space), DQXE_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(DQX_Close(handle), DQXE_SUCCESS);
    // Nothing asks the device anything any more.
    const uint64_t requests = Counter("requests");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Counter("requests"), requests);
    EXPECT_EQ(DQX_WriteAperiodicStreamOut(handle, 1, 10, old.data(), &space), DQXE_HANDLE_NOT_OPEN);
    EXPECT_EQ(Counter("exceptions"), 0u);
}

// A program that exits while a stream-out writer runs: the library's
// teardown stops the writer before the objects it uses go. The program is a
// child process, forked while this one has no threads.
TEST(StreamOutTeardown, ExitWithAWriterRunningStopsItFirst) {
    simtest::SimProcess sim;
    std::string address, streamPortText;
    ASSERT_TRUE(sim.StartLocalK5(&address, &streamPortText));
    const int streamPort = std::stoi(streamPortText);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", 1);
        DQX_WriteLibraryConfigS("DQX_STREAM_PORT", streamPort);
        DQX_WriteLibraryConfigS(kBufferBytes, 512);
        if (DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS) != 0) std::_Exit(2);
        int handle = 0;
        if (DQX_OpenS("K5", "TCP", address.c_str(), &handle) != 0) std::_Exit(3);
        if (DQX_InitializeAperiodicStreamOut(handle, 0, kScratchTarget, 1000) != 0) std::_Exit(4);
        std::vector<double> values(3000, 2);
        int space = 0;
        if (DQX_WriteAperiodicStreamOut(handle, 0, 3000, values.data(), &space) != 0) std::_Exit(5);
        const std::vector<int> list = {kStreamOutEntry};
        double rate = 1000;
        if (DQX_eStreamStart(handle, 10, 1, list.data(), &rate) != 0) std::_Exit(6);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(0);
    }
    const int status = test::WaitForChild(child, 60000);
    ASSERT_NE(status, -1) << "the program did not exit";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ControlClient control;
    ASSERT_TRUE(control.Connect(sim.Port(-1, "control")));
    auto stats = control.Stats();
    EXPECT_GT(stats["stream_out_played"], 0u);
    EXPECT_EQ(stats["exceptions"], 0u);
}

}  // namespace
}  // namespace dqx
