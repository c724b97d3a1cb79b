// The receiver of pushed stream packets, fed by a scripted stream connection
// that hands out its bytes in small pieces: header checks, statuses, skipped
// scans, bursts, and what a broken or quiet connection does to the stream.
#include "stream/AutoResponseWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "calibration/K5Calibrator.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "stream/StreamBucket.h"
#include "support/FakeDevice.h"
#include "support/Raised.h"
#include "support/ScriptedConnection.h"
#include "transport/AutoResponseConnection.h"

namespace dqx {
namespace {

constexpr double kD = StreamBucket::kDummyValue;
using Clock = std::chrono::steady_clock;

// How the scripted connection hands out its bytes: in pieces of 7 (every
// packet split, headers too), or as much as a read asks for, several whole
// packets at a time, as a socket does with what piled up.
constexpr size_t kSmallPieces = 7;
constexpr size_t kWholeReads = size_t{1} << 30;
const size_t kPieceSizes[] = {kSmallPieces, kWholeReads};

// Serves a fixed byte string in pieces of at most `piece` bytes; then either
// the connection closes, or it stays quiet (every read times out).
class ScriptedStream : public AutoResponseConnection {
public:
    ScriptedStream(std::vector<uint8_t> bytes, bool closeAtEnd, size_t piece)
        : AutoResponseConnection(1),
          bytes_(std::move(bytes)),
          closeAtEnd_(closeAtEnd),
          piece_(piece) {}

    int MaxPacketsPerRead() const override { return piece_ == kWholeReads ? 64 : 1; }

    int ReadStream(uint8_t* buffer, int maxBytes, int) override {
        if (ended_.load() || (at_ == bytes_.size() && closeAtEnd_)) {
            RecordError(ECONNRESET, false);
            return -1;
        }
        if (at_ == bytes_.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            RecordError(EAGAIN, true);
            return -1;
        }
        const size_t n = std::min({bytes_.size() - at_, static_cast<size_t>(maxBytes), piece_});
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    void SetTimeout(int ms) override { timeout_ = ms; }
    int GetTimeout() const override { return timeout_; }
    void Close() override { ended_ = true; }
    void PrepareForStreaming(int) override {}
    void EndStreaming() override { ended_ = true; }
    void GetReceiveBufferStatus(int* size, int* queued) override { *size = *queued = 0; }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    bool closeAtEnd_;
    size_t piece_;
    int timeout_ = 0;
    std::atomic<bool> ended_{false};
};

struct Packet {
    uint16_t tid;
    std::vector<uint16_t> samples;
    uint16_t status = 0;
    uint16_t info = 0;
    uint16_t protocol = 1;
    uint8_t function = 76;
    int lengthDelta = 0;
};

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

std::vector<uint8_t> Bytes(const std::vector<Packet>& packets) {
    std::vector<uint8_t> out;
    for (const Packet& p : packets) {
        Put16(out, p.tid);
        Put16(out, p.protocol);
        Put16(out, static_cast<uint16_t>(10 + 2 * p.samples.size() + p.lengthDelta));
        out.push_back(1);
        out.push_back(p.function);
        out.push_back(16);
        out.push_back(0);
        Put16(out, 0);  // backlog
        Put16(out, p.status);
        Put16(out, p.info);
        for (uint16_t s : p.samples) Put16(out, s);
    }
    return out;
}

// A K5 behind a register memory, streaming `channels` analog inputs with raw
// readings, `samplesPerPacket` to a packet.
class Receiver {
public:
    Receiver(int channels, int samplesPerPacket, std::vector<Packet> packets, bool closeAtEnd,
             unsigned burst = 0, size_t piece = kSmallPieces) {
        LibraryConfigurations::GetInstance()->WriteNumeric("DQX_STREAM_AIN_BINARY", 1);
        // The script's quiet end is a time-out: waited on, so that the stream
        // ends only by what the packets or the connection do.
        LibraryConfigurations::GetInstance()->WriteNumeric("DQX_STREAM_RECEIVE_TIMEOUT_MS", 0);
        link = std::make_shared<test::ScriptedConnection>(DQX_dtK5);
        link->AnswerWith([this](const std::vector<uint8_t>& r) { return memory.Respond(r); });
        device = std::make_shared<DQXDev>(link, 1);
        list.numChannels = channels;
        for (int c = 0; c < channels; ++c) {
            list.posChannels.push_back(2 * c);
            list.gainIndices.push_back(0);
            list.resolutionIndices.push_back(1);
        }
        bucket = std::make_unique<StreamBucket>(100, 1000, samplesPerPacket, list, true);
        StreamReceiverSetup setup;
        setup.device = device;
        setup.bucket = bucket.get();
        setup.channels = &list;
        setup.scanRate = 1000;
        setup.calibration = std::make_shared<K5Calibrator>(device);
        setup.samplesPerPacket = samplesPerPacket;
        setup.burstNumScans = burst;
        receiver = std::make_unique<AutoResponseWatchdog>(
            setup, std::make_unique<ScriptedStream>(Bytes(packets), closeAtEnd, piece));
        receiver->StartStream();
    }

    // Waits until count values are buffered or the stream stopped.
    void WaitFor(int64_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (bucket->UsedValues() < count && !bucket->IsStopped() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> Take() {
        std::vector<double> out(static_cast<size_t>(bucket->UsedValues()));
        int read = 0, device = 0, status = 0, library = 0;
        bucket->ReadAvailable(static_cast<int>(out.size()), out.data(), &read, &device, &status,
                              &library);
        out.resize(static_cast<size_t>(read));
        return out;
    }
    // The code a read gets once the stream stopped.
    int StopCode() {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!bucket->IsStopped() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<double> scan(static_cast<size_t>(list.numChannels));
        int device = 0, status = 0, library = 0;
        return test::Raised([&] { bucket->Read(10, 1, scan.data(), &device, &status, &library); });
    }

    test::FakeDevice memory;
    std::shared_ptr<test::ScriptedConnection> link;
    std::shared_ptr<DQXDev> device;
    StreamChannelList list;
    std::unique_ptr<StreamBucket> bucket;
    std::unique_ptr<AutoResponseWatchdog> receiver;
};

TEST(AutoResponseWatchdog, PacketCounterWrapsAroundWithoutLosingASample) {
    std::vector<Packet> packets;
    for (uint32_t n = 0; n < 65538; ++n)
        packets.push_back({static_cast<uint16_t>(n), {static_cast<uint16_t>(n % 60000)}});
    for (size_t piece : kPieceSizes) {
        SCOPED_TRACE(piece);
        Receiver r(1, 1, packets, false, 0, piece);
        std::vector<double> values;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (values.size() < packets.size() && !r.bucket->IsStopped() &&
               Clock::now() < deadline) {
            r.WaitFor(1);
            std::vector<double> more = r.Take();
            values.insert(values.end(), more.begin(), more.end());
        }
        ASSERT_EQ(values.size(), packets.size()) << "stopped with " << r.receiver->GetStopReason();
        int wrong = 0;
        for (size_t n = 0; n < values.size(); ++n)
            wrong += values[n] != static_cast<double>(n % 60000);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(r.receiver->GetStopReason(), 0);
    }
}

TEST(AutoResponseWatchdog, ABadPacketEndsTheStreamWithItsCode) {
    struct Case {
        const char* what;
        Packet bad;
        int code;
    };
    const Case cases[] = {
        {"protocol 0", {1, {5, 6}, 0, 0, 0}, DQXE_PROTOCOL_ID_MISMATCH},
        {"counter skipped", {2, {5, 6}}, DQXE_TRANSACTION_ID_ERR},
        {"function 3", {1, {5, 6}, 0, 0, 1, 3}, DQXE_FUNCTION_CODE_MISMATCH},
        {"length too long", {1, {5, 6}, 0, 0, 1, 76, 2}, DQXE_MODBUS_LENGTH_MISMATCH},
        {"device error status", {1, {5, 6}, 2942}, 2942},
    };
    for (size_t piece : kPieceSizes)
        for (const Case& c : cases) {
            SCOPED_TRACE(piece);
            Receiver r(2, 2, {{0, {1, 2}}, c.bad, {2, {3, 4}}}, false, 0, piece);
            EXPECT_EQ(r.StopCode(), c.code) << c.what;
            EXPECT_EQ(r.receiver->GetStopReason(), c.code) << c.what;
            // The device is told to stop streaming, right after.
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (!r.receiver->WasDisabled() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(r.memory.Get16(4991), 0) << c.what;
        }
}

TEST(AutoResponseWatchdog, RecoveryStatusReplacesTheDummyScanWithTheSkippedScans) {
    for (size_t piece : kPieceSizes) {
        SCOPED_TRACE(piece);
        Receiver r(2, 4, {{0, {1, 2, 3, 4}, 2940}, {1, {0xFFFF, 0xFFFF, 9, 10}, 2941, 5}}, false, 0,
                   piece);
        r.WaitFor(4 + 12 + 2);
        std::vector<double> expected = {1, 2, 3, 4};
        expected.insert(expected.end(), 12, kD);  // 5 skipped + the device's dummy scan
        expected.insert(expected.end(), {9, 10});
        EXPECT_EQ(r.Take(), expected);
    }
}

TEST(AutoResponseWatchdog, BurstDeliversOnlyItsScansThenIdles) {
    for (size_t piece : kPieceSizes) {
        SCOPED_TRACE(piece);
        // 3 scans of 2 channels; the last packet is padded after status 2944,
        // and whatever the connection has after it is not part of the burst
        // (read at once with it when the connection hands out whole reads).
        Receiver r(2, 4, {{0, {1, 2, 3, 4}}, {1, {5, 6, 0xFFFF, 0xFFFF}, 2944}, {2, {7, 8, 9, 10}}},
                   false, 3, piece);
        r.WaitFor(6);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(r.Take(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(r.receiver->GetLastStatus(), 2944);
        EXPECT_FALSE(r.bucket->IsStopped());
    }
}

// Only the stream connection closed: the device is told to stop over the
// command link, which is left as it was (a device that is really gone fails
// that request, and the request path marks the link lost).
TEST(AutoResponseWatchdog, AClosedConnectionEndsTheStreamAndTellsTheDeviceOverTheCommandLink) {
    Receiver r(1, 2, {{0, {1, 2}}}, true);
    EXPECT_EQ(r.memory.Get16(4991), 1);
    EXPECT_EQ(r.StopCode(), DQXE_NO_RESPONSE_BYTES);
    r.receiver.reset();  // joins the thread that ended the stream
    EXPECT_EQ(r.memory.Get16(4991), 0) << "the device was not told to stop";
    EXPECT_EQ(r.link->GetState(), kConnected);
}

TEST(AutoResponseWatchdog, QuietConnectionIsWaitedOnInManualTimeoutMode) {
    Receiver r(1, 2, {{0, {1, 2}}}, false);
    r.WaitFor(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // many time-outs
    EXPECT_FALSE(r.bucket->IsStopped());
    EXPECT_EQ(r.Take(), (std::vector<double>{1, 2}));
    EXPECT_EQ(r.link->GetState(), kConnected);
    // Stopping wakes the thread that waits and tells the device.
    EXPECT_EQ(test::Raised([&] { r.receiver->StopStream(DQXE_STREAM_NOT_RUNNING); }), 0);
    EXPECT_FALSE(r.receiver->IsRunning());
    EXPECT_EQ(r.StopCode(), DQXE_STREAM_NOT_RUNNING);
}

}  // namespace
}  // namespace dqx
