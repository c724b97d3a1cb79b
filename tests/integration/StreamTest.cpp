// Streams end to end: the exported stream calls against dqx-sim over TCP on
// 127.0.0.1. The simulator's signal is an exact ramp, raw(a, s) =
// (1000 a + s) mod 65535 for the channel at address a in scan s, so values are
// compared exactly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "stream/StreamBurst.h"
#include "support/ChildProcess.h"
#include "support/ControlClient.h"
#include "support/NetNamespace.h"
#include "support/SimHarness.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using simtest::SimHarness;
using Clock = std::chrono::steady_clock;

double Raw(int address, int64_t scan) {
    return static_cast<double>((1000 * address + scan) % 65535);
}

// Opens device index of sim, with raw readings (no calibration) unless told.
int Open(SimHarness& sim, int index = 0, bool raw = true) {
    DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", raw ? 1 : 0);
    DQX_WriteLibraryConfigS("DQX_STREAM_PORT", sim.StreamPort(index));
    int handle = 0;
    const std::string address = "127.0.0.1:" + std::to_string(sim.ModbusPort(index));
    EXPECT_EQ(DQX_OpenS("K5", "TCP", address.c_str(), &handle), DQXE_SUCCESS);
    return handle;
}

void Fault(SimHarness& sim, const std::string& fault, int index = 0) {
    std::string error;
    ASSERT_TRUE(sim.Device(static_cast<size_t>(index)).Faults().Apply(fault, error)) << error;
}

// Counts the values of scans [first, first + n) that are not the ramp.
int RampMismatches(const std::vector<int>& list, const double* data, int64_t first, int n) {
    int wrong = 0;
    const int channels = static_cast<int>(list.size());
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < channels; ++c)
            if (data[k * channels + c] != Raw(list[static_cast<size_t>(c)], first + k)) ++wrong;
    return wrong;
}

// One read; in the all-or-none read mode it is tried again (for up to 30 s)
// until the scans are there.
int ReadWhole(int handle, double* data) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        int device = 0, library = 0;
        const int code = DQX_eStreamRead(handle, data, &device, &library);
        if (code != DQXE_NOT_ENOUGH_STREAM_DATA || Clock::now() > deadline) return code;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Reads reads x scansPerRead scans and checks them against the ramp.
void ExpectRamp(int handle, const std::vector<int>& list, int scansPerRead, int reads,
                int64_t firstScan = 0) {
    std::vector<double> data(list.size() * static_cast<size_t>(scansPerRead));
    int64_t scan = firstScan;
    for (int r = 0; r < reads; ++r) {
        ASSERT_EQ(ReadWhole(handle, data.data()), DQXE_SUCCESS) << r;
        ASSERT_EQ(RampMismatches(list, data.data(), scan, scansPerRead), 0) << "read " << r;
        scan += scansPerRead;
    }
}

// What a stream callback reads, call after call: each call waits delayMs,
// then reads valuesPerRead values.
struct CallbackSink {
    int handle = 0;
    size_t valuesPerRead = 0;
    int delayMs = 0;
    std::vector<double> values;
    std::atomic<int> calls{0};
    std::atomic<int> lastCode{0};

    static void Callback(void* argument) {
        auto* s = static_cast<CallbackSink*>(argument);
        std::this_thread::sleep_for(std::chrono::milliseconds(s->delayMs));
        std::vector<double> data(s->valuesPerRead);
        int device = 0, library = 0;
        const int code = DQX_eStreamRead(s->handle, data.data(), &device, &library);
        s->lastCode = code;
        if (code == DQXE_SUCCESS) s->values.insert(s->values.end(), data.begin(), data.end());
        ++s->calls;
    }
    // Installs the callback, waits (bounded) for that many calls and removes
    // it; once this returns the callback is not running and will not run again.
    void Collect(int wanted, std::chrono::seconds limit) {
        ASSERT_EQ(DQX_SetStreamCallback(handle, &Callback, this), DQXE_SUCCESS);
        const auto deadline = Clock::now() + limit;
        while (calls < wanted && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(DQX_SetStreamCallback(handle, nullptr, nullptr), DQXE_SUCCESS);
    }
};

// Ethernet devices push stream packets; WiFi devices are asked for their
// samples by command-response. Both must give the same data and statuses.
enum class Link { Ethernet, Wifi };

dqxsim::DeviceProfile DeviceOn(Link link) {
    dqxsim::DeviceProfile device = SimHarness::LocalDevice();
    if (link == Link::Wifi) device.interface = dqxsim::Medium::Wifi;
    return device;
}

class Stream : public ::testing::Test {
protected:
    explicit Stream(Link link = Link::Ethernet) : link(link), sim({DeviceOn(link)}) {}
    void SetUp() override {
        ASSERT_TRUE(sim.Started()) << sim.Error();
        handle = Open(sim);
    }
    void TearDown() override { DQX_CloseAll(); }

    int Start(const std::vector<int>& list, int scansPerRead, double rate = 1000) {
        double resolved = rate;
        return DQX_eStreamStart(handle, scansPerRead, static_cast<int>(list.size()), list.data(),
                                &resolved);
    }

    const Link link;
    SimHarness sim;
    int handle = 0;
};

class StreamOnEachLink : public Stream, public ::testing::WithParamInterface<Link> {
protected:
    StreamOnEachLink() : Stream(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Links, StreamOnEachLink, ::testing::Values(Link::Ethernet, Link::Wifi),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             return info.param == Link::Wifi ? "WifiCommandResponse"
                                                             : "EthernetPushed";
                         });

TEST_P(StreamOnEachLink, ContinuousStreamDeliversEveryScanOnceInOrder) {
    const std::vector<int> list = {0, 2, 4, 6};
    double rate = 1000;
    ASSERT_EQ(DQX_eStreamStart(handle, 100, 4, list.data(), &rate), DQXE_SUCCESS);
    EXPECT_EQ(rate, 1000);
    ExpectRamp(handle, list, 100, 25);
    EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
}

TEST_F(Stream, ArgumentsAndStreamlessDevices) {
    const int list[] = {0};
    double rate = 1000;
    EXPECT_EQ(DQX_eStreamStart(handle, 0, 0, list, &rate), DQXE_INVALID_VALUE);
    EXPECT_EQ(DQX_eStreamStart(handle, 10, 0, list, &rate), DQXE_INVALID_VALUE);
    EXPECT_EQ(DQX_eStreamStart(handle, 10, 1, nullptr, &rate), DQXE_NULL_POINTER);
    double data[10];
    int device = 0, library = 0, read = 0;
    EXPECT_EQ(DQX_eStreamRead(handle, data, &device, &library), DQXE_STREAM_NOT_INITIALIZED);
    EXPECT_EQ(DQX_eStreamReadNoWait(handle, 10, data, &read, &device, &library),
              DQXE_STREAM_NOT_INITIALIZED);
    EXPECT_EQ(DQX_eStreamRead(handle, nullptr, &device, &library), DQXE_NULL_POINTER);
    // Stopping a device that never streamed asks the device anyway; it says
    // that no stream runs.
    EXPECT_EQ(DQX_eStreamStop(handle), 2620);
}

// The register at address as the simulated device holds it (32 bits).
uint32_t SimRegister(SimHarness& sim, uint32_t address) {
    std::vector<uint16_t> words;
    std::string error;
    EXPECT_TRUE(sim.Device(0).ControlRead(address, 2, words, error)) << error;
    return words.size() == 2 ? (uint32_t{words[0]} << 16) | words[1] : 0;
}

// A scan list longer than the device's is refused before anything reaches
// the device: its entries would land on the registers after the list (the
// stream-out buffers, and at 446 entries the stream enable).
TEST_F(Stream, ScanListsLongerThanTheDevicesAreRefusedBeforeAnythingIsWritten) {
    const uint64_t before = sim.Device(0).Counters().Get(dqxsim::Counter::Requests);
    for (int entries : {129, 160, 446}) {
        const std::vector<int> list(static_cast<size_t>(entries), 4);
        EXPECT_EQ(Start(list, 10), DQXE_INVALID_VALUE) << entries;
    }
    EXPECT_EQ(sim.Device(0).Counters().Get(dqxsim::Counter::Requests), before);
    EXPECT_EQ(SimRegister(sim, 4420), 0u);
    EXPECT_EQ(SimRegister(sim, 4990), 0u);
    const std::vector<int> full(128, 4);
    EXPECT_EQ(Start(full, 10, 100), DQXE_SUCCESS);
    EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
}

// A read larger than the buffer's seconds hold still delivers: the buffer
// holds two reads at least. A read no buffer could hold twice is refused
// before anything reaches the device.
TEST_F(Stream, ReadsLargerThanTheBufferSecondsStillDeliver) {
    DQX_WriteLibraryConfigS("DQX_STREAM_BUFFER_MAX_NUM_SECONDS", 1);
    const std::vector<int> list = {2};
    ASSERT_EQ(Start(list, 25000, 10000), DQXE_SUCCESS);  // 2.5 s a read, 1 s of buffer
    ExpectRamp(handle, list, 25000, 2);
    EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);

    // And through the callback, whose threshold is one read.
    ASSERT_EQ(Start(list, 25000, 10000), DQXE_SUCCESS);
    CallbackSink sink;
    sink.handle = handle;
    sink.valuesPerRead = 25000;
    sink.Collect(2, std::chrono::seconds(30));
    ASSERT_GE(sink.values.size(), 2u * 25000);
    EXPECT_EQ(RampMismatches(list, sink.values.data(), 0, static_cast<int>(sink.values.size())), 0);
    EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);

    const uint64_t before = sim.Device(0).Counters().Get(dqxsim::Counter::Requests);
    EXPECT_EQ(Start({0, 2}, 1 << 27), DQXE_INVALID_VALUE);
    EXPECT_EQ(sim.Device(0).Counters().Get(dqxsim::Counter::Requests), before);
}

// Raw counts or volts, and AIN14 in volts or degrees, follow the settings at
// each start; the device's flash is read once, by the first stream that
// needs its constants.
TEST_F(Stream, ReadingSettingsAreTakenUpAtEveryStart) {
    const std::vector<int> list = {0, 28};
    const double center = 33523, negativeSlope = static_cast<float>(-0.0003158058);
    struct Turn {
        int binary;
        int ain14;
    };
    const Turn turns[] = {{1, 0}, {0, 0}, {1, 0}, {0, 1}, {0, 0}};
    uint64_t flashAfterFirstLoad = 0;
    for (const Turn& turn : turns) {
        DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", turn.binary);
        DQX_WriteLibraryConfigS("DQX_STREAM_CONVERT_AIN14", turn.ain14);
        const std::string what =
            "binary " + std::to_string(turn.binary) + ", AIN14 " + std::to_string(turn.ain14);
        ASSERT_EQ(Start(list, 100), DQXE_SUCCESS) << what;  // the flash holds valid constants
        std::vector<double> data(200);
        int device = 0, library = 0;
        ASSERT_EQ(DQX_eStreamRead(handle, data.data(), &device, &library), DQXE_SUCCESS) << what;
        int wrong = 0;
        for (int k = 0; k < 100; ++k)
            for (int c = 0; c < 2; ++c) {
                const double raw = Raw(list[static_cast<size_t>(c)], k);
                double expected = raw;
                if (!turn.binary) {
                    // Below the center of the +-10 V range the negative slope applies.
                    const float volts = static_cast<float>((center - raw) * negativeSlope);
                    expected = volts;
                    if (c == 1 && turn.ain14)
                        expected =
                            volts * static_cast<float>(-92.379) + static_cast<float>(465.129);
                }
                if (std::fabs(data[2 * k + c] - expected) > 1e-3) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << what;
        EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
        const uint64_t flash = sim.Device(0).Counters().Get(dqxsim::Counter::FlashReads);
        if (!turn.binary && flashAfterFirstLoad == 0) flashAfterFirstLoad = flash;
        if (turn.binary && flashAfterFirstLoad == 0) {
            EXPECT_EQ(flash, 0u) << what << ": raw readings need no constants";
        }
    }
    EXPECT_GT(flashAfterFirstLoad, 0u);
    EXPECT_EQ(sim.Device(0).Counters().Get(dqxsim::Counter::FlashReads), flashAfterFirstLoad);
    DQX_WriteLibraryConfigS("DQX_STREAM_CONVERT_AIN14", 0);
}

// A burst reads from the stream it started, whatever another thread does
// with the device's stream meanwhile: when another start replaces it between
// two of the burst's reads, the burst ends with DQXE_STREAM_NOT_RUNNING and
// leaves the new stream (more channels, larger reads) alone, in both read
// modes.
TEST_F(Stream, BurstWhoseStreamAnotherStartReplacesEndsAndLeavesTheNewOneAlone) {
    const std::vector<int> pair = {0, 2};
    for (int mode : {DQX_STREAM_SCANS_RETURN_ALL_OR_NONE, DQX_STREAM_SCANS_RETURN_ALL}) {
        DQX_WriteLibraryConfigS(DQX_STREAM_SCANS_RETURN, mode);
        std::atomic<int> otherStart{-1};
        StreamBurst::SetAfterReadHook([&] {
            if (otherStart != -1) return;
            double rate = 10000;
            otherStart = DQX_eStreamStart(handle, 5000, 2, pair.data(), &rate);
        });
        const int one[] = {0};
        double rate = 1000;
        std::vector<double> burst(3000, 0);
        const int code = DQX_StreamBurst(handle, 1, one, &rate, 3000, burst.data());
        StreamBurst::SetAfterReadHook(nullptr);
        ASSERT_EQ(otherStart, DQXE_SUCCESS) << mode;
        EXPECT_EQ(code, DQXE_STREAM_NOT_RUNNING) << mode;
        ExpectRamp(handle, pair, 5000, 2);
        EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS) << mode;
    }
    DQX_WriteLibraryConfigS(DQX_STREAM_SCANS_RETURN, DQX_STREAM_SCANS_RETURN_ALL);
}

// Closing while a stream starts leaves nothing running: the start either
// refuses the closing device or its stream is stopped by the close. Two
// schedules: the close arrives while the start holds the stream (each of
// its requests is answered 150 ms late), or the close has begun before the
// start takes the stream (the test holds the stream mutex until then).
TEST(StreamClose, ClosingWhileAStreamStartsLeavesNothingRunning) {
    enum class Order { StartFirst, CloseFirst };
    struct Case {
        const char* what;
        Order order;
        bool all;
    };
    const Case cases[] = {
        {"close during the start", Order::StartFirst, false},
        {"close all during the start", Order::StartFirst, true},
        {"close begun before the start", Order::CloseFirst, false},
        {"close all begun before the start", Order::CloseFirst, true},
    };
    for (const Case& c : cases) {
        SimHarness sim({DeviceOn(Link::Ethernet)});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        const int handle = Open(sim);
        std::shared_ptr<DQXDev> device = DeviceFactory::GetInstance()->GetDevice(handle);
        std::unique_lock<std::timed_mutex> held(device->StreamMutex(), std::defer_lock);
        if (c.order == Order::CloseFirst) held.lock();
        const uint64_t requests = sim.Device(0).Counters().Get(dqxsim::Counter::Requests);
        Fault(sim, "delay 150");
        std::atomic<int> startCode{-1};
        std::thread start([&] {
            const std::vector<int> list = {0, 2};
            double rate = 1000;
            startCode = DQX_eStreamStart(handle, 100, 2, list.data(), &rate);
        });
        std::atomic<int> closeCode{-1};
        std::thread close;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        if (c.order == Order::StartFirst) {
            // The start has sent its first request: it holds the stream.
            while (sim.Device(0).Counters().Get(dqxsim::Counter::Requests) == requests &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            closeCode = c.all ? DQX_CloseAll() : DQX_Close(handle);
        } else {
            close = std::thread([&] { closeCode = c.all ? DQX_CloseAll() : DQX_Close(handle); });
            while (!device->IsClosing() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            held.unlock();
            close.join();
        }
        start.join();
        EXPECT_EQ(closeCode, DQXE_SUCCESS) << c.what;
        if (c.order == Order::CloseFirst) {
            EXPECT_EQ(startCode, DQXE_HANDLE_NOT_OPEN) << c.what;
        } else {
            EXPECT_TRUE(startCode == DQXE_SUCCESS || startCode == DQXE_HANDLE_NOT_OPEN)
                << c.what << ": " << startCode;
        }
        EXPECT_EQ(device->GetStreamConsumer(), nullptr) << c.what;
        std::string error;
        sim.Device(0).Faults().Clear("", error);
        EXPECT_EQ(SimRegister(sim, 4990), 0u) << c.what << ": the device still streams";
        double data[200];
        int backlog = 0, library = 0;
        EXPECT_EQ(DQX_eStreamRead(handle, data, &backlog, &library), DQXE_HANDLE_NOT_OPEN)
            << c.what;
        DQX_CloseAll();
    }
}

TEST_F(Stream, ResolvedRatesThatCannotRunAStreamAreRefused) {
    const std::vector<int> list = {0, 2};
    const char* rates[] = {"0", "-1", "nan", "inf", "1e-30"};
    for (const char* rate : rates) {
        Fault(sim, std::string("scan_rate ") + rate);
        EXPECT_EQ(Start(list, 100), DQXE_COULD_NOT_START_STREAM) << rate;
        int device = 0, library = 0;
        double data[200];
        EXPECT_EQ(DQX_eStreamRead(handle, data, &device, &library), DQXE_STREAM_NOT_INITIALIZED)
            << rate;
    }
    Fault(sim, "scan_rate 1000");
    EXPECT_EQ(Start(list, 100), DQXE_SUCCESS);
    ExpectRamp(handle, list, 100, 2);
}

TEST_P(StreamOnEachLink, BurstDeliversExactlyItsScansThenReportsTheEnd) {
    const std::vector<int> list = {0, 2};
    const unsigned scans = 1234;
    std::vector<double> data(2 * scans, 0);
    double rate = 1000;
    ASSERT_EQ(DQX_StreamBurst(handle, 2, list.data(), &rate, scans, data.data()), DQXE_SUCCESS);
    EXPECT_EQ(RampMismatches(list, data.data(), 0, static_cast<int>(scans)), 0);
    int device = 0, library = 0;
    EXPECT_EQ(DQX_eStreamRead(handle, data.data(), &device, &library), 2944);
    EXPECT_EQ(DQX_StreamBurst(handle, 2, list.data(), &rate, 0, data.data()), DQXE_INVALID_VALUE);
}

TEST_P(StreamOnEachLink, StopThenStartAgainOnTheSameHandle) {
    const std::vector<int> list = {0, 2};
    ASSERT_EQ(Start(list, 50), DQXE_SUCCESS);
    ExpectRamp(handle, list, 50, 2);
    EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
    std::vector<double> data(100);
    int device = 0, library = 0;
    EXPECT_EQ(DQX_eStreamRead(handle, data.data(), &device, &library), DQXE_STREAM_NOT_RUNNING);
    EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);  // nothing left to stop
    ASSERT_EQ(Start(list, 50), DQXE_SUCCESS);
    ExpectRamp(handle, list, 50, 2);  // a new stream starts its scans at 0
    // Starting over a running stream stops it first.
    ASSERT_EQ(Start(list, 50), DQXE_SUCCESS);
    ExpectRamp(handle, list, 50, 2);
}

TEST_P(StreamOnEachLink, NonWaitingReadsTakeWholeScansThatAreThere) {
    const std::vector<int> list = {0, 2, 4};
    ASSERT_EQ(Start(list, 10), DQXE_SUCCESS);
    std::vector<double> all, data(3 * 64);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (all.size() < 3 * 500 && Clock::now() < deadline) {
        int read = -1, device = 0, library = 0;
        ASSERT_EQ(DQX_eStreamReadNoWait(handle, 64, data.data(), &read, &device, &library),
                  DQXE_SUCCESS);
        ASSERT_EQ(read % 3, 0);
        ASSERT_LE(read, 63);
        all.insert(all.end(), data.begin(), data.begin() + read);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(all.size(), 3u * 500);
    EXPECT_EQ(RampMismatches(list, all.data(), 0, static_cast<int>(all.size() / 3)), 0);
    int size = -1, queued = -1;
    EXPECT_EQ(DQX_GetStreamTCPReceiveBufferStatus(handle, &size, &queued), DQXE_SUCCESS);
    if (link == Link::Wifi) {
        // Samples come over the command link: there is no stream socket.
        EXPECT_EQ(size, 0);
        EXPECT_EQ(queued, 0);
    } else {
        EXPECT_GT(size, 0);
        EXPECT_GE(queued, 0);
    }
}

TEST_P(StreamOnEachLink, CalibratedVoltsFromTheDevicesNominalConstants) {
    DQX_Close(handle);
    handle = Open(sim, 0, false);
    const std::vector<int> list = {0, 8};
    ASSERT_EQ(Start(list, 100), DQXE_SUCCESS);  // the flash holds valid constants
    std::vector<double> data(200);
    int device = 0, library = 0;
    ASSERT_EQ(DQX_eStreamRead(handle, data.data(), &device, &library), DQXE_SUCCESS);
    // +-10 V range: below the center the negative slope applies.
    const double center = 33523, negativeSlope = static_cast<float>(-0.0003158058);
    for (int k = 0; k < 100; ++k)
        for (int c = 0; c < 2; ++c) {
            const double raw = Raw(list[static_cast<size_t>(c)], k);
            EXPECT_NEAR(data[2 * k + c], (center - raw) * negativeSlope, 1e-6) << k;
        }
}

// A WiFi device is asked for its samples: frames with nothing in them (before
// the first scan is due) and frames filled to the last slot (a rate faster than
// one request per scan list) add exactly the samples they count, and a frame
// counting more samples than it has slots ends the stream before any of them
// is taken.
TEST(CommandResponseStream, FramesAreTakenAsTheDeviceCountsThem) {
    SimHarness sim({DeviceOn(Link::Wifi)});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const int handle = Open(sim);
    const std::vector<int> pair = {0, 2};
    double rate = 1000;
    ASSERT_EQ(DQX_eStreamStart(handle, 50, 2, pair.data(), &rate), DQXE_SUCCESS);
    ExpectRamp(handle, pair, 50, 4);
    EXPECT_GT(sim.Device(0).Counters().Get(dqxsim::Counter::CommandResponseFrames), 0u);

    // 242 samples a request, split into frames of 125 and 117.
    const std::vector<int> one = {4};
    rate = 40000;
    ASSERT_EQ(DQX_eStreamStart(handle, 242, 1, one.data(), &rate), DQXE_SUCCESS);
    ExpectRamp(handle, one, 242, 40);
    EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);

    Fault(sim, "frame_count 200");
    rate = 1000;
    ASSERT_EQ(DQX_eStreamStart(handle, 50, 2, pair.data(), &rate), DQXE_SUCCESS);
    std::vector<double> data(100);
    int code = DQXE_SUCCESS;
    for (int reads = 0; code == DQXE_SUCCESS && reads < 50; ++reads) {
        int device = 0, library = 0;
        code = DQX_eStreamRead(handle, data.data(), &device, &library);
        if (code == DQXE_SUCCESS) {
            EXPECT_EQ(RampMismatches(pair, data.data(), 50 * reads, 50), 0);
        }
    }
    EXPECT_EQ(code, DQXE_UNKNOWN_ERROR);
    DQX_CloseAll();
}

TEST(StreamDevices, K2RangesAndTheSettlingFixOfOldK5Firmware) {
    dqxsim::DeviceProfile k2 = SimHarness::LocalDevice(DQX_dtK2, 350000001);
    dqxsim::DeviceProfile oldK5 = SimHarness::LocalDevice(DQX_dtK5, 470000009);
    oldK5.firmware = 1.0f;
    SimHarness sim({k2, oldK5});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", 1);
    int handles[2] = {0, 0};
    const char* types[2] = {"K2", "K5"};
    for (int i = 0; i < 2; ++i) {
        DQX_WriteLibraryConfigS("DQX_STREAM_PORT", sim.StreamPort(i));
        const std::string address = "127.0.0.1:" + std::to_string(sim.ModbusPort(i));
        ASSERT_EQ(DQX_OpenS(types[i], "TCP", address.c_str(), &handles[i]), DQXE_SUCCESS);
    }
    // A K2 reads +-10 V on AIN0 to AIN3 and 2.4 V above.
    const std::vector<int> list = {0, 8};
    double rate = 1000;
    ASSERT_EQ(DQX_eStreamStart(handles[0], 50, 2, list.data(), &rate), DQXE_SUCCESS);
    ExpectRamp(handles[0], list, 50, 2);
    // Firmware 1.00 with automatic settling (0) gets 10 us with the configuration.
    double settling = -1;
    ASSERT_EQ(DQX_eReadAddress(handles[1], 4008, DQX_FLOAT32, &settling), DQXE_SUCCESS);
    EXPECT_EQ(settling, 0);
    ASSERT_EQ(DQX_eStreamStart(handles[1], 50, 2, list.data(), &rate), DQXE_SUCCESS);
    ASSERT_EQ(DQX_eReadAddress(handles[1], 4008, DQX_FLOAT32, &settling), DQXE_SUCCESS);
    EXPECT_EQ(settling, 10);
    ExpectRamp(handles[1], list, 50, 2);
    DQX_CloseAll();
}

TEST_F(Stream, SlowCallbackMissesNothing) {
    const std::vector<int> list = {0, 2};
    ASSERT_EQ(Start(list, 50), DQXE_SUCCESS);  // 50 ms of scans per read
    CallbackSink sink;
    sink.handle = handle;
    sink.valuesPerRead = 100;
    sink.delayMs = 80;  // slower than the data
    sink.Collect(15, std::chrono::seconds(20));
    const int calls = sink.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sink.calls, calls);
    ASSERT_GE(sink.values.size(), 15u * 100);
    EXPECT_EQ(RampMismatches(list, sink.values.data(), 0, static_cast<int>(sink.values.size() / 2)),
              0);
    EXPECT_EQ(DQX_eStreamStop(handle), DQXE_SUCCESS);
}

TEST_F(Stream, TwoDevicesStreamAtOnce) {
    SimHarness second({SimHarness::LocalDevice(7, 470000002)});
    ASSERT_TRUE(second.Started()) << second.Error();
    const int other = Open(second);
    const std::vector<int> listA = {0, 2}, listB = {4, 6, 8};
    ASSERT_EQ(Start(listA, 100), DQXE_SUCCESS);
    double rate = 2000;
    ASSERT_EQ(DQX_eStreamStart(other, 100, 3, listB.data(), &rate), DQXE_SUCCESS);
    std::thread reader([&] { ExpectRamp(other, listB, 100, 15); });
    ExpectRamp(handle, listA, 100, 8);
    reader.join();
}

TEST_F(Stream, SlowStreamWhosePacketOutweighsTwentySecondsStillDelivers) {
    // 10 scans/s of one channel in 221-sample packets: each packet carries
    // more bytes than twenty seconds of the stream's samples.
    const std::vector<int> list = {2};
    ASSERT_EQ(Start(list, 221, 10), DQXE_SUCCESS);
    ExpectRamp(handle, list, 221, 1);
}

TEST_F(Stream, ClosingEndsAReadThatWaits) {
    const std::vector<int> list = {0};
    ASSERT_EQ(Start(list, 100000), DQXE_SUCCESS);  // a read would wait 100 s
    std::atomic<int> code{-1};
    std::thread reader([&] {
        std::vector<double> data(100000);
        int device = 0, library = 0;
        code = DQX_eStreamRead(handle, data.data(), &device, &library);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = Clock::now();
    EXPECT_EQ(DQX_Close(handle), DQXE_SUCCESS);
    reader.join();
    // Far more than a close takes, far less than the 100 s the read would wait.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ(code, DQXE_STREAM_NOT_RUNNING);
}

// The callback reads while the main thread replaces it, stops, starts and
// finally closes: no order of these may deadlock. Bounded by the runner.
TEST(StreamCallback, ReplacingStoppingAndClosingWhileTheCallbackReads) {
    const int rc = test::RunInFreshNetworkNamespace(
        [] {
            SimHarness sim;
            if (!sim.Started()) return 1;
            const int handle = Open(sim);
            static std::atomic<int> reads{0};
            static int callbackHandle = 0;
            callbackHandle = handle;
            auto callback = [](void*) {
                std::vector<double> data(40);
                int device = 0, library = 0;
                if (DQX_eStreamRead(callbackHandle, data.data(), &device, &library) == 0) ++reads;
            };
            const std::vector<int> list = {0, 2};
            double rate = 2000;
            if (DQX_eStreamStart(handle, 20, 2, list.data(), &rate) != 0) return 2;
            for (int round = 0; round < 15; ++round) {
                DQX_SetStreamCallback(handle, callback, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                DQX_SetStreamCallback(handle, nullptr, nullptr);
                DQX_SetStreamCallback(handle, callback, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                DQX_eStreamStop(handle);
                rate = 2000;
                if (DQX_eStreamStart(handle, 20, 2, list.data(), &rate) != 0) return 3;
                DQX_SetStreamCallback(handle, callback, nullptr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The last stream runs with its callback: it reads, however late.
            test::WaitFor([] { return reads > 0; }, std::chrono::seconds(20));
            if (DQX_Close(handle) != 0) return 4;
            return reads > 0 ? 0 : 5;
        },
        std::chrono::seconds(90));
    if (rc == test::kNamespaceUnavailable) GTEST_SKIP() << "network namespaces cannot be made here";
    EXPECT_EQ(rc, 0);
}

// A program that exits with a stream and its callback running: the library's
// teardown stops the stream on the device and joins its threads before the
// objects they use go (the sanitizers see any thread that outlives them). The
// program is a child process, forked while this one has no threads; the
// device is the dqx-sim executable, which counts the stop.
TEST(StreamTeardown, ExitWithAStreamAndACallbackRunningStopsThemFirst) {
    simtest::SimProcess sim;
    std::string address, streamPortText;
    ASSERT_TRUE(sim.StartLocalK5(&address, &streamPortText));
    const int streamPort = std::stoi(streamPortText);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", 1);
        DQX_WriteLibraryConfigS("DQX_STREAM_PORT", streamPort);
        static int handle = 0;
        if (DQX_OpenS("K5", "TCP", address.c_str(), &handle) != 0) std::_Exit(2);
        const std::vector<int> list = {0, 2};
        double rate = 1000;
        if (DQX_eStreamStart(handle, 50, 2, list.data(), &rate) != 0) std::_Exit(3);
        auto callback = [](void*) {
            std::vector<double> data(100);
            int device = 0, library = 0;
            DQX_eStreamRead(handle, data.data(), &device, &library);
        };
        DQX_SetStreamCallback(handle, callback, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(0);
    }
    const int status = test::WaitForChild(child, 60000);
    ASSERT_NE(status, -1) << "the program did not exit";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    simtest::ControlClient control;
    ASSERT_TRUE(control.Connect(sim.Port(-1, "control")));
    EXPECT_EQ(control.Stats()["stream_stops"], 1u);
}

}  // namespace
}  // namespace dqx
