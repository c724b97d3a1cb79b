#ifndef DQX_TRANSPORT_LIBUSBSTATE_H
#define DQX_TRANSPORT_LIBUSBSTATE_H

#include <libusb.h>

#include <map>
#include <mutex>

namespace dqx {

// What the USB layer shares between all devices and threads: the libusb
// context, kept alive only while a device is open or a count or open is under
// way; the number of open device handles; and the transfer in flight on each
// endpoint of each handle, so that another thread can cancel it.
class LibUsbState {
public:
    static LibUsbState& Instance();

    // Holds the context alive for as long as it lives; the first one creates
    // the context (raises DQXE_USB_LIBRARY_INIT_FAILED).
    class Reference {
    public:
        Reference();
        ~Reference();
        Reference(const Reference&) = delete;
        Reference& operator=(const Reference&) = delete;
        libusb_context* Context() const { return context_; }

    private:
        libusb_context* context_;
    };

    std::mutex& Mutex() { return mutex_; }

    // Under Mutex().
    void HandleOpened() { ++openHandles_; }
    void HandleClosed();
    int OpenHandles() const { return openHandles_; }
    void RecordTransfer(libusb_device_handle* handle, unsigned char endpoint,
                        libusb_transfer* transfer);
    void ForgetTransfer(libusb_device_handle* handle, unsigned char endpoint,
                        libusb_transfer* transfer);
    libusb_transfer* TransferOn(libusb_device_handle* handle, unsigned char endpoint) const;
    libusb_context* Context() const { return context_; }

private:
    LibUsbState() = default;
    // Ends the context when nothing uses it any more. Under Mutex().
    void ReleaseContextIfUnused();

    std::mutex mutex_;
    libusb_context* context_ = nullptr;
    int references_ = 0;
    int openHandles_ = 0;
    std::map<libusb_device_handle*, std::map<unsigned char, libusb_transfer*>> inFlight_;
};

}  // namespace dqx

#endif
