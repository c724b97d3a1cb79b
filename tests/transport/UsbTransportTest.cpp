// The USB layer and the USB link against the libusb stand-in: positions among
// devices of one product, endpoints by type, the codes of short, missing and
// refused transfers, and the libusb context living only while it is needed.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "UsbFake.h"
#include "api/TevorakM.h"
#include "support/Raised.h"
#include "transport/NixUSBConnection.h"
#include "transport/TVUSB.h"

namespace dqx {
namespace {

namespace fake = usbfake;

using test::Raised;

// A read of the serial number (function 3, two registers at 60028).
std::vector<uint8_t> SerialRequest() {
    return {0, 7, 0, 0, 0, 6, 1, 3, 0xEA, 0x7C, 0, 2};
}

// Each test starts from a reset fake, and TearDown requires that no handle or libusb context is
// left, so every test must close what it opens.
class UsbTransport : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override {
        EXPECT_EQ(fake::OpenHandles(), 0);
        EXPECT_EQ(fake::AliveContexts(), 0);
        fake::Reset();
    }

    // Opens the device at a position among devices of type and wraps the handle in a link; a
    // failed open is recorded as a failure and yields null, which callers check with ASSERT_TRUE.
    std::shared_ptr<NixUSBConnection> Open(int position, int type) {
        libusb_device_handle* handle = nullptr;
        EXPECT_EQ(tvusb::OpenDevice(position, type, &handle), LIBUSB_SUCCESS);
        if (handle == nullptr) return nullptr;
        auto connection = std::make_shared<NixUSBConnection>(0, position, handle, 1);
        connection->GetAttributes().SetDeviceType(type);
        return connection;
    }
};

// Plain table lookups, so this test uses no fixture and attaches no fake devices.
TEST(UsbLayer, EndpointsAndResultNamesByTable) {
    struct Endpoints {
        int type;
        int out, in, stream;  // 0: refused with the code below
        int code;
    };
    // GAUGE and PXR have command endpoints but no stream endpoint; the bridge type has no
    // endpoints at all and is refused with DQXE_INVALID_DEVICE_TYPE.
    const Endpoints table[] = {
        {DQX_dtK5, 0x01, 0x82, 0x83, 0},
        {DQX_dtK2, 0x01, 0x82, 0x83, 0},
        {DQX_dtVE5, 0x01, 0x81, 0x82, 0},
        {DQX_dtGAUGE, 0x01, 0x82, 0, DQXE_UNKNOWN_ERROR},
        {DQX_dtPXR, 0x01, 0x82, 0, DQXE_UNKNOWN_ERROR},
        {DQX_dtORBILUX_BRIDGE, 0, 0, 0, DQXE_INVALID_DEVICE_TYPE},
    };
    for (const Endpoints& e : table) {
        if (e.out != 0) {
            EXPECT_EQ(tvusb::CommandOut(e.type), e.out) << e.type;
            EXPECT_EQ(tvusb::CommandIn(e.type), e.in) << e.type;
        } else {
            EXPECT_EQ(Raised([&] { tvusb::CommandOut(e.type); }), e.code) << e.type;
            EXPECT_EQ(Raised([&] { tvusb::CommandIn(e.type); }), e.code) << e.type;
        }
        if (e.stream != 0)
            EXPECT_EQ(tvusb::StreamIn(e.type), e.stream) << e.type;
        else
            EXPECT_EQ(Raised([&] { tvusb::StreamIn(e.type); }), e.code) << e.type;
    }
    struct Result {
        int result;
        const char* name;
        int error;
    };
    // A code outside the known ones, such as -42, is named by its number and maps to ENOSYS, as
    // LIBUSB_ERROR_OTHER does.
    const Result results[] = {
        {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO", EIO},
        {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS", EACCES},
        {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE", ENXIO},
        {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY", EBUSY},
        {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", ETIMEDOUT},
        {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", EPIPE},
        {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER", ENOSYS},
        {-42, "-42", ENOSYS},
    };
    for (const Result& r : results) {
        EXPECT_EQ(tvusb::ResultName(r.result), r.name);
        EXPECT_EQ(tvusb::ErrnoFor(r.result), r.error) << r.name;
    }
}

TEST_F(UsbTransport, PositionsCountPerProductAndCloseUpWhenOneLeaves) {
    // Two K5 devices with a gauge attached between them: counts are per product, so the gauge does
    // not shift the K5 positions.
    const int first = fake::Attach(fake::UsbProfile(DQX_dtK5, 470000501u));
    fake::Attach(fake::UsbProfile(DQX_dtGAUGE, 200000502u));
    fake::Attach(fake::UsbProfile(DQX_dtK5, 470000503u));
    EXPECT_EQ(tvusb::CountDevices(DQX_dtK5), 2);
    EXPECT_EQ(tvusb::CountDevices(DQX_dtGAUGE), 1);
    EXPECT_EQ(tvusb::CountDevices(DQX_dtK2), 0);
    EXPECT_EQ(fake::AliveContexts(), 0) << "a count keeps no context";
    // Detaching the first K5 leaves one, so position 1 now names the device with serial 470000503
    // and position 2 no longer exists.
    fake::Detach(first);
    EXPECT_EQ(tvusb::CountDevices(DQX_dtK5), 1);
    std::shared_ptr<NixUSBConnection> second = Open(1, DQX_dtK5);
    ASSERT_TRUE(second);
    EXPECT_EQ(fake::AliveContexts(), 1) << "an open device keeps the context";
    const std::vector<uint8_t> request = SerialRequest();
    // WriteBytes returns the number of bytes written, here all 12 of the request.
    EXPECT_EQ(second->WriteBytes(request.data(), static_cast<int>(request.size()), 300), 12);
    uint8_t reply[13];
    int received = 0;
    second->ReadBytes(reply, 13, &received, 300);
    // The serial sits in bytes 9 to 12 of the 13-byte reply, most significant byte first.
    EXPECT_EQ((reply[9] << 24) | (reply[10] << 16) | (reply[11] << 8) | reply[12], 470000503)
        << "position 1 is now the second K5";
    libusb_device_handle* none = nullptr;
    EXPECT_EQ(tvusb::OpenDevice(2, DQX_dtK5, &none), LIBUSB_ERROR_NOT_FOUND);
    second->Close();
    EXPECT_EQ(fake::AliveContexts(), 0) << "the last close ends the context";
}

TEST_F(UsbTransport, ShortMissingAndRefusedTransfersGiveTheirCodes) {
    const int id = fake::Attach(fake::UsbProfile(DQX_dtK5, 470000601u));
    std::shared_ptr<NixUSBConnection> link = Open(1, DQX_dtK5);
    ASSERT_TRUE(link);
    const std::vector<uint8_t> request = SerialRequest();
    uint8_t reply[13];
    int received = 0;
    struct Case {
        const char* what;
        std::function<void()> fault;
        int expected;
        int received;
    };
    // The cases share one link and run in order; each fault applies to the next transfer only. Two
    // bytes short of 13 leaves 11 received.
    const Case cases[] = {
        {"no reply: the read times out", [id] { fake::DropNextReplies(id, 1); },
         DQXE_NO_RESPONSE_BYTES, 0},
        {"two bytes short", [id] { fake::ShortNextReply(id, 2); },
         DQXE_INCORRECT_NUM_RESPONSE_BYTES, 11},
        {"a stalled endpoint", [id] { fake::StallNextReads(id, 1); }, DQXE_NO_RESPONSE_BYTES, 0},
    };
    for (const Case& c : cases) {
        c.fault();
        link->WriteBytes(request.data(), static_cast<int>(request.size()), 300);
        // -5 is not among the expected counts, so a count the read left untouched would fail the
        // check.
        received = -5;
        EXPECT_EQ(Raised([&] { link->ReadBytes(reply, 13, &received, 200); }), c.expected)
            << c.what;
        EXPECT_EQ(received, c.received) << c.what;
        // Whatever the stall left queued is read away before the next case.
        if (c.expected == DQXE_NO_RESPONSE_BYTES && c.received == 0) {
            try {
                link->ReadBytes(reply, 13, &received, 50);
            } catch (int) {
            }
        }
    }
    link->Close();
    // Once closed, writes raise DQXE_PACKET_SEND_FAILED and reads raise DQXE_NO_RESPONSE_BYTES
    // with the count set to -1.
    EXPECT_EQ(Raised([&] { link->WriteBytes(request.data(), 12, 300); }), DQXE_PACKET_SEND_FAILED);
    EXPECT_EQ(Raised([&] { link->ReadBytes(reply, 13, &received, 300); }), DQXE_NO_RESPONSE_BYTES);
    EXPECT_EQ(received, -1);
}

TEST_F(UsbTransport, UnplugDuringAReadEndsItAndLaterTransfersFail) {
    const int id = fake::Attach(fake::UsbProfile(DQX_dtK5, 470000701u));
    std::shared_ptr<NixUSBConnection> link = Open(1, DQX_dtK5);
    ASSERT_TRUE(link);
    int code = 0;
    // The read blocks with a timeout of 10000; the detach 50 ms later must end it with
    // DQXE_NO_RESPONSE_BYTES well before that.
    std::thread reader([&] {
        uint8_t reply[13];
        int received = 0;
        code = Raised([&] { link->ReadBytes(reply, 13, &received, 10000); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake::Detach(id);
    // join makes the thread's write of code visible before it is checked.
    reader.join();
    EXPECT_EQ(code, DQXE_NO_RESPONSE_BYTES);
    const std::vector<uint8_t> request = SerialRequest();
    EXPECT_EQ(Raised([&] { link->WriteBytes(request.data(), 12, 300); }), DQXE_PACKET_SEND_FAILED);
    link->Close();
}

TEST_F(UsbTransport, ContextThatCannotStartIsReported) {
    fake::Attach(fake::UsbProfile(DQX_dtK5, 470000801u));
    // With libusb initialisation made to fail, both an open and a count raise
    // DQXE_USB_LIBRARY_INIT_FAILED instead of returning a libusb code.
    fake::SetInitResult(LIBUSB_ERROR_OTHER);
    libusb_device_handle* handle = nullptr;
    EXPECT_EQ(Raised([&] { tvusb::OpenDevice(1, DQX_dtK5, &handle); }),
              DQXE_USB_LIBRARY_INIT_FAILED);
    EXPECT_EQ(Raised([] { tvusb::CountDevices(DQX_dtK5); }), DQXE_USB_LIBRARY_INIT_FAILED);
    fake::SetInitResult(0);
}

}  // namespace
}  // namespace dqx
