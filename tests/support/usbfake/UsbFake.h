// A stand-in for libusb-1.0 in tests: the shared library exports the libusb
// functions the USB layer calls, with libusb's own signatures, so that an
// executable linking it before libusb-1.0 runs the library's real USB code
// against simulated devices. These functions plug devices in and out and
// inject faults; the counters tell whether everything opened was released.
//
// Each fake device is a dqxsim::SimDevice reached through the USB link:
// bulk OUT 0x01 takes one whole Modbus TCP packet, the reply is read from
// the command-reply endpoint (0x81 for type 9, else 0x82), and stream
// packets (stream target 2) from the stream endpoint (0x83 for types 3, 4,
// 6 and 7, 0x82 for type 9).
#pragma once

#include <cstdint>
#include <string>

#include "DeviceProfile.h"
#include "SimDevice.h"

namespace dqx::usbfake {

constexpr int kVendorId = 0x0CD5;

// The profile of a device attached by USB only: no network endpoints.
dqxsim::DeviceProfile UsbProfile(int type, uint32_t serial, const std::string& name = "");

// Plugs in a device (the profile's interface is taken as USB) and returns
// its id. Devices are listed in the order they were plugged in.
int Attach(const dqxsim::DeviceProfile& profile);
// Unplugs a device: it leaves the list, opens fail with LIBUSB_ERROR_NO_DEVICE,
// transfers in flight complete with LIBUSB_TRANSFER_NO_DEVICE and new ones are
// refused with LIBUSB_ERROR_NO_DEVICE.
void Detach(int id);
void DetachAll();

// libusb_open and libusb_claim_interface return this libusb error until it
// is set back to 0.
void SetOpenResult(int id, int libusbError);
void SetClaimResult(int id, int libusbError);
// Claims of the interface are shared with every process that shares claims
// through the same directory: a device (known by its serial number) claimed
// in one process is busy in the others until released or closed there.
void ShareClaimsThrough(const std::string& directory);
// libusb_init returns this libusb error (0: success).
void SetInitResult(int libusbError);

// The next count reads of the command-reply endpoint complete with
// LIBUSB_TRANSFER_STALL, without taking a queued reply.
void StallNextReads(int id, int count);
// The next reply loses its last missingBytes bytes.
void ShortNextReply(int id, int missingBytes);
// The next count commands are taken but not answered: the read times out.
void DropNextReplies(int id, int count);

// The simulated device behind an id, also after it was unplugged; the
// reference is good until Reset.
dqxsim::SimDevice& Device(int id);

// Contexts made by libusb_init and not yet ended by libusb_exit.
int AliveContexts();
// Handles opened by libusb_open and not yet closed.
int OpenHandles();
// Transfers submitted and not yet handed to their callback.
int InFlightTransfers();
// Every transfer libusb_submit_transfer accepted since the process started.
int SubmittedTransfers();

// Unplugs every device, forgets their ids and clears libusb_init's result;
// contexts and handles still open stay counted.
void Reset();

}  // namespace dqx::usbfake
