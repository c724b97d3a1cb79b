#ifndef DQX_TRANSPORT_TVUSB_H
#define DQX_TRANSPORT_TVUSB_H

#include <libusb.h>

#include <string>

// The library's thin layer over libusb-1.0: counts and opens the maker's
// devices, runs bulk transfers with a time-out on the endpoint each device
// type uses, and maps libusb's results to error numbers (errno).
namespace dqx::tvusb {

constexpr int kVendorId = 0x0CD5;

// "LIBUSB_ERROR_IO" and so on; other values as their decimal number.
std::string ResultName(int result);
// The error number a libusb result stands for.
int ErrnoFor(int result);

// Endpoints by device type (the product ID). Raise DQXE_INVALID_DEVICE_TYPE
// for a type without USB endpoints; StreamIn raises DQXE_UNKNOWN_ERROR for a
// type that does not stream over USB.
unsigned char CommandOut(int productId);
unsigned char CommandIn(int productId);
unsigned char StreamIn(int productId);

// Attached devices of the maker with this product ID; 0 when they cannot be listed.
int CountDevices(int productId);
// Opens the device at the 1-based position among those with the product ID
// and claims its interface 0. Returns the libusb result (0 on success).
int OpenDevice(int position, int productId, libusb_device_handle** handle);
// Releases the interface and closes the handle; a null handle sets EINVAL.
void CloseDevice(libusb_device_handle* handle);

// Bulk transfers on the handle's command-out, command-reply and stream
// endpoints. Return the bytes transferred; on failure errno says why (ETIMEDOUT
// for a time-out, which may still have moved some bytes).
int Write(libusb_device_handle* handle, const unsigned char* data, int length, int timeoutMs);
int Read(libusb_device_handle* handle, unsigned char* buffer, int length, int timeoutMs);
int ReadStream(libusb_device_handle* handle, unsigned char* buffer, int length, int timeoutMs);
// Cancels the transfer in flight on the endpoint, if there is one.
void CancelTransfer(libusb_device_handle* handle, unsigned char endpoint);

// One bulk transfer, waited for until it completes: libusb ends it at its
// time-out, and it is cancelled should it outlive that.
int DoTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* buffer,
               int length, int timeoutMs);

// The product ID of an open device; -1 when its descriptor cannot be read.
int ProductOf(libusb_device_handle* handle);

}  // namespace dqx::tvusb

#endif
