// The registry, the demo device and the register calls by address, through
// the exported functions, with scripted connections behind registered devices.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "devices/DeviceFactory.h"
#include "devices/NixDeviceFactory.h"
#include "support/FakeDevice.h"
#include "support/ScriptedConnection.h"
#include "support/TestRegisterMap.h"

namespace dqx {
namespace {

using test::FakeDevice;
using test::ScriptedConnection;

// Registers a scripted K5 (or other type) answered by a fake device; returns its handle.
struct Registered {
    // Each instance takes a fresh handle from the shared factory and registers its scripted
    // connection under that handle, so several instances can coexist. The serial number is
    // 470000000 plus the handle (handle 12 gives 470000012), so every instance has a different
    // serial. By default the instance is a K5 with a usableMax of 1040.
    explicit Registered(int usableMax = 1040, int deviceType = DQX_dtK5) {
        std::shared_ptr<DeviceFactory> factory = DeviceFactory::GetInstance();
        connection = std::make_shared<ScriptedConnection>(deviceType, kMediumEthernet, usableMax);
        connection->SetUserHandle(factory->NextHandle());
        connection->GetAttributes().SetSerialNumber(
            470000000u + static_cast<uint32_t>(connection->GetUserHandle()));
        // Every request sent on this connection is answered by this instance's fake device. The
        // lambda captures this, so the instance must stay alive while its handle is in use.
        connection->AnswerWith(
            [this](const std::vector<uint8_t>& request) { return device.Respond(request); });
        SearchSpec spec =
            SearchSpec::ForOpen(OpenRequest::FromParts(deviceType, kMediumEthernet, 2));
        factory->Register(spec, connection);
        // The exported calls take this handle, read back from the connection after Register.
        handle = connection->GetUserHandle();
    }
    FakeDevice device;
    std::shared_ptr<ScriptedConnection> connection;
    int handle = 0;
};

// A registry in which another thread closes the device a search found, just
// before the open takes it.
class RacingFactory : public NixDeviceFactory {
public:
    // How many more times TakeFoundDevice closes the handle first. Because of the post-decrement,
    // a value of 1 closes only on the first call, and a value larger than the number of attempts
    // closes on every call.
    int closesLeft = 1;

protected:
    // Closes the found device's handle just before the base class takes it, as another thread
    // would do between the search and the open.
    std::shared_ptr<DQXDev> TakeFoundDevice(int handle) override {
        if (closesLeft-- > 0) Close(handle);
        return NixDeviceFactory::TakeFoundDevice(handle);
    }
};

TEST(DeviceRegistry, AnOpenWhoseFoundDeviceIsClosedMeanwhileSearchesAgain) {
    struct Case {
        int closes;
        int code;  // what the open gives
    };
    // Once: the second search finds the device again. Every time: an open error.
    const Case cases[] = {{1, DQXE_SUCCESS}, {100, DQXE_DEVICE_NOT_FOUND}};
    for (const Case& c : cases) {
        // A new factory per case, so closesLeft starts from that case's count.
        auto factory = std::make_shared<RacingFactory>();
        factory->closesLeft = c.closes;
        const OpenRequest request = OpenRequest::FromParts(DQX_dtK5, kMediumEthernet, 2);
        // The discovery lambda captures nothing, so it reaches this case's factory through this
        // static. It is reset at the end of each case so that no later run sees an old factory.
        static std::shared_ptr<RacingFactory> current;
        current = factory;
        // Each search finds (and so registers) the device anew.
        DeviceFactory::SetDiscoveryRun(
            [](DeviceFactory&, const SearchSpec&, DiscoveryResults& results) {
                // Every discovery builds a new connection with a new handle from the racing
                // factory and marks it loaded. A repeated search after the close therefore offers
                // a handle the open can still take.
                auto connection = std::make_shared<ScriptedConnection>(DQX_dtK5, kMediumEthernet);
                connection->SetUserHandle(current->NextHandle());
                connection->GetAttributes().SetLoaded(true);
                results.Add(connection);
            });
        int code = 0;
        std::shared_ptr<DQXDev> device;
        // Open reports a failure by throwing the error code as an int. When nothing is thrown,
        // code keeps its starting value.
        try {
            device = factory->Open(request);
        } catch (int raised) {
            code = raised;
        }
        EXPECT_EQ(code, c.code) << c.closes;
        if (c.code == DQXE_SUCCESS) {
            ASSERT_TRUE(device);
            // The device returned is the one the factory now holds under its handle, which is the
            // one from the repeated search.
            EXPECT_EQ(factory->GetDevice(device->GetUserHandle()), device);
        }
        DeviceFactory::SetDiscoveryRun(nullptr);
        current.reset();
    }
}

// What an open that found nothing returns: the failure that tells the user
// what to do wins over "not found".
TEST(DeviceRegistry, AFailedOpenReportsItsMostTellingFailure) {
    struct Case {
        std::vector<int> recorded;
        int expected;
    };
    const Case cases[] = {
        {{}, DQXE_DEVICE_NOT_FOUND},
        {{DQXE_DEVICE_NOT_FOUND}, DQXE_DEVICE_NOT_FOUND},
        // A lock file another user made unreadable is named as such.
        {{DQXE_DEVICE_NOT_FOUND, DQXE_NAMED_MUTEX_PERMISSION_DENIED},
         DQXE_NAMED_MUTEX_PERMISSION_DENIED},
        {{DQXE_NAMED_MUTEX_PERMISSION_DENIED, DQXE_DEVICE_CLAIMED_ELSEWHERE},
         DQXE_DEVICE_CLAIMED_ELSEWHERE},
        {{DQXE_ATTRIBUTE_LOAD_FAILED, DQXE_NAMED_MUTEX_PERMISSION_DENIED},
         DQXE_ATTRIBUTE_LOAD_FAILED},
        // A device of another type than the one asked for says so.
        {{DQXE_DEVICE_NOT_FOUND, DQXE_INVALID_DEVICE_TYPE}, DQXE_INVALID_DEVICE_TYPE},
    };
    OpenRequest request = OpenRequest::FromNumbers(DQX_dtK5, DQX_ctUSB, "ANY");
    for (const Case& c : cases) {
        DiscoveryResults results;
        // Each code is recorded with no device to key on, so all records stay (as the
        // DiscoveryResults tests show) and only their ranking decides the result.
        for (int code : c.recorded) results.Record(code, "test");
        // From the table: permission denied outranks not found; claimed elsewhere and attribute
        // load failure each outrank permission denied; invalid device type outranks not found; an
        // empty report gives not found.
        EXPECT_EQ(DeviceFactory::MostTellingError(results, request), c.expected);
    }
}

TEST(DemoDevice, AnswersEveryRequestWithoutHardware) {
    test::UseTestRegisterMap();
    int first = 0, second = 0;
    // Demo mode is asked for both by name and by the identifier "-2", and each open gets its own
    // handle.
    ASSERT_EQ(DQX_OpenS("ANY", "ANY", "DQX_DEMO_MODE", &first), DQXE_SUCCESS);
    ASSERT_EQ(DQX_Open(DQX_dtANY, DQX_ctANY, "-2", &second), DQXE_SUCCESS);
    EXPECT_NE(first, second);

    double value = 5;
    // The demo device accepts writes of every numeric type but keeps nothing, so each read
    // afterwards gives 0.
    for (int type : {DQX_UINT16, DQX_UINT32, DQX_INT32, DQX_FLOAT32}) {
        EXPECT_EQ(DQX_eWriteAddress(first, 1000, type, 42.0), DQXE_SUCCESS);
        EXPECT_EQ(DQX_eReadAddress(first, 1000, type, &value), DQXE_SUCCESS);
        EXPECT_EQ(value, 0.0);
    }
    char text[DQX_STRING_ALLOCATION_SIZE];
    // Filled with 'x' so the check below shows that the string read clears all
    // DQX_STRING_ALLOCATION_SIZE bytes, not just the first one.
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(DQX_eReadAddressString(first, 60500, text), DQXE_SUCCESS);
    for (char c : text) EXPECT_EQ(c, 0);
    // Seeded with 7.0, so a 0 afterwards shows each of the 100 entries was written.
    std::vector<double> values(100, 7.0);
    int errorAddress = -1;
    EXPECT_EQ(DQX_eReadAddressArray(first, 0, DQX_FLOAT32, 100, values.data(), &errorAddress),
              DQXE_SUCCESS);
    for (double v : values) EXPECT_EQ(v, 0.0);

    // ip and port start at 9, so reading 0 shows they were written.
    int type = 0, connectionType = 0, serial = 0, ip = 9, port = 9, max = 0;
    EXPECT_EQ(DQX_GetHandleInfo(first, &type, &connectionType, &serial, &ip, &port, &max),
              DQXE_SUCCESS);
    // These are the values the demo device reports: type -4, USB, serial -2, no address or port,
    // and a usable max of 56.
    EXPECT_EQ(type, -4);
    EXPECT_EQ(connectionType, DQX_ctUSB);
    EXPECT_EQ(serial, -2);
    EXPECT_EQ(ip, 0);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(max, 56);
    // Every output pointer may be null and the call still succeeds.
    EXPECT_EQ(DQX_GetHandleInfo(first, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              DQXE_SUCCESS);

    EXPECT_EQ(DQX_Close(first), DQXE_SUCCESS);
    // Once a handle is closed, closing it again or calling through it reports it as not open.
    EXPECT_EQ(DQX_Close(first), DQXE_HANDLE_NOT_OPEN);
    EXPECT_EQ(DQX_eReadAddress(first, 0, DQX_UINT16, &value), DQXE_HANDLE_NOT_OPEN);
    // CloseAll also closes the second demo handle.
    EXPECT_EQ(DQX_CloseAll(), DQXE_SUCCESS);
    EXPECT_EQ(DQX_Close(second), DQXE_HANDLE_NOT_OPEN);
}

TEST(DeviceRegistry, HandlesInfoTextsAndOpenModes) {
    int a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(DQX_OpenS("ANY", "ANY", "DQX_DEMO_MODE", &a), DQXE_SUCCESS);
    ASSERT_EQ(DQX_OpenS("ANY", "ANY", "DQX_DEMO_MODE", &b), DQXE_SUCCESS);
    ASSERT_EQ(DQX_OpenS("ANY", "ANY", "DQX_DEMO_MODE", &c), DQXE_SUCCESS);
    // b is closed before d is opened, so that the next line can check whether b's number comes
    // back.
    ASSERT_EQ(DQX_Close(b), DQXE_SUCCESS);
    ASSERT_EQ(DQX_OpenS("ANY", "ANY", "DQX_DEMO_MODE", &d), DQXE_SUCCESS);
    EXPECT_EQ(d, c + 1);  // handles are not reused

    int info = 0;
    const char* text = nullptr;
    // Returns an info id and a JSON text listing the open handles in the order they were opened;
    // the closed b is missing.
    ASSERT_EQ(Internal_DQX_GetHandles(&info, &text), DQXE_SUCCESS);
    EXPECT_EQ(std::string(text), "{\"handles\":[" + std::to_string(a) + "," + std::to_string(c) +
                                     "," + std::to_string(d) + "]}");
    // Info id 0 is accepted. A real id can be freed once; freeing it a second time reports it as
    // not found.
    EXPECT_EQ(DQX_CleanInfo(0), DQXE_SUCCESS);
    EXPECT_EQ(DQX_CleanInfo(info), DQXE_SUCCESS);
    EXPECT_EQ(DQX_CleanInfo(info), DQXE_INFO_HANDLE_NOT_FOUND);

    // Mode 3 is accepted and mode 2 is refused as an invalid value. A handle that was never opened
    // reports not open.
    EXPECT_EQ(Internal_DQX_SetOpenMode(a, 3), DQXE_SUCCESS);
    EXPECT_EQ(Internal_DQX_SetOpenMode(a, 2), DQXE_INVALID_VALUE);
    EXPECT_EQ(Internal_DQX_SetOpenMode(99999, 1), DQXE_HANDLE_NOT_OPEN);
    // Device type 5 and connection type 12 are not valid numbers, a null handle pointer is
    // refused, and "localhost" over TCP is rejected by that name.
    EXPECT_EQ(DQX_Open(5, DQX_ctANY, "DQX_DEMO_MODE", &a), DQXE_INVALID_DEVICE_TYPE);
    EXPECT_EQ(DQX_Open(DQX_dtANY, 12, "DQX_DEMO_MODE", &a), DQXE_INVALID_CONNECTION_TYPE);
    EXPECT_EQ(DQX_OpenS("ANY", "ANY", "DQX_DEMO_MODE", nullptr), DQXE_NULL_POINTER);
    EXPECT_EQ(DQX_Open(DQX_dtANY, DQX_ctTCP, "localhost", &a), DQXE_LOCALHOST_NOT_ALLOWED);
    EXPECT_EQ(DQX_CloseAll(), DQXE_SUCCESS);
}

TEST(RegisterCalls, NumericValuesStringsAndBytesReachTheDevice) {
    test::UseTestRegisterMap();
    Registered r;
    // -1.0 written as UINT16 is stored as 0xFFFF. -2.9 written as INT32 is cut toward zero to -2
    // and stored high word first, giving 0xFFFF at 1002 and 0xFFFE at 1003; rounding would have
    // given 0xFFFD.
    EXPECT_EQ(DQX_eWriteAddress(r.handle, 1000, DQX_UINT16, -1.0), DQXE_SUCCESS);
    EXPECT_EQ(r.device.Get16(1000), 0xFFFF);
    EXPECT_EQ(DQX_eWriteAddress(r.handle, 1002, DQX_INT32, -2.9), DQXE_SUCCESS);
    EXPECT_EQ(r.device.Get16(1002), 0xFFFF);
    EXPECT_EQ(r.device.Get16(1003), 0xFFFE);
    // The FLOAT32 at 1004 takes registers 1004 and 1005, and the reads below return it as 1.5.
    EXPECT_EQ(DQX_eWriteAddress(r.handle, 1004, DQX_FLOAT32, 1.5), DQXE_SUCCESS);

    double value = 0;
    const std::pair<int, double> reads[] = {
        {DQX_UINT16, 65535}, {DQX_INT32, -2}, {DQX_FLOAT32, 1.5}};
    const int addresses[] = {1000, 1002, 1004};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(DQX_eReadAddress(r.handle, addresses[i], reads[i].first, &value), DQXE_SUCCESS);
        EXPECT_EQ(value, reads[i].second);
    }
    // A numeric read refuses the string type, 7 is not a data type, and 1e30 does not fit a
    // UINT32.
    EXPECT_EQ(DQX_eReadAddress(r.handle, 1000, DQX_STRING, &value), DQXE_STRING_TYPE_NOT_ALLOWED);
    EXPECT_EQ(DQX_eWriteAddress(r.handle, 1000, 7, 1.0), DQXE_INVALID_DATA_TYPE);
    EXPECT_EQ(DQX_eWriteAddress(r.handle, 1000, DQX_UINT32, 1e30), DQXE_INVALID_VALUE);

    // Two characters go in each register, the first in the high byte, so "abc" plus its terminator
    // gives 0x6162 and 0x6300. The bytes after that read 0xFF up to register 2024, the 25th
    // register, whose low byte is 0. A string area is therefore 50 bytes.
    EXPECT_EQ(DQX_eWriteAddressString(r.handle, 2000, "abc"), DQXE_SUCCESS);
    EXPECT_EQ(r.device.Get16(2000), 0x6162);
    EXPECT_EQ(r.device.Get16(2001), 0x6300);
    EXPECT_EQ(r.device.Get16(2002), 0xFFFF);
    EXPECT_EQ(r.device.Get16(2024), 0xFF00);  // last value byte and the pad
    char text[DQX_STRING_ALLOCATION_SIZE];
    EXPECT_EQ(DQX_eReadAddressString(r.handle, 2000, text), DQXE_SUCCESS);
    EXPECT_STREQ(text, "abc");
    // 49 characters plus the terminator fill all 50 bytes, leaving 'q' then 0 at 3024. 50
    // characters leave no room and are refused as an invalid length.
    const std::string fortyNine(49, 'q'), fifty(50, 'q');
    EXPECT_EQ(DQX_eWriteAddressString(r.handle, 3000, fortyNine.c_str()), DQXE_SUCCESS);
    EXPECT_EQ(r.device.Get16(3024), 0x7100);
    EXPECT_EQ(DQX_eWriteAddressString(r.handle, 3000, fifty.c_str()), DQXE_INVALID_LENGTH);

    // 0xFE checks that a byte with its top bit set survives the round trip.
    const char bytes[5] = {1, 2, 3, static_cast<char>(0xFE), 5};
    int errorAddress = -7;
    EXPECT_EQ(DQX_eWriteAddressByteArray(r.handle, 4000, 5, bytes, &errorAddress), DQXE_SUCCESS);
    char back[5] = {0};
    EXPECT_EQ(DQX_eReadAddressByteArray(r.handle, 4000, 5, back, &errorAddress), DQXE_SUCCESS);
    EXPECT_EQ(0, std::memcmp(bytes, back, 5));
    // Calls that succeed leave the error address untouched.
    EXPECT_EQ(errorAddress, -7);
}

TEST(RegisterCalls, ArraysAreSplitIntoRequestsThatFit) {
    test::UseTestRegisterMap();
    // A usableMax of 56 limits the size of each request.
    Registered r(56);
    std::vector<double> values(100);
    for (int i = 0; i < 100; ++i) values[static_cast<size_t>(i)] = i;
    int errorAddress = -1;
    ASSERT_EQ(
        DQX_eWriteAddressArray(r.handle, 1000, DQX_FLOAT32, 100, values.data(), &errorAddress),
        DQXE_SUCCESS);
    // The write's packets are cleared so that only the read's requests are counted.
    r.connection->sent.clear();
    std::vector<double> back(100, -1);
    ASSERT_EQ(DQX_eReadAddressArray(r.handle, 1000, DQX_FLOAT32, 100, back.data(), &errorAddress),
              DQXE_SUCCESS);
    EXPECT_EQ(back, values);
    // 100 FLOAT32 values take 200 registers. At 24 registers per request, that is 8 full requests
    // (192 registers) and a ninth of 8 registers.
    ASSERT_EQ(r.connection->sent.size(), 9u);  // 12 values per request over a 56-byte link
    for (size_t k = 0; k < 9; ++k) {
        const std::vector<uint8_t>& packet = r.connection->sent[k];
        // Bytes 9–10 of each request hold its start address (1000, 1024, … 1168) and byte 11 holds
        // its register count: 24, or 8 for the last request.
        EXPECT_EQ((packet[9] << 8) | packet[10], 1000 + 24 * static_cast<int>(k));
        EXPECT_EQ(packet[11], k < 8 ? 24 : 8);
    }
    r.connection->sent.clear();
    // A count of zero succeeds and sends nothing.
    EXPECT_EQ(DQX_eReadAddressArray(r.handle, 1000, DQX_FLOAT32, 0, back.data(), &errorAddress),
              DQXE_SUCCESS);
    EXPECT_TRUE(r.connection->sent.empty());
}

TEST(RegisterCalls, MultiFrameCallsAndTheErrorAddress) {
    Registered r;
    const int addresses[] = {10, 20, 30};
    const int types[] = {DQX_UINT16, DQX_FLOAT32, DQX_UINT32};
    double values[] = {5, 2.5, 70000};
    int errorAddress = -5;
    // 70000 needs more than 16 bits, so it only reads back whole if both UINT32 registers are
    // written.
    ASSERT_EQ(DQX_eWriteAddresses(r.handle, 3, addresses, types, values, &errorAddress),
              DQXE_SUCCESS);
    double back[3] = {0, 0, 0};
    ASSERT_EQ(DQX_eReadAddresses(r.handle, 3, addresses, types, back, &errorAddress), DQXE_SUCCESS);
    EXPECT_EQ(back[0], 5);
    EXPECT_EQ(back[1], 2.5);
    EXPECT_EQ(back[2], 70000);
    // Here a count of zero is an invalid value, unlike the array read, where it succeeds and sends
    // nothing.
    EXPECT_EQ(DQX_eReadAddresses(r.handle, 0, addresses, types, back, &errorAddress),
              DQXE_INVALID_VALUE);
    EXPECT_EQ(DQX_eReadAddresses(r.handle, 3, nullptr, types, back, &errorAddress),
              DQXE_NULL_POINTER);

    // An exception whose error record matches writes the error address.
    r.device.FailReadsOf(40);
    // The fake device fails reads of register 40, and registers 55000–55002 are filled with an
    // error record whose third register holds that address.
    r.device.Set16(55000, 2620);
    r.device.Set16(55001, 2);
    r.device.Set16(55002, 40);
    // The replacement answerer lets the device reply first. Then, if the request starts at address
    // 40 (bytes 9–10), it writes that request's transaction id (bytes 0–1) into register 55003, so
    // the record matches the request that failed.
    r.connection->AnswerWith([&r](const std::vector<uint8_t>& request) {
        std::vector<uint8_t> reply = r.device.Respond(request);
        // The record names the transaction of the failed request.
        if ((request[9] << 8 | request[10]) == 40)
            r.device.Set16(55003, (request[0] << 8) | request[1]);
        return reply;
    });
    const int failing[] = {40};
    const int uint16Type[] = {DQX_UINT16};
    EXPECT_EQ(DQX_eReadAddresses(r.handle, 1, failing, uint16Type, back, &errorAddress),
              DQXE_MB_ILLEGAL_DATA_ADDRESS);
    // The error address is set to 40 only because the record matches.
    EXPECT_EQ(errorAddress, 40);
}

TEST(Pipeline, LostLinkIsRecoveredOnceAndTheCallerSeesSuccess) {
    Registered r;
    r.device.Set16(100, 77);
    // The connection is told that a reconnect will work, and the one queued failure affects only
    // the first attempt.
    r.connection->reconnectSucceeds = true;
    // The link drops before the first reply; the device answers every request.
    r.connection->Fail(DQXE_NO_RESPONSE_BYTES);
    double value = 0;
    EXPECT_EQ(DQX_eReadAddress(r.handle, 100, DQX_UINT16, &value), DQXE_SUCCESS);
    EXPECT_EQ(value, 77);
    // One reconnect and one resend make two requests in all, and the link ends up connected.
    EXPECT_EQ(r.connection->reconnects, 1);
    EXPECT_EQ(r.connection->GetState(), kConnected);
    EXPECT_EQ(r.connection->sent.size(), 2u);
}

TEST(Pipeline, SecondFailureIsReturnedAndRecoveryIsNotEndless) {
    Registered r;
    r.connection->reconnectSucceeds = true;
    // There is no answerer, so replies come only from the queued failures.
    r.connection->AnswerWith(nullptr);
    r.connection->Fail(DQXE_NO_RESPONSE_BYTES);
    r.connection->Fail(DQXE_INCORRECT_NUM_RESPONSE_BYTES);
    double value = 0;
    // The first failure starts a recovery, and the resent request meets the second failure. That
    // second code reaches the caller; no third request is sent, and the recovery is left pending.
    EXPECT_EQ(DQX_eReadAddress(r.handle, 100, DQX_UINT16, &value),
              DQXE_INCORRECT_NUM_RESPONSE_BYTES);
    EXPECT_EQ(r.connection->sent.size(), 2u);
    EXPECT_TRUE(r.connection->IsRecoveryPending());

    // A link that cannot be repaired: the device waits for the reconnect thread.
    Registered broken;
    // reconnectSucceeds is not set here, so the recovery fails and the device goes onto the
    // reconnect list. Closing its handle takes it off again.
    broken.connection->AnswerWith(nullptr);
    broken.connection->Fail(DQXE_NO_RESPONSE_BYTES);
    EXPECT_EQ(DQX_eReadAddress(broken.handle, 100, DQX_UINT16, &value), DQXE_RECONNECT_FAILED);
    EXPECT_EQ(DeviceFactory::GetInstance()->ReconnectListSize(), 1u);
    EXPECT_EQ(DQX_Close(broken.handle), DQXE_SUCCESS);
    EXPECT_EQ(DeviceFactory::GetInstance()->ReconnectListSize(), 0u);
}

TEST(Pipeline, StaleResponseWithoutRetryIsReturnedAtOnce) {
    ASSERT_EQ(DQX_WriteLibraryConfigS(DQX_RETRY_ON_TRANSACTION_ID_MISMATCH, 0), DQXE_SUCCESS);
    Registered r;
    // The reply copies the request's first 8 bytes and flips the low bit of byte 1 so the
    // transaction id no longer matches. It then sets byte 5 to 4 and appends two zero bytes.
    r.connection->AnswerWith([](const std::vector<uint8_t>& request) {
        std::vector<uint8_t> reply(request.begin(), request.begin() + 8);
        reply[1] ^= 0x01;  // another transaction
        reply[5] = 4;
        reply.push_back(0);
        reply.push_back(0);
        return reply;
    });
    double value = 0;
    EXPECT_EQ(DQX_eReadAddress(r.handle, 100, DQX_UINT16, &value), DQXE_TRANSACTION_ID_ERR);
    // With retries off, only one request is sent and the mismatch is returned.
    EXPECT_EQ(r.connection->sent.size(), 1u);
}

TEST(Pipeline, ThreadsSharingDevicesGetTheirOwnAnswers) {
    // Two devices, each shared by two threads: threads with an even t use one, and threads with an
    // odd t use two.
    Registered one, two;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Registered& r = t % 2 ? two : one;
            for (int i = 0; i < 100; ++i) {
                // Thread t uses addresses 100t to 100t+9, and the UINT32 values reach 100t+10, so
                // no two threads touch the same registers. Every value t*1000+i is distinct, so
                // reading another thread's value counts as wrong.
                const int address = 100 * t + i % 10;
                const double written = t * 1000 + i;
                double read = -1;
                if (DQX_eWriteAddress(r.handle, address, DQX_UINT32, written) != DQXE_SUCCESS)
                    ++wrong;
                if (DQX_eReadAddress(r.handle, address, DQX_UINT32, &read) != DQXE_SUCCESS ||
                    read != written)
                    ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    // All 800 calls (4 threads × 100 × write and read) must succeed and get their own values.
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace dqx
