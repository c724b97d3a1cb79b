// The device path end to end: the exported calls against dqx-sim over TCP on
// 127.0.0.1. What faults of the device do to them is in the fault table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "support/NetNamespace.h"
#include "support/SimHarness.h"
#include "support/TestRegisterMap.h"

namespace dqx {
namespace {

using dqxsim::Counter;
using simtest::SimHarness;

// Every simulated device listens on loopback and differs only in its Modbus port; device defaults
// to 0, the first device the harness made.
std::string Address(const SimHarness& sim, int device = 0) {
    return "127.0.0.1:" + std::to_string(sim.ModbusPort(device));
}

// Reads the device's Fc76 counter, so the difference taken across a call tells how many packets
// with function byte 76 the library sent, the same byte the raw test checks in each response.
uint64_t Feedbacks(SimHarness& sim, int device = 0) {
    return sim.Device(static_cast<size_t>(device)).Counters().Get(Counter::Fc76);
}

TEST(DevicePath, RegisterCallsAgainstTheSimulator) {
    test::UseTestRegisterMap();
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    int handle = 0;
    ASSERT_EQ(DQX_OpenS("K5", "TCP", Address(sim).c_str(), &handle), DQXE_SUCCESS);

    // Each case writes one value to register 1000 and reads it back as the same type, and read is
    // what that conversion yields: -1 as UINT16 comes back as 65535, -2.9 as INT32 comes back as
    // -2 with the fraction dropped toward zero, and -0.15625 survives FLOAT32 exactly because it
    // is a sum of powers of two.
    struct Case {
        int type;
        double written;
        double read;
    };
    const Case cases[] = {
        {DQX_UINT16, 65535, 65535},
        {DQX_UINT16, -1, 65535},
        {DQX_UINT32, 3000000000.0, 3000000000.0},
        {DQX_INT32, -2.9, -2},
        {DQX_FLOAT32, -0.15625, -0.15625},
    };
    for (const Case& c : cases) {
        double value = 0;
        ASSERT_EQ(DQX_eWriteAddress(handle, 1000, c.type, c.written), DQXE_SUCCESS) << c.type;
        ASSERT_EQ(DQX_eReadAddress(handle, 1000, c.type, &value), DQXE_SUCCESS) << c.type;
        EXPECT_EQ(value, c.read) << c.type;
    }

    // 600 values take three requests each way on a 1040-byte link.
    std::vector<double> values(600), back(600, -1);
    // Taking i * 7 modulo 65536 keeps every value a valid UINT16 and makes neighbouring values
    // differ, so a chunk that lands shifted or out of order cannot compare equal.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i * 7 % 65536);
    int errorAddress = -1;
    const uint64_t before = Feedbacks(sim);
    ASSERT_EQ(DQX_eWriteAddressArray(handle, 10000, DQX_UINT16, 600, values.data(), &errorAddress),
              DQXE_SUCCESS);
    ASSERT_EQ(DQX_eReadAddressArray(handle, 10000, DQX_UINT16, 600, back.data(), &errorAddress),
              DQXE_SUCCESS);
    EXPECT_EQ(back, values);
    // Three write requests and three read requests, each one function-76 packet, make 6; splitting
    // the 600 values into more or fewer chunks would show up here.
    EXPECT_EQ(Feedbacks(sim) - before, 6u);

    ASSERT_EQ(DQX_eWriteAddressString(handle, 3000, "simulated"), DQXE_SUCCESS);
    char text[DQX_STRING_ALLOCATION_SIZE];
    ASSERT_EQ(DQX_eReadAddressString(handle, 3000, text), DQXE_SUCCESS);
    EXPECT_STREQ(text, "simulated");
    // Address 60500 reads the simulator's own name string, which this test never writes.
    ASSERT_EQ(DQX_eReadAddressString(handle, 60500, text), DQXE_SUCCESS);
    EXPECT_STREQ(text, "dqx-sim-470012345");

    EXPECT_EQ(DQX_Close(handle), DQXE_SUCCESS);
}

TEST(DevicePath, RawModbusCallsAgainstTheSimulator) {
    test::UseTestRegisterMap();
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    int handle = 0;
    ASSERT_EQ(DQX_OpenS("K5", "TCP", Address(sim).c_str(), &handle), DQXE_SUCCESS);

    // Build once, send twice: a read of 1000 after a write of 4660 to it.
    const int addresses[] = {1000, 1000};
    const int types[] = {DQX_UINT16, DQX_UINT16};
    const int writes[] = {DQX_WRITE, DQX_READ};
    const int counts[] = {1, 1};
    const double values[] = {4660, 0};
    int numFrames = 2;
    unsigned char built[64] = {0};
    ASSERT_EQ(DQX_AddressesToMBFB(0, addresses, types, writes, counts, values, &numFrames, built),
              DQXE_SUCCESS);
    // Each round copies the built bytes afresh into a buffer the size of the link, because the
    // call leaves the response in place of the request; two rounds show the template itself stays
    // usable.
    for (int round = 0; round < 2; ++round) {
        unsigned char packet[1040];
        std::copy(built, built + 64, packet);
        packet[0] = 0xAB;  // the caller's transaction identifier is not used
        packet[1] = 0xCD;
        int errorAddress = -1;
        ASSERT_EQ(DQX_MBFBComm(handle, 1, packet, &errorAddress), DQXE_SUCCESS);
        // After the call the first two bytes are the library's own transaction identifier, not the
        // 0xAB 0xCD the caller put there.
        EXPECT_FALSE(packet[0] == 0xAB && packet[1] == 0xCD);
        EXPECT_EQ(packet[7], 76);
        double out[2] = {-1, -1};
        // The write frame leaves its slot of out untouched at -1, and the read frame fills the
        // second slot with the 4660 written just before it in the same packet.
        ASSERT_EQ(DQX_UpdateValues(packet, types, writes, counts, 2, out), DQXE_SUCCESS);
        EXPECT_EQ(out[0], -1);
        EXPECT_EQ(out[1], 4660);
    }

    // Refused packets reach no device.
    const uint64_t before = Feedbacks(sim);
    unsigned char wrong[64];
    std::copy(built, built + 64, wrong);
    // Function byte 3 in place of 76 makes the call refuse the packet as an unexpected case.
    wrong[7] = 3;
    int errorAddress = -1;
    EXPECT_EQ(DQX_MBFBComm(handle, 1, wrong, &errorAddress), DQXE_UNEXPECTED_CASE);
    // A request longer than the link's 1040 bytes, and a short request whose
    // response would be longer, are refused rather than cut short.
    std::vector<unsigned char> large(2048, 0);
    // With 260 frames of 4 bytes the header's length field is 2 + 1040 = 1042 and the whole
    // request is 8 + 1040 = 1048 bytes, past the link's 1040; each frame is a zero byte, register
    // 1000 as 0x03E8 big-endian, and a count of 1.
    const int frames = 260;
    const int length = 2 + 4 * frames;
    large[4] = static_cast<unsigned char>(length >> 8);
    large[5] = static_cast<unsigned char>(length & 0xFF);
    large[6] = 1;
    large[7] = 76;
    for (int f = 0; f < frames; ++f) {
        large[8 + 4 * f + 1] = 0x03;
        large[8 + 4 * f + 2] = 0xE8;
        large[8 + 4 * f + 3] = 1;
    }
    EXPECT_EQ(DQX_MBFBComm(handle, 1, large.data(), &errorAddress), DQXE_PACKET_SIZE_TOO_LARGE);
    unsigned char manyReads[64] = {0, 0, 0, 0, 0, 0, 1, 76};
    // Thirteen frames give a length of 54 and a request of only 60 bytes, yet each frame reads 40
    // registers, 80 bytes, so the answer's data alone would be 13 x 80 = 1040 bytes before any
    // header.
    manyReads[5] = 2 + 4 * 13;
    for (int f = 0; f < 13; ++f) {
        manyReads[8 + 4 * f + 1] = 0x03;
        manyReads[8 + 4 * f + 2] = 0xE8;
        manyReads[8 + 4 * f + 3] = 40;  // 13 x 80 response bytes exceed the link
    }
    EXPECT_EQ(DQX_MBFBComm(handle, 1, manyReads, &errorAddress), DQXE_PACKET_SIZE_TOO_LARGE);
    // The count of function-76 packets did not move, so both size checks refused their packets
    // before anything was sent.
    EXPECT_EQ(Feedbacks(sim), before);

    // Unframed bytes: a function-3 read of register 1000 and its answer.
    const unsigned char read3[] = {0, 9, 0, 0, 0, 6, 1, 3, 0x03, 0xE8, 0, 1};
    // read3 is a Modbus TCP header (transaction 9, protocol 0, length 6, unit 1), then function 3,
    // register 0x03E8 and a count of 1; the answer echoes transaction 9 and carries byte count 2
    // and 0x1234, the 4660 written by the packet rounds above.
    ASSERT_EQ(DQX_WriteRaw(handle, read3, sizeof read3), DQXE_SUCCESS);
    unsigned char answer[11] = {0};
    ASSERT_EQ(DQX_ReadRaw(handle, answer, sizeof answer), DQXE_SUCCESS);
    const unsigned char expected[] = {0, 9, 0, 0, 0, 5, 1, 3, 2, 0x12, 0x34};
    EXPECT_TRUE(std::equal(answer, answer + 11, expected));
    // A zero length, a null buffer and a handle that was never opened are each refused with their
    // own code.
    EXPECT_EQ(DQX_WriteRaw(handle, read3, 0), DQXE_INVALID_VALUE);
    EXPECT_EQ(DQX_ReadRaw(handle, nullptr, 4), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_WriteRaw(handle + 1000, read3, sizeof read3), DQXE_HANDLE_NOT_OPEN);
    // The library's own requests still work after the raw exchange.
    double value = 0;
    ASSERT_EQ(DQX_eReadAddress(handle, 1000, DQX_UINT16, &value), DQXE_SUCCESS);
    EXPECT_EQ(value, 4660);
    EXPECT_EQ(DQX_Close(handle), DQXE_SUCCESS);
}

TEST(DevicePath, NameCallsAgainstTheSimulator) {
    ASSERT_EQ(DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS), DQXE_SUCCESS);
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    int handle = 0;
    ASSERT_EQ(DQX_OpenS("K5", "TCP", Address(sim).c_str(), &handle), DQXE_SUCCESS);

    // The value written under the padded name USER_SCRATCH0007 is read back through the address
    // that the short name USER_SCRATCH7 resolves to, so both names resolve to one register.
    const char* names[] = {"DAC0", "DAC1", "USER_SCRATCH0007"};
    const double written[] = {1.25, -3.5, 77};
    double read[3] = {0, 0, 0};
    int errorAddress = -1;
    ASSERT_EQ(DQX_eWriteNames(handle, 3, names, written, &errorAddress), DQXE_SUCCESS);
    ASSERT_EQ(DQX_eReadNames(handle, 3, names, read, &errorAddress), DQXE_SUCCESS);
    EXPECT_EQ(std::vector<double>(read, read + 3), std::vector<double>(written, written + 3));
    double direct = 0;
    int address = 0, type = 0;
    ASSERT_EQ(DQX_NameToAddress("USER_SCRATCH7", &address, &type), DQXE_SUCCESS);
    ASSERT_EQ(DQX_eReadAddress(handle, address, type, &direct), DQXE_SUCCESS);
    EXPECT_EQ(direct, 77);

    // The serial from the handle's info must equal the SERIAL_NUMBER register read by name, so
    // both paths reach the same device.
    int deviceType = 0, connection = 0, serial = 0, ip = 0, port = 0, max = 0;
    ASSERT_EQ(DQX_GetHandleInfo(handle, &deviceType, &connection, &serial, &ip, &port, &max),
              DQXE_SUCCESS);
    double serialByName = 0;
    ASSERT_EQ(DQX_eReadName(handle, "SERIAL_NUMBER", &serialByName), DQXE_SUCCESS);
    EXPECT_EQ(serialByName, serial);
    char text[DQX_STRING_ALLOCATION_SIZE];
    ASSERT_EQ(DQX_eReadNameString(handle, "DEVICE_NAME", text), DQXE_SUCCESS);
    EXPECT_STREQ(text, "dqx-sim-470012345");

    double unused = 0;
    // An unknown name fails with DQXE_INVALID_NAME, and the text ErrorToString gives for that code
    // right afterwards contains the name that was asked for.
    const int code = DQX_eReadName(handle, "NO_SUCH_REGISTER", &unused);
    EXPECT_EQ(code, DQXE_INVALID_NAME);
    char why[DQX_MAX_NAME_SIZE];
    DQX_ErrorToString(code, why);
    EXPECT_NE(std::string(why).find("NO_SUCH_REGISTER"), std::string::npos) << why;
    EXPECT_EQ(DQX_Close(handle), DQXE_SUCCESS);
}

TEST(DevicePath, ThreadsOnTwoDevicesGetTheirOwnAnswers) {
    SimHarness sim({SimHarness::LocalDevice(7, 470000001), SimHarness::LocalDevice(7, 470000002)});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    int handles[2] = {0, 0};
    ASSERT_EQ(DQX_OpenS("K5", "TCP", Address(sim, 0).c_str(), &handles[0]), DQXE_SUCCESS);
    ASSERT_EQ(DQX_OpenS("K5", "TCP", Address(sim, 1).c_str(), &handles[1]), DQXE_SUCCESS);
    ASSERT_NE(handles[0], handles[1]);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Threads 0 and 2 share device 0, and threads 1 and 3 share device 1. Thread t writes UINT32
    // values, two registers wide, at 2000 + 10t to 2004 + 10t, so its registers end at 2005 + 10t
    // and never meet another thread's. A read that is not the thread's own t * 100000 + i means an
    // answer went to the wrong request.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const int handle = handles[t % 2];
            for (int i = 0; i < 100; ++i) {
                const int address = 2000 + 10 * t + i % 5;
                const double written = t * 100000 + i;
                double read = -1;
                if (DQX_eWriteAddress(handle, address, DQX_UINT32, written) != DQXE_SUCCESS)
                    ++wrong;
                if (DQX_eReadAddress(handle, address, DQX_UINT32, &read) != DQXE_SUCCESS ||
                    read != written)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(DQX_CloseAll(), DQXE_SUCCESS);
}

// Threads that open, read and close the same device: an open never reports
// the closed-handle error of a device another thread closed under it. (The
// window is narrow; the registry tests hit it on purpose.)
TEST(DevicePath, OpensRacingClosesNeverReportAClosedHandle) {
    SimHarness sim;
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const std::string address = Address(sim);
    std::atomic<int> opens{0}, handleErrors{0}, otherErrors{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Three workers open the same address, read on every fourth pass, and close; the 30-second
    // deadline ends the loop early when opens are slow, before the 400 passes are done.
    auto worker = [&] {
        for (int i = 0; i < 400 && std::chrono::steady_clock::now() < deadline; ++i) {
            int handle = 0;
            const int code = DQX_OpenS("K5", "TCP", address.c_str(), &handle);
            ++opens;
            // Only DQXE_HANDLE_NOT_OPEN is ruled out; any other failing code is counted apart and
            // only has to stay under a tenth of all opens.
            if (code == DQXE_HANDLE_NOT_OPEN) ++handleErrors;
            if (code != DQXE_SUCCESS) {
                if (code != DQXE_HANDLE_NOT_OPEN) ++otherErrors;
                continue;
            }
            if (i % 4 == 0) {
                double value = 0;
                DQX_eReadAddress(handle, 1000, DQX_UINT16, &value);
            }
            DQX_Close(handle);  // may already be closed by another thread
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(opens.load(), 0);
    EXPECT_EQ(handleErrors.load(), 0) << "of " << opens.load() << " opens";
    // Losing every search to a close may end an open with an open error; rare.
    EXPECT_LT(otherErrors.load(), opens.load() / 10) << "of " << opens.load() << " opens";
    DQX_CloseAll();
}

}  // namespace
}  // namespace dqx
