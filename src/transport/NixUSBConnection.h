#ifndef DQX_TRANSPORT_NIXUSBCONNECTION_H
#define DQX_TRANSPORT_NIXUSBCONNECTION_H

#include <libusb.h>

#include <mutex>
#include <shared_mutex>

#include "transport/Connection.h"

namespace dqx {

// The command link of a device attached by USB: bulk transfers through the
// library's USB layer. A USB link cannot be repaired in place; a device that
// went away is found and opened again.
class NixUSBConnection : public Connection {
public:
    // position: the device's 1-based place among attached devices of its
    // product ID; handle: opened and claimed by the USB layer (owned from now on).
    NixUSBConnection(int pipe, int position, libusb_device_handle* handle, int userHandle);
    ~NixUSBConnection() override;

    void CloseLowLevel() override;
    void Close() override;
    int WriteBytes(const uint8_t* data, int length, int timeoutMs) override;
    void ReadBytes(uint8_t* buffer, int size, int* received, int timeoutMs) override;
    // Raises DQXE_INVALID_DEVICE_TYPE for a type without USB endpoints.
    void PrepareForDevice(int deviceType) override;
    bool ReadStaleBytes() override { return false; }
    bool Reconnect() override { return false; }
    bool ShouldReconnect() override { return false; }
    bool ReconnectAttemptsExhausted() override { return true; }

    // Reads one stream packet from the stream endpoint (the stream receiver);
    // returns the bytes read, 0 with errno set on failure.
    int ReadStream(uint8_t* buffer, int size, int timeoutMs);
    // Ends a stream read under way on another thread.
    void CancelStreamRead();

private:
    libusb_device_handle* Handle() const;
    void CloseDeviceLocked();

    std::mutex ioMutex_;
    std::mutex closeMutex_;
    // Held shared by every transfer and exclusively by the close, so that the
    // handle is never closed under a transfer: the close cancels what is in
    // flight first, so it waits only for the cancellations to come back.
    std::shared_mutex handleMutex_;
};

}  // namespace dqx

#endif
