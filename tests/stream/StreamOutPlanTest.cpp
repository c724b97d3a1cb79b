// How stream-out values are cut into device writes: the values of one
// packet from the link's packet size, the plans for a periodic batch, a
// half-buffer and a remainder, and the pacing of a writer waiting for room.
// Then the set-up of a channel against a scripted device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "api/TevorakM.h"
#include "devices/DQXDev.h"
#include "stream/AperiodicStreamOut.h"
#include "stream/StreamOut.h"
#include "support/FakeDevice.h"
#include "support/Raised.h"
#include "support/ScriptedConnection.h"

namespace dqx {
namespace {

using Plan = StreamOut::PacketPlan;

TEST(StreamOutPlan, ValuesPerPacketFollowTheUsablePacketSize) {
    struct Case {
        int usableBytes, values;
    };
    const Case cases[] = {{20, 3},    {22, 4},    {62, 24},   {64, 25},   {499, 242},
                          {500, 244}, {522, 255}, {523, 255}, {1040, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(StreamOut::ValuesPerPacket(c.usableBytes), c.values) << c.usableBytes;
}

TEST(StreamOutPlan, HalfBuffersEndInASetLoopWriteThatFits) {
    struct Case {
        int u, h, full, status, setLoop;
    };
    const Case cases[] = {
        {24, 256, 0, 11, 14},  // 256 mod 22 = 14 fits the set-loop write
        {24, 264, 2, 9, 18},   // 264 mod 22 = 0: two full packets make room
        {24, 44, 0, 2, 0},     // two full packets would be more than the half
        {24, 21, 0, 0, 21},    // less than a packet with status
        {255, 4096, 0, 16, 48}, {255, 2048, 0, 8, 24},
    };
    for (const Case& c : cases) {
        const Plan plan = StreamOut::PlanHalfBuffer(c.u, c.h);
        EXPECT_EQ(plan.fullPackets, c.full) << c.u << "/" << c.h;
        EXPECT_EQ(plan.statusPackets, c.status) << c.u << "/" << c.h;
        EXPECT_EQ(plan.setLoopValues, c.setLoop) << c.u << "/" << c.h;
        EXPECT_FALSE(plan.hasLeadingSetLoop);
    }
}

// Every plan writes exactly the values it was made for, none negative, and
// its set-loop write fits its packet unless the batch is smaller than a
// packet with status.
TEST(StreamOutPlan, EveryPlanWritesExactlyItsValues) {
    for (int u = 5; u <= 255; u += 7) {
        const int room = u - 4, perStatus = u - 2;
        for (int n = 1; n <= 3 * u + 5; ++n) {
            const Plan plans[] = {StreamOut::PlanHalfBuffer(u, n), StreamOut::PlanRemainder(u, n),
                                  StreamOut::PlanPeriodic(u, n)};
            for (const Plan& plan : plans) {
                ASSERT_EQ(StreamOut::PlannedValues(u, plan), n) << u << "/" << n;
                ASSERT_GE(plan.fullPackets, 0);
                ASSERT_GE(plan.statusPackets, 0);
                ASSERT_GE(plan.setLoopValues, 0);
                if (n >= perStatus) {
                    ASSERT_LE(plan.setLoopValues, room) << u << "/" << n;
                }
            }
        }
    }
}

TEST(StreamOutPlan, PeriodicBatchSplitsARestTooLargeForOneSetLoopWrite) {
    struct Case {
        int u, pending, full, leading, setLoop;
        bool hasLeading;
    };
    const Case cases[] = {
        {24, 64, 2, 0, 16, false},  // 48 + 16
        {24, 46, 1, 2, 20, true},   // 24 + a rest of 22 > 20
        {24, 20, 0, 0, 20, false}, {255, 1000, 3, 0, 235, false}, {255, 508, 1, 2, 251, true},
    };
    for (const Case& c : cases) {
        const Plan plan = StreamOut::PlanPeriodic(c.u, c.pending);
        EXPECT_EQ(plan.fullPackets, c.full) << c.pending;
        EXPECT_EQ(plan.hasLeadingSetLoop, c.hasLeading) << c.pending;
        EXPECT_EQ(plan.leadingSetLoopValues, c.leading) << c.pending;
        EXPECT_EQ(plan.setLoopValues, c.setLoop) << c.pending;
        EXPECT_EQ(plan.statusPackets, 0);
    }
}

TEST(StreamOutPlan, RemainderTakesOneFullPacketWhenItsLastPacketWouldNotFit) {
    // u = 24: packets with status hold 22, the set-loop write 20. 43 = 22 + 21:
    // a full packet of 24 first leaves 19.
    const Plan plan = StreamOut::PlanRemainder(24, 43);
    EXPECT_EQ(plan.fullPackets, 1);
    EXPECT_EQ(plan.statusPackets, 0);
    EXPECT_EQ(plan.setLoopValues, 19);
    const Plan plain = StreamOut::PlanRemainder(24, 50);  // 2 x 22 + 6
    EXPECT_EQ(plain.fullPackets, 0);
    EXPECT_EQ(plain.statusPackets, 2);
    EXPECT_EQ(plain.setLoopValues, 6);
}

// Sizes that would be divided by are refused when they leave no room.
TEST(StreamOutPlan, PacketsWithoutRoomForValuesAreRefused) {
    struct Case {
        const char* what;
        std::function<void()> work;
    };
    const Case cases[] = {
        {"set-loop room of u = 4", [] { StreamOut::SetLoopRoom(4); }},
        {"status room of u = 2", [] { StreamOut::StatusPacketRoom(2); }},
        {"half buffer with u = 4", [] { StreamOut::PlanHalfBuffer(4, 100); }},
        {"half buffer of 0", [] { StreamOut::PlanHalfBuffer(24, 0); }},
        {"periodic with u = 3", [] { StreamOut::PlanPeriodic(3, 10); }},
        {"periodic with u = 0", [] { StreamOut::PlanPeriodic(0, 10); }},
        {"remainder with u = -1", [] { StreamOut::PlanRemainder(-1, 5); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::Raised(c.work), DQXE_PACKET_SIZE_TOO_LARGE) << c.what;
    EXPECT_EQ(test::Raised([] { StreamOut::SetLoopRoom(5); }), 0);
}

TEST(StreamOutPlan, PaceIsTheTimeToPlayWhatIsMissingWithinBounds) {
    struct Case {
        int needed;
        double free, rate;
        int backoff;
        double ms;
    };
    const Case cases[] = {
        {253, 53, 10000, 1, 20},     // 200 values at 10 kHz
        {253, 252, 100000, 1, 0.2},  // never less than the minimum
        {253, 0, 100, 1, 50},        // never more than the maximum
        {253, 153, 10000, 4, 40},    // no progress seen: longer
        {253, 300, 10000, 1, 0.2},  {253, 0, 0, 1, 50},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(AperiodicStreamOut::PaceMs(c.needed, c.free, c.rate, c.backoff), c.ms)
            << c.needed << " " << c.free << " " << c.rate;
}

struct ScriptedSetUp {
    explicit ScriptedSetUp(int maxBytes = 1040)
        : connection(
              std::make_shared<test::ScriptedConnection>(DQX_dtK5, kMediumEthernet, maxBytes)) {
        connection->AnswerWith(
            [this](const std::vector<uint8_t>& request) { return memory.Respond(request); });
        device = std::make_shared<DQXDev>(connection, 1);
        EXPECT_EQ(DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS), DQXE_SUCCESS);
    }
    // The register of each feedback packet's first frame, in the order sent.
    std::vector<int> FirstFrameAddresses() const {
        std::vector<int> addresses;
        for (const auto& packet : connection->sent)
            if (packet.size() >= 11 && packet[7] == 76)
                addresses.push_back((packet[9] << 8) | packet[10]);
        return addresses;
    }
    test::FakeDevice memory;
    std::shared_ptr<test::ScriptedConnection> connection;
    std::shared_ptr<DQXDev> device;
};

// The four set-up registers of the channel, each written on its own, in order.
TEST(StreamOutSetUp, ChannelRegistersAreWrittenInOrder) {
    ScriptedSetUp setUp;
    auto streamOut = std::make_shared<StreamOut>();
    streamOut->SetLoopValues(5);
    ASSERT_EQ(test::Raised([&] { streamOut->Initialize(setUp.device, 2, 10000, 1000); }), 0);
    const std::vector<int> expected = {4044, 4054, 4094, 4064};
    EXPECT_EQ(setUp.FirstFrameAddresses(), expected);
    EXPECT_EQ(setUp.memory.Get16(4045), 10000);  // target
    EXPECT_EQ(setUp.memory.Get16(4055), 16384);  // buffer bytes
    EXPECT_EQ(setUp.memory.Get16(4095), 1);      // enabled
    EXPECT_EQ(setUp.memory.Get16(4065), 5);      // loop values
    EXPECT_FALSE(streamOut->IsTargetFloat());
    EXPECT_EQ(streamOut->GetValuesPerPacket(), 255);
    EXPECT_EQ(streamOut->GetHalfBufferValues(), 4096);
    EXPECT_EQ(streamOut->GetQueueCapacity(), 20000);
    streamOut->Stop();
    EXPECT_TRUE(streamOut->IsStopped());
    int space = 0;
    const double value = 1;
    EXPECT_EQ(test::Raised([&] { space = streamOut->WriteBuffer(1, &value); }),
              DQXE_STREAM_NOT_RUNNING);

    auto floatOut = std::make_shared<AperiodicStreamOut>();
    ASSERT_EQ(test::Raised([&] { floatOut->Initialize(setUp.device, 0, 1000, 1000); }), 0);
    EXPECT_TRUE(floatOut->IsTargetFloat());
    floatOut->Stop();
}

// Requests that cannot work are refused before anything is sent.
TEST(StreamOutSetUp, RefusedBeforeTheDeviceIsTouched) {
    struct Case {
        const char* what;
        int maxBytes;
        double rate;
        int index;
        int expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"4 values per packet", 23, 1000, 0, DQXE_PACKET_SIZE_TOO_LARGE},
        {"3 values per packet", 20, 1000, 0, DQXE_PACKET_SIZE_TOO_LARGE},
        {"rate 0", 1040, 0, 0, DQXE_INVALID_VALUE},
        {"rate -1", 1040, -1, 0, DQXE_INVALID_VALUE},
        {"rate NaN", 1040, nan, 0, DQXE_INVALID_VALUE},
        {"rate infinite", 1040, inf, 0, DQXE_INVALID_VALUE},
        {"rate above 100000", 1040, 100000.5, 0, DQXE_INVALID_VALUE},
        {"a queue of no values", 1040, 0.01, 0, DQXE_INVALID_VALUE},
        {"index 4", 1040, 1000, 4, DQXE_INVALID_STREAM_OUT_INDEX},
        {"index -1", 1040, 1000, -1, DQXE_INVALID_STREAM_OUT_INDEX},
    };
    for (const Case& c : cases) {
        ScriptedSetUp setUp(c.maxBytes);
        auto streamOut = std::make_shared<AperiodicStreamOut>();
        EXPECT_EQ(
            test::Raised([&] { streamOut->Initialize(setUp.device, c.index, 10000, c.rate); }),
            c.expected)
            << c.what;
        EXPECT_TRUE(setUp.connection->sent.empty()) << c.what;
    }
    // The smallest packet that leaves room for a value: 24 bytes, 5 per packet.
    ScriptedSetUp setUp(24);
    auto streamOut = std::make_shared<AperiodicStreamOut>();
    EXPECT_EQ(test::Raised([&] { streamOut->Initialize(setUp.device, 0, 10000, 1000); }), 0);
    EXPECT_EQ(streamOut->GetValuesPerPacket(), 5);
    streamOut->Stop();
}

}  // namespace
}  // namespace dqx
