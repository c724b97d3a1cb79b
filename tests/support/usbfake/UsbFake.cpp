// libusb-1.0 functions over simulated devices, and the control functions of
// UsbFake.h. One lock guards all state; callbacks run outside it, under a
// second lock that lets one thread at a time hand out completions, as
// libusb's event lock does.
#include "UsbFake.h"

#include <fcntl.h>
#include <libusb.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The only OUT endpoint. libusb_submit_transfer hands each write to it to the simulator as one
// command packet. Any other endpoint must match the reply or stream IN endpoint, or the submit
// fails with LIBUSB_ERROR_IO.
constexpr unsigned char kCommandOutEndpoint = 0x01;
// libusb_handle_events_completed waits this long at most, as libusb does.
constexpr std::chrono::seconds kBlockingEventWait{60};
// Stream packets the device keeps for the stream endpoint before the oldest go.
constexpr size_t kMaxQueuedStreamBytes = 8u << 20;

// One plugged-in device; shared by every libusb_device that lists it, so it
// outlives its unplugging while anything still refers to it.
struct FakeDevice {
    // The simulator gets the same id and profile, so its answers follow the profile the device was
    // attached with.
    FakeDevice(int deviceId, const dqxsim::DeviceProfile& deviceProfile)
        : id(deviceId), profile(deviceProfile), sim(deviceId, deviceProfile) {}

    // IN endpoint (0x80 bit set) for command replies. Type 9 answers on 0x81 and every other type
    // on 0x82, so neither collides with that type's stream endpoint.
    unsigned char ReplyEndpoint() const { return profile.type == 9 ? 0x81 : 0x82; }
    // Returns int so that -1 can stand for "no stream endpoint". A transfer endpoint cast to int
    // is 0..255 and never equals -1, so a stream read on a type outside this list fails with
    // LIBUSB_ERROR_IO.
    int StreamEndpoint() const {
        switch (profile.type) {
            case 3:
            case 4:
            case 6:
            case 7:
                return 0x83;
            case 9:
                return 0x82;
            default:
                return -1;
        }
    }
    // Passed with every command, so the simulator works with the USB maximum packet size taken
    // from the profile.
    dqxsim::LinkInfo UsbLink() const {
        return dqxsim::LinkInfo{dqxsim::Medium::Usb, profile.MaxPacketFor(dqxsim::Medium::Usb)};
    }

    const int id;
    const dqxsim::DeviceProfile profile;
    dqxsim::SimDevice sim;

    // Cleared only by DetachLocked. After that, open, claim and submit report no device, and
    // pending transfers finish as NO_DEVICE, while the object lives on through its shared_ptr
    // owners.
    bool attached = true;
    // Errors injected by SetOpenResult and SetClaimResult. A nonzero value is returned as is by
    // libusb_open or libusb_claim_interface in place of success.
    int openResult = 0;
    int claimResult = 0;
    // Number of upcoming command reads that finish with STALL. One is used up per read, before any
    // queued reply is looked at, so the reply stays queued for a later read.
    int stallReads = 0;
    // Bytes cut from the end of the next reply only, then reset to 0. A 10-byte reply with 4 here
    // queues 6 bytes. With 20 here it queues an empty reply.
    int shortBytes = 0;
    // Number of next commands whose replies are thrown away. It is used up even by a command that
    // gives no reply, because it is checked before outcome.reply.
    int dropReplies = 0;

    // Whole replies waiting for command reads, oldest first. One read takes exactly one reply,
    // whatever its buffer size.
    std::deque<std::vector<uint8_t>> replies;
    // Stream packets waiting for stream reads. They may be read in pieces, which streamOffset and
    // streamBytes track.
    std::deque<std::vector<uint8_t>> stream;
    size_t streamOffset = 0;  // bytes of the first stream packet already read
    size_t streamBytes = 0;   // bytes queued, less what was read of the first
    // The generation last seen from the simulator; CollectStreamLocked treats any change as a new
    // stream or a stop. streamRunning and streamNextDue copy the last tick, for NextWakeLocked.
    uint64_t streamGeneration = 0;
    bool streamRunning = false;
    Clock::time_point streamNextDue{};
};

}  // namespace

// The opaque libusb types, made concrete here.
struct libusb_context {
    // libusb_init(nullptr) shares this one default context and counts its users. libusb_exit frees
    // it only when that count falls to zero.
    bool isDefault = false;
    int defaultUsers = 0;
    // The devices this context has listed and still sees plugged in; the
    // context holds one reference to each.
    std::map<int, libusb_device*> devices;
};

// One context's view of a FakeDevice. references counts the context's own hold plus each list
// entry, handle and libusb_ref_device call, and the last UnrefLocked deletes it. A device listed
// once starts at 2.
struct libusb_device {
    libusb_context* context = nullptr;
    std::shared_ptr<FakeDevice> fake;
    int references = 0;
};

// claimed must be true before libusb_submit_transfer accepts a transfer on this handle.
// ReleaseClaimLock resets claimLock to -1.
struct libusb_device_handle {
    libusb_device* device = nullptr;
    bool claimed = false;
    int claimLock = -1;  // the lock file of a claim shared between processes
};

namespace {

// Chosen from the endpoint at submit. A Write completes at once, a CommandRead waits for a queued
// reply, and a StreamRead waits for stream data.
enum class TransferKind { Write, CommandRead, StreamRead };

// One submitted transfer. Its results stay here until TakeFinishedLocked copies them into the
// libusb_transfer just before its callback runs.
struct InFlight {
    libusb_transfer* transfer = nullptr;
    libusb_context* context = nullptr;
    std::shared_ptr<FakeDevice> fake;
    TransferKind kind = TransferKind::Write;
    // Absent when the transfer's timeout is 0. Such a transfer then waits until data arrives, or
    // until a cancel, detach, close or free.
    std::optional<Clock::time_point> deadline;
    // Set by libusb_cancel_transfer. ResolveLocked checks it first, so the transfer finishes as
    // CANCELLED even when data is waiting.
    bool cancelled = false;
    bool done = false;  // status and actualLength are final
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    int actualLength = 0;
};

struct State {
    std::mutex mutex;
    // Where claims shared between processes keep their lock files; empty:
    // claims are this process's own.
    std::string claimDirectory;
    // Notified together with every bump of changes. HandleEvents sleeps on it.
    std::condition_variable changed;
    // Bumped under mutex whenever something an event handler waits for may
    // have happened, so that a waiter never sleeps through it.
    uint64_t changes = 0;

    // Held while completions are handed out and while a waiter reads its
    // completed flag: callbacks set that flag.
    std::mutex eventMutex;

    // attached holds the plugged-in devices, and its order is the order of libusb_get_device_list.
    // known also keeps detached devices until Reset, so control calls on them still work. Ids come
    // from nextId, which only grows, so they are never reused.
    std::vector<std::shared_ptr<FakeDevice>> attached;  // in attach order
    std::map<int, std::shared_ptr<FakeDevice>> known;
    int nextId = 1;
    // While nonzero, every libusb_init returns it and creates nothing.
    int initResult = 0;

    libusb_context* defaultContext = nullptr;
    // Counters read by the control functions so tests can check that everything was closed.
    // submitted only ever grows.
    int contexts = 0;
    int handles = 0;
    int submitted = 0;
    std::list<InFlight> inFlight;  // in submit order
};

// Never destroyed: libusb calls may still come from exit handlers.
State& Shared() {
    // A function-local static is set up once, on the first call, safely across threads.
    static State* state = new State;
    return *state;
}

// Set on the thread that runs callbacks. A HandleEvents called from a callback returns
// LIBUSB_ERROR_BUSY at once, because that thread already holds eventMutex and locking it again
// would deadlock.
thread_local bool insideCallback = false;

void Warn(const std::string& text) {
    std::fprintf(stderr, "usbfake: %s\n", text.c_str());
}

// The caller holds mutex. A waiter compares the count it saw before sleeping with the current one,
// so a change made between its scan and its wait is never missed.
void NoteChangeLocked(State& state) {
    ++state.changes;
    state.changed.notify_all();
}

// Null means the default context. The result is still null when no default context exists, which
// callers check.
libusb_context* ContextLocked(State& state, libusb_context* context) {
    return context != nullptr ? context : state.defaultContext;
}

// Safe to call twice: -1 marks no lock file held. Closing the descriptor ends the flock. Both
// libusb_release_interface and libusb_close call this.
void ReleaseClaimLock(libusb_device_handle* handle) {
    if (handle->claimLock < 0) return;
    ::close(handle->claimLock);  // ends the flock
    handle->claimLock = -1;
}

// The caller holds mutex. Only the libusb_device is deleted; the FakeDevice lives while other
// shared_ptrs hold it.
void UnrefLocked(libusb_device* device) {
    if (--device->references == 0) delete device;
}

// Throws std::out_of_range for an id never attached, or one that Reset has forgotten.
std::shared_ptr<FakeDevice> FindLocked(State& state, int id) {
    auto found = state.known.find(id);
    if (found == state.known.end()) {
        throw std::out_of_range("usbfake: no device with id " + std::to_string(id));
    }
    return found->second;
}

// Pending transfers are not finished here. The change note wakes event handlers, whose next
// ResolveLocked finishes them as NO_DEVICE. Contexts keep their libusb_device for this device
// until their next libusb_get_device_list.
void DetachLocked(State& state, const std::shared_ptr<FakeDevice>& fake) {
    fake->attached = false;
    fake->replies.clear();
    fake->stream.clear();
    fake->streamOffset = 0;
    fake->streamBytes = 0;
    state.attached.erase(std::remove(state.attached.begin(), state.attached.end(), fake),
                         state.attached.end());
    NoteChangeLocked(state);
}

// Takes the stream packets that are due, as the device's stream port would.
void CollectStreamLocked(FakeDevice& fake, Clock::time_point now) {
    // The simulator is told how many bytes are still queued and adds packets to this vector.
    std::vector<std::vector<uint8_t>> packets;
    dqxsim::SimDevice::StreamTick tick =
        fake.sim.CollectStreamPackets(now, fake.streamBytes, packets);
    if (tick.generation != fake.streamGeneration) {
        // A new stream or a stop: what the old stream left is not delivered,
        // except a packet already partly read.
        while (fake.stream.size() > (fake.streamOffset > 0 ? 1u : 0u)) {
            fake.streamBytes -= fake.stream.back().size();
            fake.stream.pop_back();
        }
        fake.streamGeneration = tick.generation;
    }
    fake.streamRunning = tick.running;
    fake.streamNextDue = tick.nextDue;
    for (std::vector<uint8_t>& packet : packets) {
        fake.streamBytes += packet.size();
        fake.stream.push_back(std::move(packet));
    }
    // Drops the oldest whole packets, skipping a partly read head, until at most 8 << 20 =
    // 8,388,608 bytes remain. At least one packet always stays, even if it alone is larger.
    while (fake.streamBytes > kMaxQueuedStreamBytes && fake.stream.size() > 1) {
        auto victim = fake.stream.begin() + (fake.streamOffset > 0 ? 1 : 0);
        fake.streamBytes -= victim->size();
        fake.stream.erase(victim);
    }
}

// Records the result in the entry only. A short IN read with SHORT_NOT_OK becomes ERROR: a 64-byte
// buffer given 10 bytes ends as ERROR with actualLength 10. A write never becomes ERROR, because
// its endpoint lacks the IN bit.
void Finish(InFlight& entry, libusb_transfer_status status, int actualLength) {
    libusb_transfer* transfer = entry.transfer;
    if (status == LIBUSB_TRANSFER_COMPLETED && actualLength < transfer->length &&
        (transfer->endpoint & LIBUSB_ENDPOINT_IN) != 0 &&
        (transfer->flags & LIBUSB_TRANSFER_SHORT_NOT_OK) != 0) {
        status = LIBUSB_TRANSFER_ERROR;
    }
    entry.status = status;
    entry.actualLength = actualLength;
    entry.done = true;
}

// Copies one whole reply into the transfer's buffer; a reply larger than the
// buffer overflows it, as on the bus.
void DeliverReply(InFlight& entry, const std::vector<uint8_t>& reply) {
    libusb_transfer* transfer = entry.transfer;
    // Example: with a 64-byte buffer and a 70-byte reply, 64 bytes are copied and the status is
    // OVERFLOW with actualLength 64.
    size_t room = static_cast<size_t>(transfer->length);
    size_t taken = std::min(room, reply.size());
    if (taken > 0) std::memcpy(transfer->buffer, reply.data(), taken);
    Finish(entry, reply.size() > room ? LIBUSB_TRANSFER_OVERFLOW : LIBUSB_TRANSFER_COMPLETED,
           static_cast<int>(taken));
}

// One read takes at most the rest of one stream packet.
void DeliverStream(InFlight& entry, FakeDevice& fake) {
    libusb_transfer* transfer = entry.transfer;
    const std::vector<uint8_t>& head = fake.stream.front();
    // Example: a 100-byte head with offset 40 and a 512-byte buffer gives 60 bytes and pops the
    // head. With a 32-byte buffer it gives 32 bytes and leaves offset at 72.
    size_t taken = std::min(static_cast<size_t>(transfer->length), head.size() - fake.streamOffset);
    if (taken > 0) std::memcpy(transfer->buffer, head.data() + fake.streamOffset, taken);
    fake.streamOffset += taken;
    fake.streamBytes -= taken;
    if (fake.streamOffset == head.size()) {
        fake.stream.pop_front();
        fake.streamOffset = 0;
    }
    Finish(entry, LIBUSB_TRANSFER_COMPLETED, static_cast<int>(taken));
}

// Order of checks: cancel, then detach, then data, then timeout. A Write entry is already done at
// submit and returns at once.
void ResolveLocked(InFlight& entry, Clock::time_point now) {
    if (entry.done) return;
    FakeDevice& fake = *entry.fake;
    if (entry.cancelled) return Finish(entry, LIBUSB_TRANSFER_CANCELLED, 0);
    if (!fake.attached) return Finish(entry, LIBUSB_TRANSFER_NO_DEVICE, 0);
    if (entry.kind == TransferKind::CommandRead) {
        if (fake.stallReads > 0) {
            --fake.stallReads;
            return Finish(entry, LIBUSB_TRANSFER_STALL, 0);
        }
        if (!fake.replies.empty()) {
            DeliverReply(entry, fake.replies.front());
            fake.replies.pop_front();
            return;
        }
    } else if (entry.kind == TransferKind::StreamRead) {
        CollectStreamLocked(fake, now);
        if (!fake.stream.empty()) return DeliverStream(entry, fake);
    }
    // The timeout is checked last, so data present at the same scan wins over a deadline that has
    // already passed.
    if (entry.deadline && now >= *entry.deadline) Finish(entry, LIBUSB_TRANSFER_TIMED_OUT, 0);
}

// Settles what can be settled for a context, in submit order, and takes the
// finished transfers out of flight.
std::vector<libusb_transfer*> TakeFinishedLocked(State& state, libusb_context* context) {
    std::vector<libusb_transfer*> finished;
    Clock::time_point now = Clock::now();
    // Only this context's entries are looked at, in submit order, so an earlier read takes the
    // earlier reply.
    for (auto entry = state.inFlight.begin(); entry != state.inFlight.end();) {
        if (entry->context != context) {
            ++entry;
            continue;
        }
        ResolveLocked(*entry, now);
        if (!entry->done) {
            ++entry;
            continue;
        }
        // The transfer's own fields are written here, under mutex, only once the entry is final.
        entry->transfer->status = entry->status;
        entry->transfer->actual_length = entry->actualLength;
        finished.push_back(entry->transfer);
        entry = state.inFlight.erase(entry);
    }
    return finished;
}

// When the waiter must look again without being woken: the first transfer
// deadline, or the next stream scan while a stream read waits.
Clock::time_point NextWakeLocked(State& state, libusb_context* context, Clock::time_point until) {
    // Stream reads need polling, because the simulator produces packets over time without
    // notifying. Example: a next packet 50 ms away gives a 20 ms wake, one already due gives 1 ms,
    // and a stopped stream is polled every 20 ms.
    Clock::time_point wake = until;
    Clock::time_point now = Clock::now();
    for (const InFlight& entry : state.inFlight) {
        if (entry.context != context) continue;
        if (entry.deadline) wake = std::min(wake, *entry.deadline);
        if (entry.kind == TransferKind::StreamRead) {
            Clock::time_point due = entry.fake->streamRunning ? entry.fake->streamNextDue
                                                              : now + std::chrono::milliseconds(20);
            due = std::clamp(due, now + std::chrono::milliseconds(1),
                             now + std::chrono::milliseconds(20));
            wake = std::min(wake, due);
        }
    }
    return wake;
}

// Hands out at most one batch of completions per call and then returns. Otherwise it waits until
// `until` or until *completed is set. A time-out also returns LIBUSB_SUCCESS. Locks are always
// taken in the order eventMutex, then mutex.
int HandleEvents(libusb_context* context, Clock::time_point until, int* completed) {
    if (insideCallback) return LIBUSB_ERROR_BUSY;
    State& state = Shared();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        context = ContextLocked(state, context);
    }
    if (context == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    for (;;) {
        // The change count at the time of the scan. If it differs once mutex is taken again,
        // something happened in between, so the loop scans again instead of sleeping.
        uint64_t seen = 0;
        {
            std::unique_lock<std::mutex> events(state.eventMutex);
            // Read under eventMutex, which callbacks run under, so a flag set by a callback on
            // another thread is seen here.
            if (completed != nullptr && *completed != 0) return LIBUSB_SUCCESS;
            std::vector<libusb_transfer*> finished;
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                finished = TakeFinishedLocked(state, context);
                seen = state.changes;
            }
            if (!finished.empty()) {
                // Callbacks run with eventMutex held but mutex released, so they may submit,
                // cancel or free transfers without deadlocking.
                insideCallback = true;
                for (libusb_transfer* transfer : finished) {
                    // The flags are read first: the callback may reuse the transfer.
                    const uint8_t flags = transfer->flags;
                    transfer->callback(transfer);
                    if ((flags & LIBUSB_TRANSFER_FREE_TRANSFER) != 0)
                        libusb_free_transfer(transfer);
                }
                insideCallback = false;
                // Other threads waiting in HandleEvents are woken to recheck their completed
                // flags, which these callbacks may have set.
                events.unlock();
                std::lock_guard<std::mutex> lock(state.mutex);
                NoteChangeLocked(state);
                return LIBUSB_SUCCESS;
            }
        }
        std::unique_lock<std::mutex> lock(state.mutex);
        if (state.changes != seen) continue;
        // Nothing finished before `until`: returns success with nothing handed out.
        if (Clock::now() >= until) return LIBUSB_SUCCESS;
        state.changed.wait_until(lock, NextWakeLocked(state, context, until));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// libusb-1.0

extern "C" {

// With a pointer, each call makes a new context. With null, it creates the shared default once and
// then only counts its users.
int LIBUSB_CALL libusb_init(libusb_context** context) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.initResult != 0) return state.initResult;
    if (context != nullptr) {
        *context = new libusb_context;
        ++state.contexts;
        return LIBUSB_SUCCESS;
    }
    if (state.defaultContext == nullptr) {
        state.defaultContext = new libusb_context;
        state.defaultContext->isDefault = true;
        ++state.contexts;
    }
    ++state.defaultContext->defaultUsers;
    return LIBUSB_SUCCESS;
}

// Transfers in flight on the context are dropped without callbacks. Dropping the context's
// references deletes each libusb_device that no list or handle still holds.
void LIBUSB_CALL libusb_exit(libusb_context* context) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    context = ContextLocked(state, context);
    if (context == nullptr) return;
    if (context->isDefault) {
        if (--context->defaultUsers > 0) return;
        state.defaultContext = nullptr;
    }
    for (auto entry = state.inFlight.begin(); entry != state.inFlight.end();) {
        if (entry->context == context) {
            Warn("context ended with a transfer in flight; its callback will not run");
            entry = state.inFlight.erase(entry);
        } else {
            ++entry;
        }
    }
    for (auto& listed : context->devices) UnrefLocked(listed.second);
    delete context;
    --state.contexts;
    NoteChangeLocked(state);
}

// Every option is accepted and ignored.
int LIBUSB_CALL libusb_set_option(libusb_context* /*context*/, enum libusb_option /*option*/, ...) {
    return LIBUSB_SUCCESS;
}

// First drops detached devices from the context's map. Then it lists the attached ones, in attach
// order, each with one extra reference for the list entry.
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* context, libusb_device*** list) {
    if (list == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    context = ContextLocked(state, context);
    if (context == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    for (auto listed = context->devices.begin(); listed != context->devices.end();) {
        if (!listed->second->fake->attached) {
            UnrefLocked(listed->second);
            listed = context->devices.erase(listed);
        } else {
            ++listed;
        }
    }
    // One slot more than needed, and calloc zeroes it, so the array ends with nullptr.
    // libusb_free_device_list walks up to that null.
    auto* devices = static_cast<libusb_device**>(
        std::calloc(state.attached.size() + 1, sizeof(libusb_device*)));
    if (devices == nullptr) return LIBUSB_ERROR_NO_MEM;
    size_t count = 0;
    for (const std::shared_ptr<FakeDevice>& fake : state.attached) {
        libusb_device*& device = context->devices[fake->id];
        if (device == nullptr) device = new libusb_device{context, fake, 1};
        ++device->references;
        devices[count++] = device;
    }
    *list = devices;
    return static_cast<ssize_t>(count);
}

// Walks up to the null terminator, so it takes only arrays made by libusb_get_device_list. The
// array is freed whether or not the devices are unreferenced.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (list == nullptr) return;
    if (unref_devices != 0) {
        State& state = Shared();
        std::lock_guard<std::mutex> lock(state.mutex);
        for (libusb_device** device = list; *device != nullptr; ++device) UnrefLocked(*device);
    }
    std::free(list);
}

// Fixed values except two: the vendor id comes from kVendorId and the product id is the profile's
// type.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* device,
                                             struct libusb_device_descriptor* descriptor) {
    if (device == nullptr || descriptor == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    *descriptor = libusb_device_descriptor{};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bDeviceClass = LIBUSB_CLASS_VENDOR_SPEC;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->idVendor = static_cast<uint16_t>(dqx::usbfake::kVendorId);
    descriptor->idProduct = static_cast<uint16_t>(device->fake->profile.type);
    descriptor->bcdDevice = 0x0100;
    descriptor->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* device) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++device->references;
    return device;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* device) {
    if (device == nullptr) return;
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    UnrefLocked(device);
}

// Checks unplugging before any injected open error. The handle holds a device reference, which
// libusb_close releases.
int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle) {
    if (device == nullptr || handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!device->fake->attached) return LIBUSB_ERROR_NO_DEVICE;
    if (device->fake->openResult != 0) return device->fake->openResult;
    ++device->references;
    *handle = new libusb_device_handle{device, false};
    ++state.handles;
    return LIBUSB_SUCCESS;
}

// Releases the claim lock and the device reference but leaves claimed as is, because the handle is
// deleted right after.
void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) return;
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    // As libusb does: transfers still in flight are dropped without a callback.
    for (auto entry = state.inFlight.begin(); entry != state.inFlight.end();) {
        if (entry->transfer->dev_handle == handle) {
            Warn("handle closed with a transfer in flight; its callback will not run");
            entry->transfer->dev_handle = nullptr;
            entry = state.inFlight.erase(entry);
        } else {
            ++entry;
        }
    }
    ReleaseClaimLock(handle);
    UnrefLocked(handle->device);
    delete handle;
    --state.handles;
    NoteChangeLocked(state);
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* handle) {
    return handle->device;
}

// Checks in order: unplugged, interface number, injected error, then the cross-process lock. The
// lock file is named after the serial, so processes simulating the same serial contend. LOCK_NB
// makes a second claimant get LIBUSB_ERROR_BUSY instead of waiting.
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int interface_number) {
    if (handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    FakeDevice& fake = *handle->device->fake;
    if (!fake.attached) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;  // the devices have one interface
    if (fake.claimResult != 0) return fake.claimResult;
    if (!state.claimDirectory.empty()) {
        // The same device seen by several processes: one claim at a time, as
        // the kernel allows.
        const std::string path =
            state.claimDirectory + "/claim-" + std::to_string(fake.profile.serial);
        const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) return LIBUSB_ERROR_ACCESS;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            return LIBUSB_ERROR_BUSY;
        }
        handle->claimLock = lock;
    }
    handle->claimed = true;
    return LIBUSB_SUCCESS;
}

// An unclaimed handle or a nonzero interface gives NOT_FOUND. After unplugging, the claim is still
// cleared and its lock closed, but NO_DEVICE is returned.
int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int interface_number) {
    if (handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (interface_number != 0 || !handle->claimed) return LIBUSB_ERROR_NOT_FOUND;
    handle->claimed = false;
    ReleaseClaimLock(handle);
    return handle->device->fake->attached ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

// calloc zeroes every field, including flags, callback and timeout. The iso packet descriptors
// follow the struct in the same block.
struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
    if (iso_packets < 0) return nullptr;
    size_t size = sizeof(libusb_transfer) +
                  static_cast<size_t>(iso_packets) * sizeof(libusb_iso_packet_descriptor);
    auto* transfer = static_cast<libusb_transfer*>(std::calloc(1, size));
    if (transfer != nullptr) transfer->num_iso_packets = iso_packets;
    return transfer;
}

// A transfer still in flight is dropped without its callback. With FREE_BUFFER set, the buffer
// goes to std::free, so it must come from malloc.
void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer) {
    if (transfer == nullptr) return;
    {
        State& state = Shared();
        std::lock_guard<std::mutex> lock(state.mutex);
        for (auto entry = state.inFlight.begin(); entry != state.inFlight.end(); ++entry) {
            if (entry->transfer == transfer) {
                Warn("transfer freed while in flight; its callback will not run");
                state.inFlight.erase(entry);
                NoteChangeLocked(state);
                break;
            }
        }
    }
    if ((transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) != 0) std::free(transfer->buffer);
    std::free(transfer);
}

// Rejected before anything is queued: the same transfer already in flight gives BUSY, an unplugged
// device gives NO_DEVICE, and a non-bulk type gives NOT_SUPPORTED.
int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer) {
    if (transfer == nullptr || transfer->dev_handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (transfer->length < 0 || (transfer->length > 0 && transfer->buffer == nullptr)) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const InFlight& entry : state.inFlight) {
        if (entry.transfer == transfer) return LIBUSB_ERROR_BUSY;
    }
    libusb_device_handle* handle = transfer->dev_handle;
    std::shared_ptr<FakeDevice> fake = handle->device->fake;
    if (!fake->attached) return LIBUSB_ERROR_NO_DEVICE;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_NOT_SUPPORTED;
    // Strict, as on some platforms: the interface must be claimed first.
    if (!handle->claimed) return LIBUSB_ERROR_NOT_FOUND;

    InFlight entry;
    entry.transfer = transfer;
    entry.context = handle->device->context;
    entry.fake = fake;
    // A timeout of 0 leaves no deadline.
    if (transfer->timeout > 0) {
        entry.deadline = Clock::now() + std::chrono::milliseconds(transfer->timeout);
    }
    // The command runs in the simulator now and any reply is queued. The write entry is done at
    // once, but its callback still runs only from HandleEvents, like any other completion.
    if (transfer->endpoint == kCommandOutEndpoint) {
        // The device takes the whole packet at once; its answer waits for a read.
        entry.kind = TransferKind::Write;
        dqxsim::ModbusOutcome outcome = fake->sim.HandlePacket(
            transfer->buffer, static_cast<size_t>(transfer->length), fake->UsbLink());
        // Dropping is checked before shortening, so a dropped reply does not use up shortBytes.
        if (fake->dropReplies > 0) {
            --fake->dropReplies;
        } else if (outcome.reply) {
            if (fake->shortBytes > 0) {
                // Example: a 12-byte reply with shortBytes 5 gives cut 5, so 7 bytes are queued.
                size_t cut = std::min(outcome.bytes.size(), static_cast<size_t>(fake->shortBytes));
                outcome.bytes.resize(outcome.bytes.size() - cut);
                fake->shortBytes = 0;
            }
            fake->replies.push_back(std::move(outcome.bytes));
        }
        Finish(entry, LIBUSB_TRANSFER_COMPLETED, transfer->length);
    } else if (transfer->endpoint == fake->ReplyEndpoint()) {
        entry.kind = TransferKind::CommandRead;
    } else if (static_cast<int>(transfer->endpoint) == fake->StreamEndpoint()) {
        entry.kind = TransferKind::StreamRead;
    } else {
        return LIBUSB_ERROR_IO;  // no such endpoint on this device
    }
    state.inFlight.push_back(std::move(entry));
    ++state.submitted;
    NoteChangeLocked(state);
    return LIBUSB_SUCCESS;
}

// Only marks the entry. The CANCELLED completion comes from the next HandleEvents. A write is done
// at submit, so cancelling it always gives NOT_FOUND.
int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (InFlight& entry : state.inFlight) {
        if (entry.transfer != transfer) continue;
        // A finished transfer, or one already being cancelled, cannot be cancelled.
        if (entry.done || entry.cancelled) return LIBUSB_ERROR_NOT_FOUND;
        entry.cancelled = true;
        NoteChangeLocked(state);
        return LIBUSB_SUCCESS;
    }
    return LIBUSB_ERROR_NOT_FOUND;
}

// A zero timeval scans once and returns.
int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* context, struct timeval* tv,
                                                       int* completed) {
    if (tv == nullptr || tv->tv_sec < 0 || tv->tv_usec < 0) return LIBUSB_ERROR_INVALID_PARAM;
    auto wait = std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec);
    return HandleEvents(context, Clock::now() + wait, completed);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* context, int* completed) {
    // Uses the fixed 60-second upper bound.
    return HandleEvents(context, Clock::now() + kBlockingEventWait, completed);
}

// Success and TRANSFER_COMPLETED are both 0, so they share one case. The other transfer statuses
// are positive and the errors negative, so no two cases collide.
const char* LIBUSB_CALL libusb_error_name(int errcode) {
    switch (errcode) {
        case LIBUSB_ERROR_IO:
            return "LIBUSB_ERROR_IO";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "LIBUSB_ERROR_INVALID_PARAM";
        case LIBUSB_ERROR_ACCESS:
            return "LIBUSB_ERROR_ACCESS";
        case LIBUSB_ERROR_NO_DEVICE:
            return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_NOT_FOUND:
            return "LIBUSB_ERROR_NOT_FOUND";
        case LIBUSB_ERROR_BUSY:
            return "LIBUSB_ERROR_BUSY";
        case LIBUSB_ERROR_TIMEOUT:
            return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_OVERFLOW:
            return "LIBUSB_ERROR_OVERFLOW";
        case LIBUSB_ERROR_PIPE:
            return "LIBUSB_ERROR_PIPE";
        case LIBUSB_ERROR_INTERRUPTED:
            return "LIBUSB_ERROR_INTERRUPTED";
        case LIBUSB_ERROR_NO_MEM:
            return "LIBUSB_ERROR_NO_MEM";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "LIBUSB_ERROR_NOT_SUPPORTED";
        case LIBUSB_ERROR_OTHER:
            return "LIBUSB_ERROR_OTHER";
        case LIBUSB_SUCCESS:
            return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
        case LIBUSB_TRANSFER_ERROR:
            return "LIBUSB_TRANSFER_ERROR";
        case LIBUSB_TRANSFER_TIMED_OUT:
            return "LIBUSB_TRANSFER_TIMED_OUT";
        case LIBUSB_TRANSFER_CANCELLED:
            return "LIBUSB_TRANSFER_CANCELLED";
        case LIBUSB_TRANSFER_STALL:
            return "LIBUSB_TRANSFER_STALL";
        case LIBUSB_TRANSFER_NO_DEVICE:
            return "LIBUSB_TRANSFER_NO_DEVICE";
        case LIBUSB_TRANSFER_OVERFLOW:
            return "LIBUSB_TRANSFER_OVERFLOW";
        default:
            return "**UNKNOWN**";
    }
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Control

namespace dqx::usbfake {

// Sets the interface to USB and puts -1 in every port field. All other profile fields keep their
// defaults.
dqxsim::DeviceProfile UsbProfile(int type, uint32_t serial, const std::string& name) {
    dqxsim::DeviceProfile device;
    device.type = type;
    device.serial = serial;
    device.name = name;
    device.interface = dqxsim::Medium::Usb;
    device.port = -1;
    device.streamPort = -1;
    device.udpEthernetPort = -1;
    device.udpWifiPort = -1;
    return device;
}

// The interface is forced to USB whatever the profile says. The device shows up in a context at
// its next libusb_get_device_list.
int Attach(const dqxsim::DeviceProfile& profile) {
    dqxsim::DeviceProfile usbProfile = profile;
    usbProfile.interface = dqxsim::Medium::Usb;
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    int id = state.nextId++;
    auto fake = std::make_shared<FakeDevice>(id, usbProfile);
    state.attached.push_back(fake);
    state.known[id] = fake;
    return id;
}

// Throws for an unknown id. A second detach of the same id changes nothing but still notes a
// change.
void Detach(int id) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    DetachLocked(state, FindLocked(state, id));
}

// Iterates over a copy because DetachLocked erases from state.attached.
void DetachAll() {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<std::shared_ptr<FakeDevice>> attached = state.attached;
    for (const std::shared_ptr<FakeDevice>& fake : attached) DetachLocked(state, fake);
}

// Replaces any earlier value; 0 lets libusb_open succeed again.
void SetOpenResult(int id, int libusbError) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    FindLocked(state, id)->openResult = libusbError;
}

void ShareClaimsThrough(const std::string& directory) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.claimDirectory = directory;
}

void SetClaimResult(int id, int libusbError) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    FindLocked(state, id)->claimResult = libusbError;
}

void SetInitResult(int libusbError) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.initResult = libusbError;
}

// Replaces the count instead of adding to it. The change note wakes handlers, so command reads
// already waiting stall at once.
void StallNextReads(int id, int count) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    FindLocked(state, id)->stallReads = count;
    NoteChangeLocked(state);
}

// No wake is needed, because this only affects the reply of a later write.
void ShortNextReply(int id, int missingBytes) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    FindLocked(state, id)->shortBytes = missingBytes;
}

// Replaces the count instead of adding to it.
void DropNextReplies(int id, int count) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    FindLocked(state, id)->dropReplies = count;
}

// The reference is returned after the lock is released, so the caller uses the simulator unlocked.
// It stays valid at least while known holds the device, that is until Reset.
dqxsim::SimDevice& Device(int id) {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    return FindLocked(state, id)->sim;
}

int AliveContexts() {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.contexts;
}

// Counts handles opened and not yet closed, across all contexts.
int OpenHandles() {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.handles;
}

// Counts transfers submitted and not yet handed out, dropped or freed, across all contexts.
int InFlightTransfers() {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(state.inFlight.size());
}

int SubmittedTransfers() {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.submitted;
}

// Detaches all devices, forgets every id and clears initResult. nextId, claimDirectory and the
// counters are left as they are. Contexts keep their libusb_device objects until each context's
// next libusb_get_device_list.
void Reset() {
    State& state = Shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<std::shared_ptr<FakeDevice>> attached = state.attached;
    for (const std::shared_ptr<FakeDevice>& fake : attached) DetachLocked(state, fake);
    state.known.clear();
    state.initResult = 0;
    NoteChangeLocked(state);
}

}  // namespace dqx::usbfake
