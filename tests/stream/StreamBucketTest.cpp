// The sample ring between the receiver and the readers: sizes, dummy-scan
// expansion across batches, burst ends, the three read kinds and stops.
#include "stream/StreamBucket.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/TevorakM.h"
#include "support/Raised.h"

namespace dqx {
namespace {

constexpr double kD = StreamBucket::kDummyValue;

StreamChannelList Channels(int count) {
    StreamChannelList list;
    list.numChannels = count;
    for (int i = 0; i < count; ++i) {
        list.posChannels.push_back(2 * i);
        list.gainIndices.push_back(0);
        list.resolutionIndices.push_back(1);
    }
    return list;
}

// Reads everything there is, scan after scan.
std::vector<double> Drain(StreamBucket& bucket) {
    std::vector<double> out(static_cast<size_t>(bucket.UsedValues()));
    int read = 0, device = 0, status = 0, library = 0;
    bucket.ReadAvailable(static_cast<int>(out.size()), out.data(), &read, &device, &status,
                         &library);
    out.resize(static_cast<size_t>(read));
    return out;
}

TEST(StreamBucket, CapacityFollowsSecondsRateChannelsAndPacket) {
    // 10 s x 1001 scans x 2 channels + 2 packets of 24, and the free place.
    StreamBucket bucket(10, 1000, 24, Channels(2), true);
    EXPECT_EQ(bucket.Capacity(), 20069);
    EXPECT_EQ(bucket.FreeCapacity(), 20068);
}

TEST(StreamBucket, RingsTooLargeAreAllocationFailures) {
    EXPECT_THROW(StreamBucket(20, 1e9, 512, Channels(64), true), std::bad_alloc);
    // Two reads larger than the largest ring: no ring would ever fill one.
    EXPECT_THROW(StreamBucket(1, 10, 8, Channels(1), true, StreamBucket::kMaxCapacity / 2),
                 std::bad_alloc);
}

TEST(StreamBucket, RingHoldsTwoReadsWhateverTheSeconds) {
    // 1 s of 1000 scans x 2 channels is less than two reads of 5000 scans.
    StreamBucket bucket(1, 1000, 24, Channels(2), true, 10000);
    EXPECT_EQ(bucket.Capacity(), 2 * 10000 + 2 * 24 + 1);
    std::vector<double> read(10000, 1.0);
    bucket.AddScans(10000, read.data(), 0, 0, 0);
    bucket.AddScans(10000, read.data(), 0, 0, 0);
    EXPECT_EQ(bucket.UsedValues(), 20000);
    // Seconds that hold more than two reads are kept.
    StreamBucket roomy(10, 1000, 24, Channels(2), true, 200);
    EXPECT_EQ(roomy.Capacity(), 20069);
}

// The end of a burst (2944) comes with its last batch: a reader that looks
// while that batch is on its way in must not take the end before the scans,
// which would fill the read with dummy scans in place of real ones.
TEST(StreamBucket, BurstEndIsSeenOnlyWithTheScansThatCameWithIt) {
    StreamBucket bucket(1, 1000, 8, Channels(2), true);
    const double last[] = {1, 2, 3, 4};
    std::vector<double> early(4, 0);
    int earlyCode = -1;
    bucket.SetBatchHook([&] {
        int device = 0, status = 0, library = 0;
        earlyCode =
            test::Raised([&] { bucket.Read(50, 2, early.data(), &device, &status, &library); });
    });
    bucket.AddScans(4, last, 0, 0, 2944);
    EXPECT_EQ(earlyCode, DQXE_SYNCHRONIZATION_TIMEOUT) << "the read looked before the batch";
    EXPECT_EQ(early, (std::vector<double>{0, 0, 0, 0}));
    bucket.SetBatchHook(nullptr);
    std::vector<double> out(4, 0);
    int device = 0, status = 0, library = 0;
    bucket.Read(50, 2, out.data(), &device, &status, &library);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(status, 2944);
}

TEST(StreamBucket, SkippedScansBecomeDummyScansInPlaceOfTheDevicesOne) {
    struct Case {
        const char* what;
        bool expand;
        std::vector<double> batch;
        std::vector<double> stored;
    };
    const Case cases[] = {
        {"2941 with 3 skipped: four dummy scans",
         true,
         {1, 2, kD, kD, 5, 6},
         {1, 2, kD, kD, kD, kD, kD, kD, kD, kD, 5, 6}},
        {"expansion off: the device's scan as it came",
         false,
         {1, 2, kD, kD, 5, 6},
         {1, 2, kD, kD, 5, 6}},
        {"no dummy scan met: nothing added", true, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"only the first dummy scan stands for the skipped ones",
         true,
         {kD, kD, kD, kD},
         {kD, kD, kD, kD, kD, kD, kD, kD, kD, kD}},
    };
    for (const Case& c : cases) {
        StreamBucket bucket(1, 100, 8, Channels(2), c.expand);
        bucket.AddScans(static_cast<int>(c.batch.size()), c.batch.data(), 0, 3, 2941);
        EXPECT_EQ(Drain(bucket), c.stored) << c.what;
    }
}

TEST(StreamBucket, DummyScanSplitAcrossBatchesIsExpandedOnceWhenItEnds) {
    StreamBucket bucket(1, 100, 8, Channels(4), true);
    const double first[] = {1, 2, 3, 4, kD, kD};
    const double second[] = {kD, kD, 9, 10, 11, 12};
    bucket.AddScans(6, first, 0, 1, 2941);
    EXPECT_EQ(bucket.UsedValues(), 4);  // the half dummy scan waits
    bucket.AddScans(6, second, 0, 0, 0);
    std::vector<double> expected = {1, 2, 3, 4};
    expected.insert(expected.end(), 8, kD);  // 1 skipped + the device's own
    expected.insert(expected.end(), {9, 10, 11, 12});
    EXPECT_EQ(Drain(bucket), expected);
}

TEST(StreamBucket, MalformedRemainderOfASplitDummyScanIsRefused) {
    StreamBucket bucket(1, 100, 8, Channels(4), true);
    const double first[] = {kD, kD};
    const double second[] = {kD, 7, 1, 2};
    bucket.AddScans(2, first, 0, 1, 2941);
    EXPECT_EQ(test::Raised([&] { bucket.AddScans(4, second, 0, 0, 0); }), DQXE_UNKNOWN_ERROR);
}

TEST(StreamBucket, AFullRingStopsWithBufferFull) {
    StreamBucket bucket(0, 1, 2, Channels(1), true);  // 0 s: room for two packets only
    const double values[] = {1, 2, 3, 4};
    bucket.AddScans(4, values, 0, 0, 0);
    EXPECT_EQ(test::Raised([&] { bucket.AddScans(1, values, 0, 0, 0); }), DQXE_STREAM_BUFFER_FULL);
    EXPECT_EQ(bucket.GetStatus(), DQXE_STREAM_BUFFER_FULL);
}

TEST(StreamBucket, AfterABurstShortReadsAreFilledWithDummiesAndTheStatusStays) {
    StreamBucket bucket(1, 1000, 8, Channels(2), true);
    const double values[] = {1, 2, 3, 4};
    bucket.AddScans(4, values, 0, 0, 2944);
    std::vector<double> out(6, 0);
    int device = 0, status = 0, library = 0;
    bucket.Read(100, 3, out.data(), &device, &status, &library);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, kD, kD}));
    EXPECT_EQ(status, 2944);
    EXPECT_EQ(library, 0);
    bucket.Read(100, 1, out.data(), &device, &status, &library);
    EXPECT_EQ(status, 2944);
}

TEST(StreamBucket, ReadKindsAndTheirShortfalls) {
    StreamBucket bucket(1, 1000, 8, Channels(2), true);
    const double values[] = {1, 2, 3, 4, 5, 6, 7};  // three scans and half of one
    bucket.AddScans(7, values, 12, 0, 0);
    std::vector<double> out(8, 0);
    int read = 0, device = 0, status = 0, library = 0;
    EXPECT_EQ(bucket.ReadNoWait(4, out.data(), &device, &status, &library),
              DQXE_NOT_ENOUGH_STREAM_DATA);
    EXPECT_EQ(test::Raised([&] { bucket.Read(30, 4, out.data(), &device, &status, &library); }),
              DQXE_SYNCHRONIZATION_TIMEOUT);
    // At most 4 values: two whole scans; the backlog counts what is left.
    bucket.ReadAvailable(5, out.data(), &read, &device, &status, &library);
    EXPECT_EQ(read, 4);
    EXPECT_EQ(device, 12);
    EXPECT_EQ(library, 1);
    bucket.ReadAvailable(8, out.data() + 4, &read, &device, &status, &library);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(library, 0);  // half a scan left does not count
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST(StreamBucket, StatusesReachOneReadThenClear) {
    StreamBucket bucket(1, 1000, 8, Channels(1), true);
    const double values[] = {1, 2};
    bucket.AddScans(1, values, 0, 0, 2940);
    bucket.AddScans(1, values + 1, 0, 0, 0);  // a zero status does not hide 2940
    double out[2];
    int device = 0, status = 0, library = 0;
    bucket.Read(10, 1, out, &device, &status, &library);
    EXPECT_EQ(status, 2940);
    bucket.Read(10, 1, out, &device, &status, &library);
    EXPECT_EQ(status, 0);
}

TEST(StreamBucket, StoppedStreamsFailEveryReadWithTheirCode) {
    StreamBucket bucket(1, 1000, 8, Channels(1), true);
    const double values[] = {1, 2};
    bucket.AddScans(2, values, 0, 0, 0);
    bucket.MarkStopped(1263);
    bucket.AddScans(2, values, 0, 0, 0);  // a batch the receiver still had: the stop stays
    EXPECT_TRUE(bucket.IsStopped());
    double out[2];
    int read = 0, device = 0, status = 0, library = 0;
    EXPECT_EQ(test::Raised([&] { bucket.Read(10, 1, out, &device, &status, &library); }), 1263);
    EXPECT_EQ(bucket.ReadNoWait(1, out, &device, &status, &library), 1263);
    EXPECT_EQ(
        test::Raised([&] { bucket.ReadAvailable(2, out, &read, &device, &status, &library); }),
        1263);
    EXPECT_EQ(read, 0);
}

}  // namespace
}  // namespace dqx
