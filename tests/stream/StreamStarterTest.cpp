// The stream start's reading of channel ranges into gain indices.
#include "stream/StreamStarter.h"

#include <gtest/gtest.h>

#include <memory>

#include "api/TevorakM.h"
#include "devices/DQXDev.h"
#include "support/FakeDevice.h"
#include "support/Raised.h"
#include "support/ScriptedConnection.h"

namespace dqx {
namespace {

// Each case builds its own register memory, connection and device, so no range from one case
// reaches another; a gain of -1 marks a case where GetChannelGain must raise
// DQXE_COULD_NOT_START_STREAM instead of returning.
TEST(StreamStarter, RangesMapToGainIndicesByDeviceType) {
    struct Case {
        int deviceType;
        int address;
        float range;
        int gain;  // -1: the start is refused
    };
    const Case cases[] = {
        {DQX_dtK2, 0, 10.0f, 0},     {DQX_dtK2, 6, 10.005f, 0},  {DQX_dtK2, 0, 2.4f, -1},
        {DQX_dtK2, 8, 2.4f, 0},      {DQX_dtK2, 10, 3.2f, 1},    {DQX_dtK2, 8, 10.0f, -1},
        {DQX_dtK5, 0, 10.0f, 0},     {DQX_dtK5, 2, 1.0f, 1},     {DQX_dtK5, 4, 0.1f, 2},
        {DQX_dtK5, 6, 0.01f, 3},     {DQX_dtK5, 6, 0.0115f, -1}, {DQX_dtK5, 0, 5.0f, -1},
        {DQX_dtGAUGE, 0, 10.0f, -1}, {DQX_dtK5, 1000, 0, 0},     {DQX_dtGAUGE, 4800, 0, 0},
    };
    for (const Case& c : cases) {
        test::FakeDevice memory;
        // The range is stored as a float at the channel address plus 40000; the last two cases
        // store zero there yet still expect gain 0.
        memory.SetFloat(c.address + 40000, c.range);
        auto connection = std::make_shared<test::ScriptedConnection>(c.deviceType);
        connection->AnswerWith(
            [&](const std::vector<uint8_t>& request) { return memory.Respond(request); });
        auto device = std::make_shared<DQXDev>(connection, 1);
        // Starts at -2, a value no case expects, so a call that returns without assigning cannot
        // pass the gain check.
        int gain = -2;
        const int code =
            test::Raised([&] { gain = StreamStarter::GetChannelGain(device, c.address); });
        if (c.gain < 0) {
            EXPECT_EQ(code, DQXE_COULD_NOT_START_STREAM)
                << c.deviceType << " " << c.address << " " << c.range;
        } else {
            EXPECT_EQ(code, 0) << c.deviceType << " " << c.address;
            EXPECT_EQ(gain, c.gain) << c.deviceType << " " << c.address << " " << c.range;
        }
    }
}

// Channel 2 reads its range at 40002, whose reads fail here; the raised code must be nonzero and
// differ from the refusal code, so a failed read is not reported as a refused range.
TEST(StreamStarter, AnUnreadableRangeFailsWithTheReadsError) {
    test::FakeDevice memory;
    memory.FailReadsOf(40002);
    auto connection = std::make_shared<test::ScriptedConnection>(DQX_dtK5);
    connection->AnswerWith(
        [&](const std::vector<uint8_t>& request) { return memory.Respond(request); });
    auto device = std::make_shared<DQXDev>(connection, 1);
    const int code = test::Raised([&] { StreamStarter::GetChannelGain(device, 2); });
    EXPECT_NE(code, 0);
    EXPECT_NE(code, DQXE_COULD_NOT_START_STREAM);
}

}  // namespace
}  // namespace dqx
