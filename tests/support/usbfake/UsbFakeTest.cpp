// The libusb stand-in driven only through libusb's API, the way the USB
// layer drives it: listing, opening, asynchronous bulk transfers completed
// by event handling, and the faults the control functions inject.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UsbFake.h"

namespace usbfake = dqx::usbfake;
using Bytes = std::vector<uint8_t>;

namespace {

// Bulk OUT endpoint of the USB link: each transfer to it carries one whole Modbus TCP packet, and
// the reply is read from the type's command-reply endpoint.
constexpr unsigned char kCommandOut = 0x01;
// Read as two registers, this address yields a 32-bit value at reply bytes 9 to 12, which the
// tests compare with the profile's serial.
constexpr uint16_t kSerialRegister = 60028;
// Long enough never to end a wait that should succeed.
constexpr auto kPatience = std::chrono::seconds(10);

// Builds a USB-only profile whose name comes from the serial: serial 470010001 gives the name
// "usb-470010001".
dqxsim::DeviceProfile Profile(int type, uint32_t serial) {
    dqxsim::DeviceProfile profile;
    profile.type = type;
    profile.serial = serial;
    profile.name = "usb-" + std::to_string(serial);
    profile.interface = dqxsim::Medium::Usb;
    return profile;
}

// Big-endian, as Modbus sends it: 0x1234 appends 0x12, then 0x34.
void Append16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Reads a big-endian word at offset at. The caller keeps at + 1 within bytes, since nothing here
// checks the bounds.
uint16_t U16(const Bytes& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// High word first: bytes 01 02 03 04 at offset at give 0x01020304.
uint32_t U32(const Bytes& bytes, size_t at) {
    return static_cast<uint32_t>(U16(bytes, at)) << 16 | U16(bytes, at + 2);
}

// Modbus TCP function 3.
Bytes ReadHolding(uint16_t tid, uint16_t address, uint16_t count) {
    // The packet is 12 bytes. The MBAP length 6 counts unit id, function, address and count
    // (1+1+2+2); unit id 1 and function 3 follow the transaction id and protocol 0.
    Bytes out;
    Append16(out, tid);
    Append16(out, 0);
    Append16(out, 6);
    out.push_back(1);
    out.push_back(3);
    Append16(out, address);
    Append16(out, count);
    return out;
}

// Modbus TCP function 16 of one 32-bit value, most significant word first.
Bytes Write32(uint16_t tid, uint16_t address, uint32_t value) {
    // The packet is 17 bytes. Length 11 counts unit id 1, function 1, address 2, register count 2,
    // byte count 1 and the 4 data bytes. The register count is 2 and the byte count is 4.
    Bytes out;
    Append16(out, tid);
    Append16(out, 0);
    Append16(out, 11);
    out.push_back(1);
    out.push_back(16);
    Append16(out, address);
    Append16(out, 2);
    out.push_back(4);
    Append16(out, static_cast<uint16_t>(value >> 16));
    Append16(out, static_cast<uint16_t>(value & 0xFFFF));
    return out;
}

// Copies the float's bytes to get its bit pattern, so a float register value can be sent through
// Write32; 1000.0f is sent this way for register 4002.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One asynchronous bulk transfer and what its callback saw.
class Transfer {
public:
    // buffer_ is declared before transfer_, so it already holds the moved data when the transfer
    // is filled with buffer_.data(). The callback finds this object through user_data, which is
    // why copying is deleted. A timeout of 0 means no timeout in libusb.
    Transfer(libusb_device_handle* handle, unsigned char endpoint, Bytes data, unsigned timeoutMs)
        : buffer_(std::move(data)), transfer_(libusb_alloc_transfer(0)) {
        libusb_fill_bulk_transfer(transfer_, handle, endpoint, buffer_.data(),
                                  static_cast<int>(buffer_.size()), &Transfer::OnDone, this,
                                  timeoutMs);
    }
    ~Transfer() { libusb_free_transfer(transfer_); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Clears completed_ and finished_ before each submission, so a resubmitted Transfer never
    // returns from Wait on an earlier completion. ReadOutcomes resubmits after an unplug.
    int Submit() {
        completed_ = 0;
        finished_ = false;
        return libusb_submit_transfer(transfer_);
    }
    // Returns libusb's result unchanged. The tests expect LIBUSB_ERROR_NOT_FOUND once the transfer
    // is no longer in flight.
    int Cancel() { return libusb_cancel_transfer(transfer_); }

    // Handles events until the callback ran; false when it did not within
    // kPatience. blocking: with libusb_handle_events_completed, which only
    // returns early for a completion.
    bool Wait(libusb_context* context, bool blocking = false) {
        // The deadline is checked on each pass. In the timed branch, each pass handles events for
        // at most 100 ms, so an overdue wait ends about 100 ms after kPatience.
        auto limit = std::chrono::steady_clock::now() + kPatience;
        while (!finished_.load() && std::chrono::steady_clock::now() < limit) {
            if (blocking) {
                libusb_handle_events_completed(context, &completed_);
            } else {
                timeval tv{0, 100000};
                libusb_handle_events_timeout_completed(context, &tv, &completed_);
            }
        }
        // Reads finished_ again, not the loop's last test, because the callback can run on another
        // thread, such as the bystander in the concurrency test, after the loop's check.
        return finished_.load();
    }

    // Counts callback runs; the tests require exactly 1 to prove that a transfer completes once.
    int Calls() const { return calls_.load(); }
    libusb_transfer_status Status() const { return status_; }
    // Copies only actual_length bytes: a short reply missing 3 of 13 bytes yields 10.
    Bytes Received() const { return Bytes(buffer_.begin(), buffer_.begin() + actualLength_); }

private:
    // Status and length are stored before finished_ is set. A thread that sees finished_ true
    // through its atomic load therefore reads the final values. Setting completed_ to 1 lets the
    // *_completed event handlers return.
    static void LIBUSB_CALL OnDone(libusb_transfer* transfer) {
        auto* self = static_cast<Transfer*>(transfer->user_data);
        self->status_ = transfer->status;
        self->actualLength_ = transfer->actual_length;
        self->completed_ = 1;
        ++self->calls_;
        self->finished_ = true;
    }

    Bytes buffer_;
    libusb_transfer* transfer_;
    // Passed to libusb's *_completed event functions as their completion flag.
    int completed_ = 0;
    std::atomic<bool> finished_{false};
    std::atomic<int> calls_{0};
    // Starts as an error status, so a transfer whose callback never ran does not read as
    // completed.
    libusb_transfer_status status_ = LIBUSB_TRANSFER_ERROR;
    int actualLength_ = 0;
};

class UsbFake : public ::testing::Test {
protected:
    // Reset comes first so that devices left by an earlier test are gone before this test's
    // context is made.
    void SetUp() override {
        usbfake::Reset();
        ASSERT_EQ(libusb_init(&context_), LIBUSB_SUCCESS);
    }

    // Handles the test still tracks are released and closed before libusb_exit. Reset leaves the
    // context and handle counts alone, so all three counters at zero show that this test closed
    // what it opened.
    void TearDown() override {
        for (libusb_device_handle* handle : handles_) {
            libusb_release_interface(handle, 0);
            libusb_close(handle);
        }
        libusb_exit(context_);
        usbfake::Reset();
        EXPECT_EQ(usbfake::InFlightTransfers(), 0);
        EXPECT_EQ(usbfake::OpenHandles(), 0);
        EXPECT_EQ(usbfake::AliveContexts(), 0);
    }

    // Each listed device gets a reference of its own before libusb_free_device_list(list, 1) drops
    // the list's references, so the returned pointers stay valid until the caller unrefs them. The
    // list must end with a null entry.
    std::vector<libusb_device*> List() {
        libusb_device** list = nullptr;
        ssize_t count = libusb_get_device_list(context_, &list);
        EXPECT_GE(count, 0);
        std::vector<libusb_device*> devices(list, list + (count > 0 ? count : 0));
        for (libusb_device* device : devices) libusb_ref_device(device);
        EXPECT_EQ(list[devices.size()], nullptr);
        libusb_free_device_list(list, 1);
        return devices;  // each with one reference of the caller's
    }

    // Opens and claims the listed device at index.
    libusb_device_handle* Open(size_t index) {
        // After opening, every listed device is unreferenced; the open handle keeps its own device
        // alive.
        std::vector<libusb_device*> devices = List();
        libusb_device_handle* handle = nullptr;
        EXPECT_LT(index, devices.size());
        if (index < devices.size()) {
            EXPECT_EQ(libusb_open(devices[index], &handle), LIBUSB_SUCCESS);
        }
        for (libusb_device* device : devices) libusb_unref_device(device);
        if (handle == nullptr) return nullptr;
        // The handle is tracked before the claim, so TearDown still closes it if the claim fails.
        handles_.push_back(handle);
        EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
        return handle;
    }

    // Writes a command and returns the whole reply read from endpoint.
    Bytes Exchange(libusb_device_handle* handle, unsigned char endpoint, const Bytes& request) {
        // Both transfers are submitted before either wait, so the read is already pending when the
        // write lands. The 64-byte read buffer holds any command reply used here.
        Transfer write(handle, kCommandOut, request, 1000);
        Transfer read(handle, endpoint, Bytes(64), 1000);
        EXPECT_EQ(write.Submit(), LIBUSB_SUCCESS);
        EXPECT_EQ(read.Submit(), LIBUSB_SUCCESS);
        // Each Wait handles events, so both callbacks may run during the first Wait; the second
        // then returns at once.
        EXPECT_TRUE(write.Wait(context_));
        EXPECT_TRUE(read.Wait(context_));
        EXPECT_EQ(write.Status(), LIBUSB_TRANSFER_COMPLETED);
        EXPECT_EQ(read.Status(), LIBUSB_TRANSFER_COMPLETED);
        return read.Received();
    }

    libusb_context* context_ = nullptr;
    std::vector<libusb_device_handle*> handles_;
};

TEST_F(UsbFake, ListsPluggedDevicesInOrderAndKeepsUnpluggedOnesWhileReferenced) {
    int first = usbfake::Attach(Profile(7, 470010001));
    int second = usbfake::Attach(Profile(7, 470010002));
    usbfake::Attach(Profile(200, 200010003));

    std::vector<libusb_device*> devices = List();
    ASSERT_EQ(devices.size(), 3u);
    const int products[] = {7, 7, 200};
    for (size_t i = 0; i < devices.size(); ++i) {
        libusb_device_descriptor descriptor{};
        ASSERT_EQ(libusb_get_device_descriptor(devices[i], &descriptor), LIBUSB_SUCCESS);
        EXPECT_EQ(descriptor.idVendor, 0x0CD5);
        EXPECT_EQ(descriptor.idProduct, products[i]);
    }
    // The same device object is listed again.
    std::vector<libusb_device*> again = List();
    // Pointer equality: the fake hands out the same libusb_device object for a device on every
    // listing.
    EXPECT_EQ(again, devices);
    for (libusb_device* device : again) libusb_unref_device(device);

    usbfake::Detach(second);
    std::vector<libusb_device*> after = List();
    ASSERT_EQ(after.size(), 2u);
    // After the unplug, the remaining devices keep their plug-in order: devices[0] and devices[2].
    EXPECT_EQ(after[0], devices[0]);
    EXPECT_EQ(after[1], devices[2]);
    for (libusb_device* device : after) libusb_unref_device(device);

    // Unplugged, still referenced: readable, no longer openable.
    libusb_device_descriptor descriptor{};
    EXPECT_EQ(libusb_get_device_descriptor(devices[1], &descriptor), LIBUSB_SUCCESS);
    EXPECT_EQ(descriptor.idProduct, 7);
    libusb_device_handle* handle = nullptr;
    EXPECT_EQ(libusb_open(devices[1], &handle), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(usbfake::Device(first).Profile().serial, 470010001u);
    // Drops the references from the first List; the later lists were released above.
    for (libusb_device* device : devices) libusb_unref_device(device);
}

TEST_F(UsbFake, CommandRepliesComeFromEachTypesReplyEndpoint) {
    struct Case {
        int type;
        unsigned char replyEndpoint;
    };
    // Only type 9 replies on 0x81. Every other type, including ones with no stream endpoint named
    // in the header, replies on 0x82.
    const Case cases[] = {{7, 0x82}, {4, 0x82},   {3, 0x82},   {6, 0x82},
                          {9, 0x81}, {200, 0x82}, {204, 0x82}, {1000, 0x82}};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        // Reset per case, so Open(0) finds only this case's device.
        usbfake::Reset();
        // A distinct serial per type: type 9 gives 470000009.
        uint32_t serial = 470000000u + static_cast<uint32_t>(c.type);
        int id = usbfake::Attach(Profile(c.type, serial));
        libusb_device_handle* handle = Open(0);
        ASSERT_NE(handle, nullptr);

        Bytes reply = Exchange(handle, c.replyEndpoint, ReadHolding(0x1234, kSerialRegister, 2));
        // 13 bytes: a 7-byte MBAP header, function 3, byte count 4 and 4 data bytes. The length
        // field 7 counts unit id, function, byte count and data.
        ASSERT_EQ(reply.size(), 13u);
        EXPECT_EQ(U16(reply, 0), 0x1234);  // transaction id
        EXPECT_EQ(U16(reply, 4), 7);       // length field
        EXPECT_EQ(reply[7], 3);
        EXPECT_EQ(reply[8], 4);
        EXPECT_EQ(U32(reply, 9), serial);

        // A write reaches the device's registers.
        Bytes written = Exchange(handle, c.replyEndpoint, Write32(0x1235, 1000, 0xCAFEF00D));
        // 12 bytes: the header, then function 16 followed by the echoed address and register
        // count.
        ASSERT_EQ(written.size(), 12u);
        EXPECT_EQ(written[7], 16);
        std::vector<uint16_t> values;
        std::string error;
        // Reads the registers straight from the simulated device, not through USB, so the check
        // does not rely on the reply path: high word 0xCAFE, then 0xF00D.
        ASSERT_TRUE(usbfake::Device(id).ControlRead(1000, 2, values, error)) << error;
        EXPECT_EQ(values, (std::vector<uint16_t>{0xCAFE, 0xF00D}));

        // The device answers as reached over USB: active interface 10.
        Bytes medium = Exchange(handle, c.replyEndpoint, ReadHolding(0x1236, 49600, 2));
        ASSERT_EQ(medium.size(), 13u);
        EXPECT_EQ(U32(medium, 9), 10u);

        EXPECT_EQ(libusb_release_interface(handle, 0), LIBUSB_SUCCESS);
        libusb_close(handle);
        // The handle was closed just above; clearing handles_ keeps TearDown from closing it
        // again.
        handles_.clear();
    }
}

TEST_F(UsbFake, ReadOutcomes) {
    enum class Act { Reply, Nothing, Drop, Stall, Short, SmallBuffer, Cancel, Unplug };
    struct Case {
        const char* name;
        Act act;
        libusb_transfer_status status;
        size_t received;
    };
    // With an 8-byte buffer, the 13-byte reply fills the buffer and overflows, so 8 bytes are
    // received. A short reply missing 3 bytes gives 13 - 3 = 10.
    const Case cases[] = {
        {"reply", Act::Reply, LIBUSB_TRANSFER_COMPLETED, 13},
        {"nothing queued", Act::Nothing, LIBUSB_TRANSFER_TIMED_OUT, 0},
        {"reply dropped", Act::Drop, LIBUSB_TRANSFER_TIMED_OUT, 0},
        {"stall", Act::Stall, LIBUSB_TRANSFER_STALL, 0},
        {"short reply", Act::Short, LIBUSB_TRANSFER_COMPLETED, 10},
        {"buffer too small", Act::SmallBuffer, LIBUSB_TRANSFER_OVERFLOW, 8},
        {"cancelled", Act::Cancel, LIBUSB_TRANSFER_CANCELLED, 0},
        {"unplugged", Act::Unplug, LIBUSB_TRANSFER_NO_DEVICE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usbfake::Reset();
        int id = usbfake::Attach(Profile(7, 470010000));
        libusb_device_handle* handle = Open(0);
        ASSERT_NE(handle, nullptr);
        // Faults are armed before the command is written, so they apply to this command's reply.
        if (c.act == Act::Drop) usbfake::DropNextReplies(id, 1);
        if (c.act == Act::Stall) usbfake::StallNextReads(id, 1);
        if (c.act == Act::Short) usbfake::ShortNextReply(id, 3);

        // No command is written for these three, so no reply is queued for the read.
        if (c.act != Act::Nothing && c.act != Act::Cancel && c.act != Act::Unplug) {
            Transfer write(handle, kCommandOut, ReadHolding(7, kSerialRegister, 2), 1000);
            ASSERT_EQ(write.Submit(), LIBUSB_SUCCESS);
            ASSERT_TRUE(write.Wait(context_));
            EXPECT_EQ(write.Status(), LIBUSB_TRANSFER_COMPLETED);
        }
        // Reads that must end by themselves have a time-out; the others wait forever.
        bool waitsForever = c.act == Act::Cancel || c.act == Act::Unplug;
        // A timeout of 100 ms ends the timed-out cases quickly; 0 means no timeout, so only a
        // cancel or an unplug can end the read.
        Transfer read(handle, 0x82, Bytes(c.act == Act::SmallBuffer ? 8 : 64),
                      waitsForever ? 0 : 100);
        ASSERT_EQ(read.Submit(), LIBUSB_SUCCESS);
        if (waitsForever) {
            // Handling events for 20 ms shows that the read does not end by itself before the
            // cancel or unplug.
            timeval tv{0, 20000};
            EXPECT_EQ(libusb_handle_events_timeout_completed(context_, &tv, nullptr),
                      LIBUSB_SUCCESS);
            EXPECT_EQ(read.Calls(), 0);
            EXPECT_EQ(usbfake::InFlightTransfers(), 1);
            if (c.act == Act::Cancel) {
                EXPECT_EQ(read.Cancel(), LIBUSB_SUCCESS);
                // A second cancel of the same transfer is refused with NOT_FOUND.
                EXPECT_EQ(read.Cancel(), LIBUSB_ERROR_NOT_FOUND);
            } else {
                usbfake::Detach(id);
            }
        }
        ASSERT_TRUE(read.Wait(context_));
        EXPECT_EQ(read.Status(), c.status) << libusb_error_name(read.Status());
        EXPECT_EQ(read.Received().size(), c.received);
        EXPECT_EQ(read.Calls(), 1);
        // Once the callback has run, the transfer is no longer in flight: a cancel finds nothing
        // and the in-flight count is back to 0.
        EXPECT_EQ(read.Cancel(), LIBUSB_ERROR_NOT_FOUND);
        EXPECT_EQ(usbfake::InFlightTransfers(), 0);
        if (c.act == Act::Unplug) {
            // Submit resets the Transfer's flags, and the fake refuses new transfers to an
            // unplugged device.
            EXPECT_EQ(read.Submit(), LIBUSB_ERROR_NO_DEVICE);
        } else {
            // The device still answers the next command.
            EXPECT_EQ(Exchange(handle, 0x82, ReadHolding(8, kSerialRegister, 2)).size(), 13u);
        }
        // Closed without releasing the interface; handles_ is cleared so TearDown does not close
        // it again.
        libusb_close(handle);
        handles_.clear();
    }
}

TEST_F(UsbFake, RefusalsFromInitOpenClaimAndSubmit) {
    int id = usbfake::Attach(Profile(7, 470010000));
    std::vector<libusb_device*> devices = List();
    ASSERT_EQ(devices.size(), 1u);
    libusb_device_handle* handle = nullptr;

    // A refused open adds no handle: OpenHandles stays 0 after each error.
    for (int error : {LIBUSB_ERROR_BUSY, LIBUSB_ERROR_ACCESS}) {
        usbfake::SetOpenResult(id, error);
        EXPECT_EQ(libusb_open(devices[0], &handle), error);
        EXPECT_EQ(usbfake::OpenHandles(), 0);
    }
    usbfake::SetOpenResult(id, 0);
    ASSERT_EQ(libusb_open(devices[0], &handle), LIBUSB_SUCCESS);
    EXPECT_EQ(usbfake::OpenHandles(), 1);
    // The handle leads back to the same device object that was listed.
    EXPECT_EQ(libusb_get_device(handle), devices[0]);

    // Before the interface is claimed, transfers are refused.
    Transfer early(handle, 0x82, Bytes(64), 100);
    // Until the interface is claimed, submission is refused with NOT_FOUND.
    EXPECT_EQ(early.Submit(), LIBUSB_ERROR_NOT_FOUND);
    usbfake::SetClaimResult(id, LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
    usbfake::SetClaimResult(id, 0);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    // 0x86 is not one of the device's endpoints, so submission fails with an I/O error.
    Transfer nowhere(handle, 0x86, Bytes(64), 100);
    EXPECT_EQ(nowhere.Submit(), LIBUSB_ERROR_IO);
    EXPECT_EQ(libusb_release_interface(handle, 0), LIBUSB_SUCCESS);
    libusb_close(handle);
    libusb_unref_device(devices[0]);

    // Counts are compared with this baseline because the fixture's context_ is still alive.
    int alive = usbfake::AliveContexts();
    usbfake::SetInitResult(LIBUSB_ERROR_NO_MEM);
    libusb_context* other = nullptr;
    EXPECT_EQ(libusb_init(&other), LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(usbfake::AliveContexts(), alive);
    usbfake::SetInitResult(0);
    ASSERT_EQ(libusb_init(&other), LIBUSB_SUCCESS);
    EXPECT_EQ(usbfake::AliveContexts(), alive + 1);
    libusb_exit(other);
    EXPECT_EQ(usbfake::AliveContexts(), alive);
    EXPECT_STREQ(libusb_error_name(LIBUSB_ERROR_NO_DEVICE), "LIBUSB_ERROR_NO_DEVICE");

    // The default context is one context, shared by its users.
    ASSERT_EQ(libusb_init(nullptr), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_init(nullptr), LIBUSB_SUCCESS);
    EXPECT_EQ(libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE),
              LIBUSB_SUCCESS);
    EXPECT_EQ(usbfake::AliveContexts(), alive + 1);
    libusb_device** list = nullptr;
    // Through the default context, the one device attached in this test is listed.
    EXPECT_EQ(libusb_get_device_list(nullptr, &list), 1);
    libusb_free_device_list(list, 1);
    libusb_exit(nullptr);
    EXPECT_EQ(usbfake::AliveContexts(), alive + 1);
    libusb_exit(nullptr);
    EXPECT_EQ(usbfake::AliveContexts(), alive);
}

// With the real libusb-1.0 loaded after the fake, every libusb function a
// library calls binds to the fake.
TEST(UsbFakeLinking, TheFakeComesBeforeTheRealLibrary) {
    // RTLD_NOLOAD only looks for an already loaded library and loads nothing. If libusb-1.0 were
    // absent, every name would bind to the fake anyway.
    ASSERT_NE(dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "libusb-1.0 is not loaded: the test proves nothing";
    const char* names[] = {"libusb_init",
                           "libusb_exit",
                           "libusb_get_device_list",
                           "libusb_free_device_list",
                           "libusb_get_device_descriptor",
                           "libusb_ref_device",
                           "libusb_unref_device",
                           "libusb_open",
                           "libusb_close",
                           "libusb_get_device",
                           "libusb_claim_interface",
                           "libusb_release_interface",
                           "libusb_alloc_transfer",
                           "libusb_free_transfer",
                           "libusb_submit_transfer",
                           "libusb_cancel_transfer",
                           "libusb_handle_events_timeout_completed",
                           "libusb_handle_events_completed",
                           "libusb_error_name",
                           "libusb_set_option"};
    Dl_info fake{};
    // The file name of an object that only the fake defines. Each libusb name, resolved in global
    // order, must come from that same file.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&usbfake::Reset), &fake), 0);
    for (const char* name : names) {
        void* bound = dlsym(RTLD_DEFAULT, name);
        Dl_info info{};
        ASSERT_NE(bound, nullptr) << name;
        ASSERT_NE(dladdr(bound, &info), 0) << name;
        EXPECT_STREQ(info.dli_fname, fake.dli_fname) << name;
    }
}

// Two devices, each driven by its own thread, and a third thread that also
// handles events: every transfer completes once, with its own answer, no
// matter which thread ran its callback.
TEST_F(UsbFake, ConcurrentRoundTripsOnOneContext) {
    // Two threads of 150 rounds, each round submitting a write and a read: 4 × 150 = 600
    // submissions.
    constexpr int kRounds = 150;
    usbfake::Attach(Profile(7, 470010001));
    usbfake::Attach(Profile(4, 470010002));
    libusb_device_handle* handles[] = {Open(0), Open(1)};
    ASSERT_NE(handles[0], nullptr);
    ASSERT_NE(handles[1], nullptr);
    int submittedBefore = usbfake::SubmittedTransfers();

    std::atomic<bool> stop{false};
    // Handles events alongside the two drivers, so any thread may run any transfer's callback.
    std::thread bystander([&] {
        while (!stop.load()) {
            timeval tv{0, 5000};
            libusb_handle_events_timeout_completed(context_, &tv, nullptr);
        }
    });
    std::atomic<int> failures{0};
    auto drive = [&](int which) {
        for (int round = 0; round < kRounds; ++round) {
            // Transaction ids differ per thread: thread 1 in round 5 uses 1005, and the highest,
            // 1149, fits in 16 bits.
            uint16_t tid = static_cast<uint16_t>(which * 1000 + round);
            // No libusb timeout; only Wait's kPatience bounds a round.
            Transfer write(handles[which], kCommandOut, ReadHolding(tid, kSerialRegister, 2), 0);
            Transfer read(handles[which], 0x82, Bytes(64), 0);
            // Thread 0 uses timed event handling and thread 1 blocking event handling, so both
            // paths run at once.
            bool blocking = which == 1;
            if (write.Submit() != 0 || read.Submit() != 0 || !write.Wait(context_, blocking) ||
                !read.Wait(context_, blocking)) {
                ++failures;
                return;
            }
            Bytes reply = read.Received();
            if (write.Calls() != 1 || read.Calls() != 1 || reply.size() != 13 ||
                U16(reply, 0) != tid ||
                U32(reply, 9) != 470010001u + static_cast<uint32_t>(which)) {
                ++failures;
            }
        }
    };
    std::thread first(drive, 0);
    std::thread second(drive, 1);
    first.join();
    second.join();
    stop = true;
    bystander.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(usbfake::SubmittedTransfers() - submittedBefore, 4 * kRounds);
    EXPECT_EQ(usbfake::InFlightTransfers(), 0);
}

// A stream to USB (target 2) is read from endpoint 0x83, one stream packet a
// read, carrying the simulator's ramp: channel a in scan s reads 1000 a + s.
TEST_F(UsbFake, StreamPacketsArriveOnTheStreamEndpoint) {
    usbfake::Attach(Profile(7, 470010000));
    libusb_device_handle* handle = Open(0);
    ASSERT_NE(handle, nullptr);
    // 16 header bytes + 2 × 20 samples = 56.
    constexpr uint32_t kSamples = 20;  // 56-byte packets, within USB's 64
    const std::vector<std::pair<uint16_t, uint32_t>> setup = {
        {4004, 2},        {4100, 0}, {4102, 2}, {4002, FloatBits(1000.0f)},
        {4006, kSamples}, {4016, 2}, {4990, 1}};
    uint16_t tid = 1;
    // Each setup value is written as a 32-bit Write32, and each write must be acknowledged with
    // function 16 before streaming.
    for (const auto& entry : setup) {
        Bytes answer = Exchange(handle, 0x82, Write32(tid++, entry.first, entry.second));
        ASSERT_EQ(answer.size(), 12u) << "register " << entry.first;
        ASSERT_EQ(answer[7], 16) << "register " << entry.first;
    }

    uint32_t sample = 0;
    // Five packets in a row, whose counters must run 0 to 4.
    for (uint16_t packet = 0; packet < 5; ++packet) {
        Transfer read(handle, 0x83, Bytes(16 + 2 * kSamples), 5000);
        ASSERT_EQ(read.Submit(), LIBUSB_SUCCESS);
        ASSERT_TRUE(read.Wait(context_));
        ASSERT_EQ(read.Status(), LIBUSB_TRANSFER_COMPLETED);
        Bytes bytes = read.Received();
        ASSERT_EQ(bytes.size(), 16 + 2 * kSamples);
        EXPECT_EQ(U16(bytes, 0), packet);  // packet counter
        EXPECT_EQ(bytes[7], 76);
        EXPECT_EQ(U16(bytes, 12), 0);  // status
        for (uint32_t i = 0; i < kSamples; ++i, ++sample) {
            // Samples alternate between addresses 0 and 2, and sample / 2 is the scan index:
            // sample 5 reads 1000 × 2 + 2 = 2002. The result is taken modulo 65535.
            uint32_t address = sample % 2 == 0 ? 0 : 2;
            EXPECT_EQ(U16(bytes, 16 + 2 * i), (1000 * address + sample / 2) % 65535)
                << "sample " << sample;
        }
    }
    // Writing 0 to register 4990 after the reads must still be answered on the command-reply
    // endpoint with function 16.
    Bytes stopped = Exchange(handle, 0x82, Write32(tid++, 4990, 0));
    ASSERT_EQ(stopped.size(), 12u);
    EXPECT_EQ(stopped[7], 16);
}

}  // namespace
