// Another process's question about a USB device, answered by this one: the
// device found by its position and type, described, and let go only when it
// was opened to yield, with no request or stream running on it. The devices
// are simulated behind the libusb stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "UsbFake.h"
#include "api/TevorakM.h"
#include "devices/DeviceFactory.h"
#include "rpc/TVMumbleImpl.h"

namespace dqx {
namespace {

namespace fake = usbfake;
using Clock = TVMumbleImpl::Clock;
using std::chrono::milliseconds;

// Serial number given to the simulated K5. The description must report it back, compared as an
// unsigned 32-bit value.
constexpr uint32_t kSerial = 470000901u;
// Register address that ReadSerial reads as a UINT32. Only the returned code is used, as a probe
// of whether the handle can still reach the device.
constexpr int kSerialRegister = 60028;

// Describes the asking process. A device that is let go reports these same id, name and port back
// as yielded_to.
tevorak::ProcessDescription Process(uint32_t id, const std::string& name, uint32_t port) {
    tevorak::ProcessDescription process;
    process.set_process_id(id);
    process.set_process_name(name);
    process.set_mumble_port(port);
    return process;
}

// The tests put the device position in the low 32 bits of the identifier. Zero is refused as
// unimplemented, and the type must match the opened device's type.
tevorak::DeviceDescriptionRequest Ask(int64_t identifier, int type,
                                      const tevorak::ProcessDescription& from) {
    tevorak::DeviceDescriptionRequest request;
    *request.mutable_requesting_process() = from;
    request.set_native_usb_identifier(identifier);
    request.set_device_type(type);
    return request;
}

// Each test starts with exactly one simulated K5 attached and opened through handle_. TearDown
// then checks that nothing is left open or in flight.
class MumbleAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset runs before attaching so that devices or handles left by an earlier test cannot be
        // found.
        fake::Reset();
        // The answers are asked for directly: no service of this process runs.
        DQX_WriteLibraryConfigS(DQX_RPC_ENABLE, 0);
        DQX_WriteLibraryConfigS(DQX_USB_SEND_RECEIVE_TIMEOUT_MS, 300);
        fake::Attach(fake::UsbProfile(DQX_dtK5, kSerial, "held"));
        // An ASSERT in SetUp ends the test before its body runs, so every test body can rely on a
        // valid handle_.
        ASSERT_EQ(DQX_OpenS("K5", "USB", "ANY", &handle_), DQXE_SUCCESS);
    }
    void TearDown() override {
        // CloseAll runs before the checks, so both kept and yielded devices must end with no fake
        // handle open.
        DQX_CloseAll();
        EXPECT_EQ(fake::OpenHandles(), 0);
        EXPECT_EQ(fake::InFlightTransfers(), 0);
        fake::Reset();
    }

    grpc::Status Answer(const tevorak::DeviceDescriptionRequest& request,
                        tevorak::DeviceResults* reply, milliseconds within = milliseconds(500)) {
        // Answer takes an absolute deadline, now plus within, which defaults to 500 ms.
        return TVMumbleImpl::Answer(request, Clock::now() + within, reply);
    }
    int ReadSerial() {
        double serial = 0;
        // Returns the error code, not the serial. It gives DQXE_SUCCESS while the device is kept
        // and DQXE_DEVICE_RELEASED_TO_OTHER_PROCESS after it has yielded.
        return DQX_eReadAddress(handle_, kSerialRegister, DQX_UINT32, &serial);
    }

    int handle_ = 0;
};

// From the table, a fifth of the time left and another 3 ms are taken off, with a floor of 1 ms.
// For example, 1000 becomes 797. At 4 ms nothing is taken for the fifth, and 60000 is first capped
// to 10000, giving 7997.
TEST(MumbleDeadline, LeavesTimeForTheAnswerToTravel) {
    const Clock::time_point now = Clock::now();
    struct Case {
        int callMs;      // the call's deadline from now
        int internalMs;  // the internal deadline from now
    } cases[] = {
        {1000, 1000 - 3 - 200},
        {50, 50 - 3 - 10},
        {200, 200 - 3 - 40},
        {4, 4 - 3},
        {0, 1},
        {-20, 1},                   // passed: a millisecond from now
        {60000, 10000 - 3 - 2000},  // no caller holds a device that long
    };
    for (const Case& c : cases) {
        // The same now is used for both the call deadline and the measurement, so the difference
        // is exact and the clock cannot drift between them.
        const auto internal = TVMumbleImpl::InternalDeadline(now + milliseconds(c.callMs), now);
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(internal - now).count(), c.internalMs)
            << c.callMs;
    }
}

// Position 2 holds no device, K2 does not match the K5 opened there, and the last case resolves to
// position 3 because its high bits are ignored.
TEST_F(MumbleAnswers, RefusedAndUnknownDevices) {
    struct Case {
        int64_t identifier;
        int type;
        grpc::StatusCode code;
        const char* message;
    } cases[] = {
        {0, DQX_dtK5, grpc::StatusCode::UNIMPLEMENTED,
         "The only supported DeviceDescriptionRequest for this version of DQX is for "
         "native_usb_identifier."},
        {2, DQX_dtK5, grpc::StatusCode::NOT_FOUND,
         "The given device is not currently claimed or initialized by this DQX instance."},
        {1, DQX_dtK2, grpc::StatusCode::NOT_FOUND,
         "The given device is not currently claimed or initialized by this DQX instance."},
        // Only the low 32 bits name the position.
        {(int64_t{7} << 32) | 3, DQX_dtK5, grpc::StatusCode::NOT_FOUND,
         "The given device is not currently claimed or initialized by this DQX instance."},
    };
    for (const Case& c : cases) {
        tevorak::DeviceResults reply;
        const grpc::Status status = Answer(Ask(c.identifier, c.type, Process(2, "b", 1)), &reply);
        EXPECT_EQ(status.error_code(), c.code) << c.identifier;
        EXPECT_EQ(status.error_message(), c.message) << c.identifier;
        // A refused question gets no device result at all.
        EXPECT_EQ(reply.device_results_size(), 0) << c.identifier;
    }
    // None of the refused questions disturbed the held device.
    EXPECT_EQ(ReadSerial(), DQXE_SUCCESS);
}

// The high bits are ignored here too: the low 1 finds the device. Its default open mode, 1, does
// not yield, so the device is only described.
TEST_F(MumbleAnswers, KeptDeviceIsDescribedAndKept) {
    tevorak::DeviceResults reply;
    const grpc::Status status =
        Answer(Ask((int64_t{7} << 32) | 1, DQX_dtK5, Process(2, "b", 1)), &reply);
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_EQ(reply.device_results_size(), 1);
    const tevorak::DeviceResult& result = reply.device_results(0);
    EXPECT_FALSE(result.is_device_released());
    EXPECT_FALSE(result.has_yielded_to());
    const tevorak::DeviceDescription& d = result.device_description();
    EXPECT_EQ(d.user_handle(), handle_);
    EXPECT_EQ(d.device_type(), DQX_dtK5);
    EXPECT_EQ(d.dqx_connection_type(), DQX_ctUSB);
    EXPECT_EQ(static_cast<uint32_t>(d.serial_number()), kSerial);
    EXPECT_EQ(d.name(), "held");
    // A USB connection has no network address, so ip and port are 0.
    EXPECT_EQ(d.ip(), 0);
    EXPECT_EQ(d.port(), 0);
    EXPECT_GT(d.usable_max_packet_bytes(), 0);
    EXPECT_EQ(d.open_mode(), 1);
    EXPECT_EQ(fake::OpenHandles(), 1);
    EXPECT_EQ(ReadSerial(), DQXE_SUCCESS);
}

// Let go to the first asker: the link closes, the handle stays and says why
// it cannot be used; a later asker is told whom it went to.
TEST_F(MumbleAnswers, YieldingDeviceIsLetGoOnce) {
    // Open mode 3 lets the device be given up to an asker.
    ASSERT_EQ(Internal_DQX_SetOpenMode(handle_, 3), DQXE_SUCCESS);
    tevorak::DeviceResults first;
    ASSERT_TRUE(Answer(Ask(1, DQX_dtK5, Process(2, "first", 4000)), &first).ok());
    ASSERT_EQ(first.device_results_size(), 1);
    EXPECT_TRUE(first.device_results(0).is_device_released());
    EXPECT_EQ(first.device_results(0).yielded_to().process_id(), 2u);
    EXPECT_EQ(first.device_results(0).yielded_to().process_name(), "first");
    EXPECT_EQ(first.device_results(0).yielded_to().mumble_port(), 4000u);
    EXPECT_EQ(first.device_results(0).device_description().open_mode(), 3);
    // Letting go closes the simulated USB link right away.
    EXPECT_EQ(fake::OpenHandles(), 0) << "the link is closed";

    EXPECT_EQ(ReadSerial(), DQXE_DEVICE_RELEASED_TO_OTHER_PROCESS);
    EXPECT_EQ(fake::OpenHandles(), 0) << "and not taken back by a request";

    tevorak::DeviceResults second;
    ASSERT_TRUE(Answer(Ask(1, DQX_dtK5, Process(3, "second", 5000)), &second).ok());
    ASSERT_EQ(second.device_results_size(), 1);
    EXPECT_TRUE(second.device_results(0).is_device_released());
    // Only the first asker takes the device. Later askers are told the first asker's process.
    EXPECT_EQ(second.device_results(0).yielded_to().process_id(), 2u) << "the first asker";
    // The handle was not unregistered, so Close still succeeds.
    EXPECT_EQ(DQX_Close(handle_), DQXE_SUCCESS) << "the handle is still registered";
}

// A request running past the answer's deadline keeps the device here.
TEST_F(MumbleAnswers, BusyDeviceIsNotLetGo) {
    ASSERT_EQ(Internal_DQX_SetOpenMode(handle_, 3), DQXE_SUCCESS);
    // Busy is simulated in two ways: by holding the request mutex, or by the busy flag.
    std::shared_ptr<DQXDev> device = DeviceFactory::GetInstance()->GetDevice(handle_);
    for (const bool viaMutex : {true, false}) {
        if (viaMutex)
            device->RequestMutex().lock();
        else
            device->SetBusy();
        tevorak::DeviceResults reply;
        // A 60 ms deadline leaves 60 - 3 - 12 = 45 ms internally. That is too short for the busy
        // state to end, yet the answer is still OK, with the device kept.
        ASSERT_TRUE(Answer(Ask(1, DQX_dtK5, Process(2, "b", 1)), &reply, milliseconds(60)).ok());
        ASSERT_EQ(reply.device_results_size(), 1);
        EXPECT_FALSE(reply.device_results(0).is_device_released()) << viaMutex;
        if (viaMutex)
            device->RequestMutex().unlock();
        else
            device->ClearBusy();
        // After a busy answer, the device still serves requests.
        EXPECT_EQ(ReadSerial(), DQXE_SUCCESS) << viaMutex;
    }
    // Once the request is over, the device goes.
    std::thread request([&] {
        std::lock_guard<std::timed_mutex> lock(device->RequestMutex());
        std::this_thread::sleep_for(milliseconds(30));
    });
    // The 5 ms pause lets the thread take the mutex first. The 2000 ms deadline (1597 ms internal)
    // then outlasts its 30 ms hold, so the device is released.
    std::this_thread::sleep_for(milliseconds(5));
    tevorak::DeviceResults reply;
    ASSERT_TRUE(Answer(Ask(1, DQX_dtK5, Process(2, "b", 1)), &reply, milliseconds(2000)).ok());
    request.join();
    EXPECT_TRUE(reply.device_results(0).is_device_released());
}

// A running stream is stopped before the link closes; the reader learns the
// stream has ended instead of waiting.
TEST_F(MumbleAnswers, StreamingDeviceStopsItsStreamAndGoes) {
    ASSERT_EQ(Internal_DQX_SetOpenMode(handle_, 3), DQXE_SUCCESS);
    const std::vector<int> list = {0};
    double rate = 1000;
    // Starts a stream of one channel at address 0, 50 values per read, asking for 1000 scans per
    // second.
    ASSERT_EQ(DQX_eStreamStart(handle_, 50, 1, list.data(), &rate), DQXE_SUCCESS);
    std::vector<double> data(50);
    int device = 0, library = 0;
    // One successful read proves the stream is running before the question arrives.
    ASSERT_EQ(DQX_eStreamRead(handle_, data.data(), &device, &library), DQXE_SUCCESS);
    tevorak::DeviceResults reply;
    ASSERT_TRUE(Answer(Ask(1, DQX_dtK5, Process(2, "b", 1)), &reply, milliseconds(2000)).ok());
    EXPECT_TRUE(reply.device_results(0).is_device_released());
    // After the release, a read fails instead of waiting for data that will not come.
    EXPECT_NE(DQX_eStreamRead(handle_, data.data(), &device, &library), DQXE_SUCCESS);
    EXPECT_EQ(fake::OpenHandles(), 0);
}

}  // namespace
}  // namespace dqx
