// Array register calls cut into requests that fit the link: on a GAUGE or PXR
// (function 3 and 16 packets) and, for contrast, on a K5 (feedback packets),
// each over a 64-byte link. Every request and every response is measured, and
// the values are checked against the device's memory, not against our own
// write path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/DecoratedAPI.h"
#include "api/TevorakM.h"
#include "devices/DQXDev.h"
#include "support/FakeDevice.h"
#include "support/Raised.h"
#include "support/ScriptedConnection.h"
#include "support/TestRegisterMap.h"

namespace dqx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::FakeDevice;
using test::Raised;
using test::ScriptedConnection;

constexpr int kLinkBytes = 64;
// Plain memory in the test register map.
constexpr int kFloatBase = 1000;
constexpr int kWordBase = 4000;

struct Packet {
    size_t requestBytes, responseBytes;
    int function;
};

// A device of the given type behind a scripted link of kLinkBytes that
// answers from register memory and records the size of every packet.
struct LinkedDevice {
    explicit LinkedDevice(int deviceType)
        : connection(
              std::make_shared<ScriptedConnection>(deviceType, kMediumEthernet, kLinkBytes)) {
        connection->AnswerWith([this](const Bytes& request) {
            Bytes reply = memory.Respond(request);
            packets.push_back(Packet{request.size(), reply.size(), request[7]});
            return reply;
        });
        device = std::make_shared<DQXDev>(connection, 7);
    }
    FakeDevice memory;
    std::shared_ptr<ScriptedConnection> connection;
    std::shared_ptr<DQXDev> device;
    std::vector<Packet> packets;
};

int BaseOf(int type) {
    return type == DQX_FLOAT32 ? kFloatBase : kWordBase;
}

// Distinct values, exact in either type.
double ValueAt(int type, int i) {
    return type == DQX_FLOAT32 ? 0.5 + 1.25 * i : static_cast<double>((i * 977 + 3) % 65536);
}

void Store(FakeDevice& memory, int type, int i) {
    if (type == DQX_FLOAT32)
        memory.SetFloat(kFloatBase + 2 * i, static_cast<float>(ValueAt(type, i)));
    else
        memory.Set16(kWordBase + i, static_cast<uint16_t>(ValueAt(type, i)));
}

double Stored(FakeDevice& memory, int type, int i) {
    if (type != DQX_FLOAT32) return memory.Get16(kWordBase + i);
    const uint32_t bits = (static_cast<uint32_t>(memory.Get16(kFloatBase + 2 * i)) << 16) |
                          memory.Get16(kFloatBase + 2 * i + 1);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

TEST(ArrayRequests, EveryPacketFitsTheLinkAndValuesArriveInPlace) {
    test::UseTestRegisterMap();
    struct Case {
        int deviceType, direction, type, count;
        int requests;  // packets the call takes
    };
    const Case cases[] = {
        // A function 3 response is 9 bytes and its data: 13 FLOAT32 or 27
        // UINT16 per request on 64 bytes.
        {DQX_dtGAUGE, DQX_READ, DQX_FLOAT32, 13, 1},
        {DQX_dtGAUGE, DQX_READ, DQX_FLOAT32, 14, 2},
        {DQX_dtGAUGE, DQX_READ, DQX_FLOAT32, 28, 3},
        {DQX_dtGAUGE, DQX_READ, DQX_FLOAT32, 60, 5},
        {DQX_dtGAUGE, DQX_READ, DQX_UINT16, 27, 1},
        {DQX_dtGAUGE, DQX_READ, DQX_UINT16, 28, 2},
        {DQX_dtGAUGE, DQX_READ, DQX_UINT16, 29, 2},
        {DQX_dtGAUGE, DQX_READ, DQX_UINT16, 100, 4},
        {DQX_dtPXR, DQX_READ, DQX_FLOAT32, 14, 2},
        {DQX_dtPXR, DQX_READ, DQX_UINT16, 28, 2},
        // A function 16 request is 13 bytes and its data: 12 FLOAT32 or 25
        // UINT16 per request.
        {DQX_dtGAUGE, DQX_WRITE, DQX_FLOAT32, 12, 1},
        {DQX_dtGAUGE, DQX_WRITE, DQX_FLOAT32, 14, 2},
        {DQX_dtGAUGE, DQX_WRITE, DQX_FLOAT32, 60, 5},
        {DQX_dtGAUGE, DQX_WRITE, DQX_UINT16, 25, 1},
        {DQX_dtGAUGE, DQX_WRITE, DQX_UINT16, 28, 2},
        {DQX_dtGAUGE, DQX_WRITE, DQX_UINT16, 100, 4},
        // A feedback response has no byte count: 14 FLOAT32 fill 64 bytes.
        {DQX_dtK5, DQX_READ, DQX_FLOAT32, 14, 1},
        {DQX_dtK5, DQX_READ, DQX_UINT16, 28, 1},
        {DQX_dtK5, DQX_WRITE, DQX_FLOAT32, 14, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "device " << c.deviceType << ", direction " << c.direction << ", type "
                     << c.type << ", " << c.count << " values");
        LinkedDevice gauge(c.deviceType);
        std::vector<double> values(static_cast<size_t>(c.count), -1.0);
        for (int i = 0; i < c.count; ++i) {
            if (c.direction == DQX_READ)
                Store(gauge.memory, c.type, i);
            else
                values[static_cast<size_t>(i)] = ValueAt(c.type, i);
        }
        int errorAddress = -1;
        ASSERT_EQ(Raised([&] {
                      regs::ArrayCore(gauge.device, c.direction, BaseOf(c.type), c.type, c.count,
                                      values.data(), &errorAddress);
                  }),
                  0);

        ASSERT_EQ(gauge.packets.size(), static_cast<size_t>(c.requests));
        const int function = c.deviceType == DQX_dtK5 ? 76 : c.direction == DQX_READ ? 3 : 16;
        for (const Packet& p : gauge.packets) {
            EXPECT_EQ(p.function, function);
            EXPECT_LE(p.requestBytes, static_cast<size_t>(kLinkBytes));
            EXPECT_LE(p.responseBytes, static_cast<size_t>(kLinkBytes));
        }
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(values[static_cast<size_t>(i)], ValueAt(c.type, i)) << "value " << i;
            EXPECT_EQ(Stored(gauge.memory, c.type, i), ValueAt(c.type, i)) << "value " << i;
        }
        // Nothing beyond the last value was touched.
        EXPECT_EQ(Stored(gauge.memory, c.type, c.count), 0.0);
        EXPECT_EQ(errorAddress, -1);
    }
}

}  // namespace
}  // namespace dqx
