/*
 * Gives the library its USB access through libusb: device lookup by product ID, opening and
 * closing handles, and bulk transfers on fixed endpoints. Callers count devices with CountDevices,
 * open one by its 1-based position with OpenDevice, move data with Write, Read or ReadStream, and
 * end with CloseDevice. Each of these picks its endpoint from the handle's product ID, then runs
 * DoTransfer. DoTransfer submits the transfer and pumps libusb events on the calling thread until
 * its Completion is set. Open handles and in-flight transfers are recorded in the shared
 * LibUsbState under its mutex, which CancelTransfer uses to find the transfer on an endpoint.
 */
#include "transport/TVUSB.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "transport/LibUsbState.h"

namespace dqx::tvusb {

namespace {

using Clock = std::chrono::steady_clock;

// How long a cancelled transfer may take to come back before that is logged.
constexpr auto kCancelGrace = std::chrono::seconds(2);

// Filled in by libusb's callback, which runs inside whichever thread handles
// events: libusb reads `flag` for its own wait under its event lock; `done`
// is what this thread reads between its waits.
struct Completion {
    int flag = 0;
    std::atomic<int> done{0};
};

// user_data is the Completion on DoTransfer's stack. It is still valid here because DoTransfer
// does not return until this callback has run.
void LIBUSB_CALL TransferDone(libusb_transfer* transfer) {
    auto* completion = static_cast<Completion*>(transfer->user_data);
    completion->flag = 1;
    completion->done.store(1);
}

// Turns a transfer's final status into a libusb result code, with 0 for completion and OTHER for
// any unknown status. CANCELLED becomes IO here; DoTransfer changes it to TIMEOUT when it did the
// cancelling itself at its deadline.
int StatusResult(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return 0;
        case LIBUSB_TRANSFER_ERROR:
            return LIBUSB_ERROR_IO;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_CANCELLED:
            return LIBUSB_ERROR_IO;
        case LIBUSB_TRANSFER_STALL:
            return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW:
            return LIBUSB_ERROR_OVERFLOW;
        default:
            return LIBUSB_ERROR_OTHER;
    }
}

// Walks the attached devices of the maker with the product ID; calls visit
// with each and its 1-based position until visit returns true.
template <class Visit>
bool ForEachDevice(libusb_context* context, int productId, Visit visit, bool logToStandardError) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        if (logToStandardError)
            std::fputs("failed to get device list\n", stderr);
        else
            Logger::GetInstance()->LogFormatted(DQX_ERROR, "failed to get device list: %s",
                                                ResultName(static_cast<int>(count)).c_str());
        return false;
    }
    bool ok = true;
    int position = 0;
    // position counts only the matching devices. If matches sit at list indexes 3 and 7, visit
    // sees positions 1 and 2.
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        const int result = libusb_get_device_descriptor(list[i], &descriptor);
        if (result != LIBUSB_SUCCESS) {
            if (logToStandardError)
                std::fputs("failed to get device descriptor\n", stderr);
            else
                Logger::GetInstance()->LogFormatted(
                    DQX_ERROR, "failed to get device descriptor: %s", ResultName(result).c_str());
            // A descriptor error stops the walk and makes the result false, even when visit has
            // already seen some devices.
            ok = false;
            break;
        }
        if (descriptor.idVendor != kVendorId || descriptor.idProduct != productId) continue;
        if (visit(list[i], ++position)) break;
    }
    // The 1 unreferences every listed device; libusb_open holds its own reference, so a handle
    // opened inside visit outlives the list.
    libusb_free_device_list(list, 1);
    return ok;
}

}  // namespace

// LIBUSB_ERROR_IO is -1 and LIBUSB_ERROR_NOT_SUPPORTED is -12, so -12 through -1 and OTHER (-99)
// are named. Success 0 comes back as "0", and -20 as "-20".
std::string ResultName(int result) {
    // libusb's own names for the results it defines; others as numbers.
    if ((result <= LIBUSB_ERROR_IO && result >= LIBUSB_ERROR_NOT_SUPPORTED) ||
        result == LIBUSB_ERROR_OTHER)
        return libusb_error_name(result);
    return std::to_string(result);
}

// Any result not listed, including success 0 and LIBUSB_ERROR_OTHER, maps to ENOSYS.
int ErrnoFor(int result) {
    switch (result) {
        case LIBUSB_ERROR_IO:
            return EIO;
        case LIBUSB_ERROR_INVALID_PARAM:
            return EINVAL;
        case LIBUSB_ERROR_ACCESS:
            return EACCES;
        case LIBUSB_ERROR_NO_DEVICE:
            return ENXIO;
        case LIBUSB_ERROR_NOT_FOUND:
            return ENOENT;
        case LIBUSB_ERROR_BUSY:
            return EBUSY;
        case LIBUSB_ERROR_TIMEOUT:
            return ETIMEDOUT;
        case LIBUSB_ERROR_OVERFLOW:
            return EOVERFLOW;
        case LIBUSB_ERROR_PIPE:
            return EPIPE;
        case LIBUSB_ERROR_INTERRUPTED:
            return EINTR;
        case LIBUSB_ERROR_NO_MEM:
            return ENOMEM;
        default:
            return ENOSYS;
    }
}

// Endpoint addresses follow USB, where bit 7 set marks an IN endpoint. Every known type sends
// commands on OUT endpoint 1, and the reply comes on 0x82, or on 0x81 for VE5.
unsigned char CommandOut(int productId) {
    switch (productId) {
        case DQX_dtV1:
        case DQX_dtK2:
        case DQX_dtV2:
        case DQX_dtK5:
        case DQX_dtVE5:
        case DQX_dtGAUGE:
        case DQX_dtPXR:
            return 0x01;
        default:
            throw static_cast<int>(DQXE_INVALID_DEVICE_TYPE);
    }
}

unsigned char CommandIn(int productId) {
    switch (productId) {
        case DQX_dtV1:
        case DQX_dtK2:
        case DQX_dtV2:
        case DQX_dtK5:
        case DQX_dtGAUGE:
        case DQX_dtPXR:
            return 0x82;
        case DQX_dtVE5:
            return 0x81;
        default:
            throw static_cast<int>(DQXE_INVALID_DEVICE_TYPE);
    }
}

// GAUGE and PXR have command endpoints but no stream endpoint, so they raise a different code from
// an unknown type.
unsigned char StreamIn(int productId) {
    switch (productId) {
        case DQX_dtV1:
        case DQX_dtK2:
        case DQX_dtV2:
        case DQX_dtK5:
            return 0x83;
        case DQX_dtVE5:
            return 0x82;
        case DQX_dtGAUGE:
        case DQX_dtPXR:
            throw static_cast<int>(DQXE_UNKNOWN_ERROR);
        default:
            throw static_cast<int>(DQXE_INVALID_DEVICE_TYPE);
    }
}

// The visitor keeps the latest position and returns false, so the walk reaches the end and count
// is the number of matches. A listing or descriptor failure gives 0 even after some devices
// matched.
int CountDevices(int productId) {
    LibUsbState::Reference reference;
    int count = 0;
    if (!ForEachDevice(
            reference.Context(), productId,
            [&count](libusb_device*, int position) {
                count = position;
                return false;
            },
            true))
        return 0;
    return count;
}

int OpenDevice(int position, int productId, libusb_device_handle** handle) {
    *handle = nullptr;
    LibUsbState::Reference reference;
    // The result starts as NOT_FOUND. A position of 0, one past the count, or a failed listing
    // therefore returns NOT_FOUND with *handle null.
    int result = LIBUSB_ERROR_NOT_FOUND;
    ForEachDevice(
        reference.Context(), productId,
        [&](libusb_device* device, int at) {
            if (at != position) return false;
            libusb_device_handle* opened = nullptr;
            result = libusb_open(device, &opened);
            if (result != LIBUSB_SUCCESS) return true;
            result = libusb_claim_interface(opened, 0);
            // A failed claim closes the just-opened handle. The claim's error is then returned
            // with *handle still null.
            if (result != LIBUSB_SUCCESS) {
                libusb_close(opened);
                return true;
            }
            *handle = opened;
            return true;
        },
        false);
    // The open is counted only when a handle is actually handed out, and under the state mutex.
    // CloseDevice's HandleClosed is the matching step.
    if (*handle != nullptr) {
        LibUsbState& state = LibUsbState::Instance();
        std::lock_guard<std::mutex> lock(state.Mutex());
        state.HandleOpened();
    }
    return result;
}

void CloseDevice(libusb_device_handle* handle) {
    if (handle == nullptr) {
        errno = EINVAL;
        return;
    }
    // Interface 0 is the one OpenDevice claimed; it is released before the handle is closed.
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    LibUsbState& state = LibUsbState::Instance();
    std::lock_guard<std::mutex> lock(state.Mutex());
    state.HandleClosed();
}

// A -1 from here makes CommandOut, CommandIn and StreamIn raise DQXE_INVALID_DEVICE_TYPE, so a
// handle with an unreadable descriptor fails before any transfer.
int ProductOf(libusb_device_handle* handle) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(libusb_get_device(handle), &descriptor) != LIBUSB_SUCCESS)
        return -1;
    return descriptor.idProduct;
}

int Write(libusb_device_handle* handle, const unsigned char* data, int length, int timeoutMs) {
    if (handle == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    return DoTransfer(handle, CommandOut(ProductOf(handle)), const_cast<unsigned char*>(data),
                      length, timeoutMs);
}

int Read(libusb_device_handle* handle, unsigned char* buffer, int length, int timeoutMs) {
    if (handle == nullptr) {
        errno = EINVAL;
        return 0;
    }
    return DoTransfer(handle, CommandIn(ProductOf(handle)), buffer, length, timeoutMs);
}

// On a GAUGE or PXR, StreamIn raises DQXE_UNKNOWN_ERROR before anything is sent.
int ReadStream(libusb_device_handle* handle, unsigned char* buffer, int length, int timeoutMs) {
    if (handle == nullptr) {
        errno = EINVAL;
        return 0;
    }
    return DoTransfer(handle, StreamIn(ProductOf(handle)), buffer, length, timeoutMs);
}

void CancelTransfer(libusb_device_handle* handle, unsigned char endpoint) {
    LibUsbState& state = LibUsbState::Instance();
    std::lock_guard<std::mutex> lock(state.Mutex());
    // Transfers are freed only after they leave the map, under this lock.
    if (libusb_transfer* transfer = state.TransferOn(handle, endpoint))
        libusb_cancel_transfer(transfer);
}

int DoTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* buffer,
               int length, int timeoutMs) {
    if (handle == nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (endpoint <= 128 && endpoint != 1)
        Logger::GetInstance()->LogFormatted(
            DQX_ERROR,
            "TVUSB_DoTransfer warning: Got endpoint = %d, however this not a known endpoint.\n",
            endpoint);
    // Zero isochronous packets are needed for a bulk transfer.
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
        errno = ErrnoFor(LIBUSB_ERROR_NO_MEM);
        return 0;
    }
    Completion completion;
    // A non-positive timeoutMs becomes 0, which libusb treats as no time-out. The deadline check
    // is then skipped too, so only completion or an event error ends the wait.
    const unsigned int timeout = timeoutMs > 0 ? static_cast<unsigned int>(timeoutMs) : 0;
    libusb_fill_bulk_transfer(transfer, handle, endpoint, buffer, length, TransferDone, &completion,
                              timeout);
    LibUsbState& state = LibUsbState::Instance();
    libusb_context* context;
    {
        // Submitting and recording happen under one lock, so CancelTransfer can only find
        // transfers that were really submitted. A failed submit frees the transfer without ever
        // recording it.
        std::lock_guard<std::mutex> lock(state.Mutex());
        const int result = libusb_submit_transfer(transfer);
        if (result != LIBUSB_SUCCESS) {
            libusb_free_transfer(transfer);
            errno = ErrnoFor(result);
            return 0;
        }
        state.RecordTransfer(handle, endpoint, transfer);
        context = state.Context();
    }

    // libusb enforces the time-out itself; the deadline here only guards
    // against a transfer that never comes back.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout + 100 : 0);
    bool cancelled = false, cancelledAtDeadline = false, reported = false;
    Clock::time_point cancelledAt;
    // With timeoutMs 500 the deadline falls 600 ms after submission. libusb normally ends the
    // transfer at 500 ms as TIMED_OUT, and the transfer is cancelled here only if it is still
    // pending at 600 ms.
    while (completion.done.load() == 0) {
        // Each wait lasts at most 50 ms and returns early once flag is set, so the deadline and
        // the grace period are checked about that often.
        timeval slice{0, 50000};
        const int result =
            libusb_handle_events_timeout_completed(context, &slice, &completion.flag);
        if (completion.done.load() != 0) break;
        const bool late = timeout > 0 && Clock::now() >= deadline;
        // An interrupted wait is simply repeated. Any other event error, or passing the deadline,
        // cancels the transfer once, and the cancelled flag stops repeat cancels.
        if (!cancelled && ((result < 0 && result != LIBUSB_ERROR_INTERRUPTED) || late)) {
            libusb_cancel_transfer(transfer);
            cancelled = true;
            cancelledAtDeadline = late;
            cancelledAt = Clock::now();
        } else if (cancelled && !reported && Clock::now() - cancelledAt > kCancelGrace) {
            // libusb always completes a cancelled transfer; until it does it
            // may still write to the buffer, so it is waited for, not dropped.
            Logger::GetInstance()->Log(DQX_ERROR,
                                       "USB transfer has not completed since its cancellation");
            reported = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(state.Mutex());
        // The transfer leaves the map under the lock before it is freed, so CancelTransfer can no
        // longer reach it.
        state.ForgetTransfer(handle, endpoint, transfer);
    }
    int result = StatusResult(transfer->status);
    // A cancel made at the deadline reports TIMEOUT. A cancel caused by an event error stays IO.
    if (transfer->status == LIBUSB_TRANSFER_CANCELLED && cancelledAtDeadline)
        result = LIBUSB_ERROR_TIMEOUT;
    const int actual = transfer->actual_length;
    libusb_free_transfer(transfer);
    if (result == 0) return actual;
    errno = ErrnoFor(result);
    // A time-out still returns the bytes moved, for example 40 of 64, with errno set to ETIMEDOUT;
    // other failures return 0. errno is set only on failure, so a successful zero-length transfer
    // leaves it unchanged.
    return result == LIBUSB_ERROR_TIMEOUT ? actual : 0;
}

}  // namespace dqx::tvusb
