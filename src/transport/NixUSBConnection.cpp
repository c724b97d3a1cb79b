/*
 * Carries commands to a USB device as bulk transfers and closes the device handle without pulling
 * it out from under a transfer. Three locks work together. ioMutex_ keeps command writes and reads
 * one at a time, and closeMutex_ keeps closes one at a time. handleMutex_ is held shared by every
 * transfer, including stream reads that take no ioMutex_, and exclusively by the final close.
 * Where more than one is taken, the order is ioMutex_, closeMutex_, handleMutex_.
 */
#include "transport/NixUSBConnection.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "transport/TVUSB.h"

namespace dqx {

// The position becomes the identifier, and the handle pointer is kept as the integer low-level
// handle; Handle() casts it back.
NixUSBConnection::NixUSBConnection(int pipe, int position, libusb_device_handle* handle,
                                   int userHandle)
    : Connection(kMediumUsb, kProtocolUsb, pipe, kConnected, static_cast<uint32_t>(position),
                 static_cast<int64_t>(reinterpret_cast<intptr_t>(handle)), userHandle) {}

NixUSBConnection::~NixUSBConnection() {
    try {
        std::lock_guard<std::mutex> lock(closeMutex_);
        CloseDeviceLocked();
    } catch (...) {
    }
}

libusb_device_handle* NixUSBConnection::Handle() const {
    return reinterpret_cast<libusb_device_handle*>(static_cast<intptr_t>(GetLowLevelHandle()));
}

void NixUSBConnection::CloseDeviceLocked() {
    // Marking the link closed first makes later calls return here. It also makes transfers that
    // take the shared lock afterwards fail on IsOpen instead of using the handle.
    if (!IsOpen()) return;
    SetOpen(false);
    libusb_device_handle* handle = Handle();
    const int type = GetAttributes().GetDeviceType();
    for (auto endpoint : {&tvusb::CommandOut, &tvusb::CommandIn, &tvusb::StreamIn}) {
        try {
            tvusb::CancelTransfer(handle, endpoint(type));
        } catch (int) {
            // The type has no such endpoint.
        }
    }
    // Waits for transfers still holding the shared lock, which the cancellations above bring back.
    std::unique_lock<std::shared_mutex> exclusive(handleMutex_);
    tvusb::CloseDevice(handle);
}

void NixUSBConnection::CloseLowLevel() {
    // Taking ioMutex_ first waits for a command write or read under way to finish; Close skips it,
    // so it can cancel such a transfer instead.
    std::lock_guard<std::mutex> io(ioMutex_);
    std::lock_guard<std::mutex> close(closeMutex_);
    CloseDeviceLocked();
}

void NixUSBConnection::Close() {
    std::lock_guard<std::mutex> close(closeMutex_);
    CloseDeviceLocked();
}

int NixUSBConnection::WriteBytes(const uint8_t* data, int length, int timeoutMs) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    logger->LogPacket(GetUserHandle(), 1, data, length);
    int written;
    {
        std::lock_guard<std::mutex> io(ioMutex_);
        std::shared_lock<std::shared_mutex> handle(handleMutex_);
        // The packet is logged before this check, so a failed send still appears in the log.
        if (!IsOpen()) throw static_cast<int>(DQXE_PACKET_SEND_FAILED);
        errno = 0;
        written = tvusb::Write(Handle(), data, length, timeoutMs);
    }
    if (written == length) return written;
    const int error = errno;
    logger->Log(DQX_WARNING,
                "Packet send failure to lowlevel handle: " + std::to_string(GetLowLevelHandle()) +
                    ", error: " + std::strerror(error));
    throw static_cast<int>(written > 0 ? DQXE_PACKET_PARTIALLY_SENT : DQXE_PACKET_SEND_FAILED);
}

void NixUSBConnection::ReadBytes(uint8_t* buffer, int size, int* received, int timeoutMs) {
    int count;
    {
        std::lock_guard<std::mutex> io(ioMutex_);
        std::shared_lock<std::shared_mutex> handle(handleMutex_);
        if (!IsOpen()) {
            *received = -1;
            throw static_cast<int>(DQXE_NO_RESPONSE_BYTES);
        }
        count = tvusb::Read(Handle(), buffer, size, timeoutMs);
    }
    *received = count;
    if (count <= 0) throw static_cast<int>(DQXE_NO_RESPONSE_BYTES);
    Logger::GetInstance()->LogPacket(GetUserHandle(), 0, buffer, count);
    if (count != size) throw static_cast<int>(DQXE_INCORRECT_NUM_RESPONSE_BYTES);
}

void NixUSBConnection::PrepareForDevice(int deviceType) {
    // A request for any type (or the K series) is checked against the type
    // the device itself reports.
    if (deviceType == DQX_dtANY || deviceType == DQX_dtKSERIES)
        deviceType = tvusb::ProductOf(Handle());
    // The endpoint is not kept: the call is made for the error it raises when the type has none.
    tvusb::CommandIn(deviceType);
}

int NixUSBConnection::ReadStream(uint8_t* buffer, int size, int timeoutMs) {
    std::shared_lock<std::shared_mutex> handle(handleMutex_);
    if (!IsOpen()) {
        errno = ENXIO;
        return 0;
    }
    // The shared lock keeps the handle open for the whole read, and a close that needs it
    // exclusively waits.
    return tvusb::ReadStream(Handle(), buffer, size, timeoutMs);
}

void NixUSBConnection::CancelStreamRead() {
    if (!IsOpen()) return;
    // Only a transfer still recorded in flight is reached: one that already
    // ended and was freed is not.
    tvusb::CancelTransfer(Handle(), tvusb::StreamIn(GetAttributes().GetDeviceType()));
}

}  // namespace dqx
