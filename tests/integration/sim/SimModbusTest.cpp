// Modbus TCP byte layouts of the simulated device: functions 3, 16 and the
// feedback function 76, the attribute registers, exceptions and the error
// records that describe them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/Packets.h"
#include "support/RawTcpClient.h"
#include "support/SimHarness.h"

using simtest::Bytes;
using simtest::FeedbackFrame;
using simtest::Packets;
using simtest::RawTcpClient;
using simtest::SimHarness;

namespace {

// The bench device is given this serial, and the serial attribute case expects it back as two
// 32-bit words.
constexpr uint32_t kSerial = 470012345;

// A device with a known, distinct value in every attribute the test reads. The medium decides what
// the active-interface register reports.
dqxsim::DeviceProfile BenchDevice(dqxsim::Medium medium) {
    dqxsim::DeviceProfile device = SimHarness::LocalDevice(7, kSerial);
    device.name = "bench K5";
    device.firmware = 1.0148f;
    device.interface = medium;
    device.optionBits = 1;
    device.maxPacketUsb = 64;
    device.maxPacketEthernet = 1040;
    device.maxPacketWifi = 500;
    return device;
}

// Packs two name bytes into each register, the first in the high half, and leaves the rest of the
// 25 registers (50 bytes) zero. For example, "be" gives 0x6265.
std::vector<uint16_t> NameRegisters(const std::string& name) {
    std::vector<uint16_t> registers(25, 0);
    for (size_t i = 0; i < name.size(); ++i) {
        uint16_t byte = static_cast<uint8_t>(name[i]);
        registers[i / 2] |= static_cast<uint16_t>(i % 2 == 0 ? byte << 8 : byte);
    }
    return registers;
}

std::vector<uint16_t> Concat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reads registers with function 3 and checks the answer's framing.
std::vector<uint16_t> ReadWithFc3(RawTcpClient& client, uint16_t tid, uint16_t address,
                                  uint16_t count) {
    // 7 header bytes, the function, a byte count, then 2 per register; two registers give 13
    // bytes.
    Bytes answer = client.Exchange(Packets::ReadHolding(tid, address, count), 9 + 2u * count);
    EXPECT_EQ(answer.size(), 9u + 2u * count);
    // On a wrong size it returns an empty list, so the checks below never index a short answer and
    // the caller's comparison fails.
    if (answer.size() != 9u + 2u * count) return {};
    EXPECT_EQ(Packets::U16(answer, 0), tid);
    EXPECT_EQ(Packets::U16(answer, 2), 0);
    // The length field covers unit, function, byte count and data: 3 + 2 × count, for example 7
    // for two registers.
    EXPECT_EQ(Packets::U16(answer, 4), 3 + 2 * count);
    EXPECT_EQ(answer[7], 3);
    EXPECT_EQ(answer[8], 2 * count);
    return Packets::Registers(answer, 9);
}

// Reads registers with one feedback read frame and checks the framing.
std::vector<uint16_t> ReadWithFeedback(RawTcpClient& client, uint16_t tid, uint16_t address,
                                       uint8_t count) {
    // Feedback answers carry no byte count: 8 header bytes plus 2 per register, with a length
    // field of 2 + 2 × count. count is a uint8_t, so one frame here reads at most 255 registers.
    Bytes answer = client.Exchange(Packets::Feedback(tid, {FeedbackFrame::Read(address, count)}),
                                   8 + 2u * count);
    EXPECT_EQ(answer.size(), 8u + 2u * count);
    if (answer.size() != 8u + 2u * count) return {};
    EXPECT_EQ(Packets::U16(answer, 0), tid);
    EXPECT_EQ(Packets::U16(answer, 4), 2 + 2 * count);
    EXPECT_EQ(answer[7], 76);
    return Packets::Registers(answer, 8);
}

struct AttributeCase {
    const char* what;
    dqxsim::Medium medium;
    uint16_t address;
    uint8_t count;
    std::vector<uint16_t> expected;
};

}  // namespace

// Each case starts a new simulator, because the medium is fixed in the profile. Function 3 and
// feedback must return the same registers; tid 0xFFFF checks the highest tid. The active interface
// reads as the 32-bit values 11, 12 and 10. With no stream running, the scan rate and the entry
// count are zero.
TEST(SimModbus, AttributeRegistersAnswerWithFunction3AndFeedback) {
    const std::vector<AttributeCase> cases = {
        {"product ID", dqxsim::Medium::Ethernet, 65000, 1, {7}},
        {"serial", dqxsim::Medium::Ethernet, 60028, 2, Packets::Words32(kSerial)},
        {"firmware", dqxsim::Medium::Ethernet, 60004, 2, Packets::WordsFloat(1.0148f)},
        {"name", dqxsim::Medium::Ethernet, 60500, 25, NameRegisters("bench K5")},
        {"option bits", dqxsim::Medium::Ethernet, 60010, 2, {0, 1}},
        {"active interface Ethernet", dqxsim::Medium::Ethernet, 49600, 2, {0, 11}},
        {"active interface WiFi", dqxsim::Medium::Wifi, 49600, 2, {0, 12}},
        {"active interface USB", dqxsim::Medium::Usb, 49600, 2, {0, 10}},
        {"max packet USB", dqxsim::Medium::Ethernet, 49900, 1, {64}},
        {"max packet Ethernet", dqxsim::Medium::Ethernet, 49910, 1, {1040}},
        {"max packet WiFi", dqxsim::Medium::Ethernet, 49920, 1, {500}},
        {"range of AIN0", dqxsim::Medium::Ethernet, 40000, 2, Packets::WordsFloat(10.0f)},
        {"scan rate and entries", dqxsim::Medium::Ethernet, 4002, 4,
         Concat(Packets::WordsFloat(0.0f), {0, 0})},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.what);
        SimHarness sim({BenchDevice(c.medium)});
        ASSERT_TRUE(sim.Started()) << sim.Error();
        RawTcpClient client;
        ASSERT_TRUE(client.Connect(sim.ModbusPort()));
        EXPECT_EQ(ReadWithFc3(client, 0x1201, c.address, c.count), c.expected);
        EXPECT_EQ(ReadWithFeedback(client, 0xFFFF, c.address, c.count), c.expected);
    }
}

// A product-type-4 device, as the first read confirms, reports 10.0 at 40006 and 2.4 at 40008.
// Adjacent range registers can therefore hold different ranges on this type.
TEST(SimModbus, K2RangesDependOnTheChannel) {
    SimHarness sim({SimHarness::LocalDevice(4, 350000001)});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));
    EXPECT_EQ(ReadWithFeedback(client, 1, 65000, 1), std::vector<uint16_t>{4});
    EXPECT_EQ(ReadWithFeedback(client, 2, 40006, 2), Packets::WordsFloat(10.0f));
    EXPECT_EQ(ReadWithFeedback(client, 3, 40008, 2), Packets::WordsFloat(2.4f));
}

TEST(SimModbus, FeedbackMixesReadsAndWritesInPacketOrder) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));

    // Two reads of 1 and 2 registers and a write of 2: 24 bytes, length field 18.
    Bytes request =
        Packets::Feedback(0x0102, {FeedbackFrame::Read(65000, 1), FeedbackFrame::Read(1000, 2),
                                   FeedbackFrame::Write(1000, {0xBEEF, 0x0042})});
    // A read frame is 4 bytes: direction, address, count. A write frame adds 2 per value. So 8 + 4
    // + 4 + (4 + 4) = 24, and the length field is 24 − 6 = 18. The answer holds the three read
    // registers: 8 + 6 = 14 bytes, length 8. Register 1000 is read before the write, so it is
    // still 0 0.
    ASSERT_EQ(request.size(), 24u);
    ASSERT_EQ(Packets::U16(request, 4), 18);
    Bytes answer = client.Exchange(request, 14);
    const Bytes expected = {0x01, 0x02, 0, 0, 0, 8, 1, 76, 0, 7, 0, 0, 0, 0};
    EXPECT_EQ(answer, expected);

    // A read after a write in the same packet sees the new value; a write-only
    // packet contributes nothing to the answer.
    answer = client.Exchange(
        Packets::Feedback(0x0103,
                          {FeedbackFrame::Write(1001, {0x1234}), FeedbackFrame::Read(1000, 2),
                           FeedbackFrame::Write(1002, {7}), FeedbackFrame::Read(1002, 1)},
                          9),
        14);
    // Unit 9, given as Feedback's third argument, is echoed back. 0xBEEF is left at 1000 by the
    // previous packet, and 0x1234 and 7 come from the writes that precede their reads.
    const Bytes expectedSecond = {0x01, 0x03, 0, 0, 0, 8, 9, 76, 0xBE, 0xEF, 0x12, 0x34, 0, 7};
    EXPECT_EQ(answer, expectedSecond);

    answer =
        client.ExchangeFramed(Packets::Feedback(0x0104, {FeedbackFrame::Write(2000, {1, 2, 3})}));
    // With nothing read, the answer carries only unit and function: length 2, 8 bytes in all.
    const Bytes writesOnly = {0x01, 0x04, 0, 0, 0, 2, 1, 76};
    EXPECT_EQ(answer, writesOnly);
}

TEST(SimModbus, Function16EchoesAndFunction3ReadsBack) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));

    std::vector<uint16_t> values = Concat(Packets::WordsFloat(-2.5f), {0xA55A});
    Bytes request = Packets::WriteMultiple(0x7001, 3000, values, 3);
    // Function 16 requests have 13 fixed bytes: header, function, address, count and byte count.
    // Three registers add 6 data bytes.
    ASSERT_EQ(request.size(), 13u + 6u);
    Bytes answer = client.Exchange(request, 12);
    // The echo repeats unit 3, the address 3000 (0x0BB8) and the count 3.
    const Bytes echo = {0x70, 0x01, 0, 0, 0, 6, 3, 16, 0x0B, 0xB8, 0, 3};
    EXPECT_EQ(answer, echo);

    Bytes read = client.Exchange(Packets::ReadHolding(0x7002, 3000, 3), 15);
    ASSERT_EQ(read.size(), 15u);
    EXPECT_EQ(read[6], 1);  // unit identifier of this request
    EXPECT_EQ(read[8], 6);
    // The float takes registers 3000 to 3001, starting at byte 9; 0xA55A follows in 3002.
    EXPECT_FLOAT_EQ(Packets::F32(read, 9), -2.5f);
    EXPECT_EQ(Packets::U16(read, 13), 0xA55A);
}

namespace {
// The exception function byte, the Modbus code, the device error and the address that the error
// record must hold for one bad request.
struct ExceptionCase {
    const char* what;
    Bytes request;
    uint8_t function;
    uint8_t modbusError;
    uint16_t deviceError;
    uint16_t address;
};
}  // namespace

TEST(SimModbus, ExceptionNamesAnErrorRecordThatMatchesTheRequest) {
    const uint16_t kTid = 0x4321;
    Bytes badDirection = Packets::Feedback(kTid, {FeedbackFrame::Read(1000, 1)});
    // Byte 8 is the first frame's direction byte; 2 is neither of the values that Read and Write
    // frames use.
    badDirection[8] = 2;
    // The exception function is the request function with 0x80 set: 0x83, 0x90, 0xCC for 76, and
    // 0x85. Unsupported function 5 gets code 1 and records address 0.
    const std::vector<ExceptionCase> cases = {
        {"function 3 with no registers", Packets::ReadHolding(kTid, 1200, 0), 0x83, 3, 2301, 1200},
        {"function 3 past the last register", Packets::ReadHolding(kTid, 65530, 10), 0x83, 2, 2303,
         65530},
        {"write to the product ID", Packets::WriteMultiple(kTid, 65000, {5}), 0x90, 2, 2305, 65000},
        {"feedback write to the serial",
         Packets::Feedback(kTid, {FeedbackFrame::Write(60029, {1})}), 0xCC, 2, 2305, 60029},
        {"feedback direction 2", badDirection, 0xCC, 3, 2302, 1000},
        {"stream disable while none runs",
         Packets::Feedback(kTid, {FeedbackFrame::Write(4990, {0, 0})}), 0xCC, 3, 2620, 4990},
        {"function 5", {0x43, 0x21, 0, 0, 0, 6, 1, 5, 0, 1, 0xFF, 0}, 0x85, 1, 2306, 0},
    };
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));
    std::vector<int> slotsSeen;
    for (const ExceptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes answer = client.ExchangeFramed(c.request);
        ASSERT_EQ(answer.size(), 9u);
        EXPECT_EQ(Packets::U16(answer, 0), kTid);
        EXPECT_EQ(Packets::U16(answer, 2), 0);
        EXPECT_EQ(Packets::U16(answer, 4), 3);
        EXPECT_EQ(answer[6], 1);
        EXPECT_EQ(answer[7], c.function);
        EXPECT_EQ(answer[8] & 0x0F, c.modbusError);
        // The high nibble is the record slot. For example, slot 2 is read at 55000 + 8 = 55008.
        const int slot = answer[8] >> 4;
        slotsSeen.push_back(slot);

        // The retrieval as the engine sends it: transaction ID with a zero high byte.
        Bytes record = client.Exchange(
            Packets::Feedback(0x0033,
                              {FeedbackFrame::Read(static_cast<uint16_t>(55000 + 4 * slot), 4)}),
            16);
        ASSERT_EQ(record.size(), 16u);
        EXPECT_EQ(Packets::U16(record, 0), 0x0033);
        // The record's four registers start at byte 8: device error, Modbus code, address, then
        // the tid of the failed request.
        EXPECT_EQ(Packets::U16(record, 8), c.deviceError);
        EXPECT_EQ(Packets::U16(record, 10), c.modbusError);
        EXPECT_EQ(Packets::U16(record, 12), c.address);
        EXPECT_EQ(Packets::U16(record, 14), kTid);
    }
    // Consecutive errors go to different records, so an older one stays readable.
    for (size_t i = 1; i < slotsSeen.size(); ++i) EXPECT_NE(slotsSeen[i], slotsSeen[i - 1]);
}

// The Ethernet maximum is lowered to 200 so the limit can be reached with one feedback read.
TEST(SimModbus, PacketsBeyondTheLinkMaximumAreRefused) {
    dqxsim::DeviceProfile device = SimHarness::LocalDevice();
    device.maxPacketEthernet = 200;
    SimHarness sim({device});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));

    // 8 + 2 * 96 = 200 bytes fits exactly; one more register does not.
    Bytes fits = client.Exchange(Packets::Feedback(1, {FeedbackFrame::Read(100, 96)}), 200);
    // One register more would need 202 bytes, so it is refused with code 3 on function 76. The
    // final wait shows that no part of an answer follows the exception.
    EXPECT_EQ(fits.size(), 200u);
    Bytes refused = client.ExchangeFramed(Packets::Feedback(2, {FeedbackFrame::Read(100, 97)}));
    ASSERT_EQ(refused.size(), 9u);
    EXPECT_EQ(refused[7], 0xCC);
    EXPECT_EQ(refused[8] & 0x0F, 3);
    EXPECT_TRUE(client.Receive(1, 100).empty());
}

TEST(SimModbus, MalformedInputNeverStopsTheDevice) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    // Each packet is broken in one way: a wrong protocol identifier, a length of 0 or 65535, a
    // frame cut off after two bytes, or a write frame whose two values are missing.
    const std::vector<std::pair<const char*, Bytes>> garbage = {
        {"protocol identifier 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}},
        {"length field 0", {0, 1, 0, 0, 0, 0, 0, 0}},
        {"length field 65535", {0, 1, 0, 0, 0xFF, 0xFF, 1, 76}},
        {"feedback frame cut short", {0, 1, 0, 0, 0, 4, 1, 76, 0, 3}},
        {"write frame missing its data", {0, 1, 0, 0, 0, 6, 1, 76, 1, 0, 10, 2}},
    };
    for (const auto& entry : garbage) {
        SCOPED_TRACE(entry.first);
        RawTcpClient client;
        ASSERT_TRUE(client.Connect(sim.ModbusPort()));
        ASSERT_TRUE(client.Send(entry.second));
        Bytes answer = client.ReceiveAll(100, 500);
        // Either an exception response or nothing; never a normal answer.
        if (!answer.empty()) {
            ASSERT_EQ(answer.size(), 9u);
            EXPECT_EQ(answer[7] & 0x80, 0x80);
        }
        // A new connection must still get product ID 7 after each bad packet.
        RawTcpClient next;
        ASSERT_TRUE(next.Connect(sim.ModbusPort()));
        EXPECT_EQ(ReadWithFeedback(next, 9, 65000, 1), std::vector<uint16_t>{7});
    }
    // A request that only lacks an answer keeps its connection usable.
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));
    // If this packet were answered, that answer would arrive first and the function 3 read below
    // would fail. Success therefore also proves that the packet is dropped in silence.
    ASSERT_TRUE(client.Send({0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}));
    EXPECT_EQ(ReadWithFc3(client, 10, 65000, 1), std::vector<uint16_t>{7});
}

// Each of the four threads uses its own addresses at 5000 + 10 × thread, so writes never collide.
// Each round writes a value that changes every round into two registers and reads both back in the
// same packet, so the answer is 8 + 4 = 12 bytes.
TEST(SimModbus, ServesSeveralClientsAtOnce) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    constexpr int kClients = 4;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            RawTcpClient client;
            if (!client.Connect(sim.ModbusPort())) {
                ++failures;
                return;
            }
            const uint16_t address = static_cast<uint16_t>(5000 + 10 * c);
            for (int round = 0; round < kRounds; ++round) {
                const uint16_t tid = static_cast<uint16_t>(c * 1000 + round);
                const uint16_t value = static_cast<uint16_t>(round * 7 + c);
                Bytes answer = client.Exchange(
                    Packets::Feedback(tid, {FeedbackFrame::Write(address, {value, value}),
                                            FeedbackFrame::Read(address, 2)}),
                    12);
                // Any wrong size, tid or value counts as a failure, and the failure counter is
                // atomic because all threads update it.
                if (answer.size() != 12 || Packets::U16(answer, 0) != tid ||
                    Packets::U16(answer, 8) != value || Packets::U16(answer, 10) != value) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : clients) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // One connection per thread and one feedback request per round: 4 connections and 160 fc76.
    EXPECT_EQ(sim.Device().Counters().Get(dqxsim::Counter::TcpConnections), uint64_t{kClients});
    EXPECT_EQ(sim.Device().Counters().Get(dqxsim::Counter::Fc76), uint64_t{kClients * kRounds});
}

TEST(SimModbus, RandomRequestsAreAnsweredOrRefusedNeverCrash) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.ModbusPort()));
    // A linear congruential generator with a fixed seed, so every run sends the same 400 requests.
    // Each byte is taken from bits 16 to 23 of the state.
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    };
    const uint8_t functions[] = {3, 16, 76, 76, 76, 4, 0x83};
    // Function 76 gets three of the seven picks. Unsupported 4 and 0x83, which already has the
    // exception bit set, are also mixed in.
    for (uint16_t tid = 1; tid <= 400; ++tid) {
        // Well framed (protocol 0, length field right), random in everything else.
        Bytes request = {static_cast<uint8_t>(tid >> 8),
                         static_cast<uint8_t>(tid & 0xFF),
                         0,
                         0,
                         0,
                         0,
                         next(),
                         functions[next() % sizeof functions]};
        // A body of 0 to 39 random bytes. The length field is filled in afterwards as the request
        // size minus the 6 bytes it does not cover.
        size_t body = next() % 40;
        for (size_t i = 0; i < body; ++i) request.push_back(next());
        request[4] = static_cast<uint8_t>((request.size() - 6) >> 8);
        request[5] = static_cast<uint8_t>((request.size() - 6) & 0xFF);
        Bytes answer = client.ExchangeFramed(request);
        ASSERT_GE(answer.size(), 8u) << "request " << tid;
        EXPECT_EQ(Packets::U16(answer, 0), tid);
        EXPECT_EQ(answer[6], request[6]);
        // Every answer, normal or exception, must echo the tid and the unit, and the function with
        // the 0x80 bit ignored.
        EXPECT_EQ(answer[7] & 0x7F, request[7] & 0x7F);
    }
    RawTcpClient fresh;
    ASSERT_TRUE(fresh.Connect(sim.ModbusPort()));
    Bytes answer = fresh.ExchangeFramed(Packets::ReadHolding(1, 65000, 1));
    ASSERT_EQ(answer.size(), 11u);
    EXPECT_EQ(Packets::U16(answer, 9), 7);
}
