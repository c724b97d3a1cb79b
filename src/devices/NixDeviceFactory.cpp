/*
 * Linux side of the device registry: TCP links through POSIX sockets, USB devices through tvusb
 * and libusb, stream links for open devices, and signal handling. OpenUsbOfType walks the attached
 * devices of one type, skips those already open in this process and hands each remaining position
 * to OpenUsbDevice. OpenUsbDevice takes a cross-process named lock and opens the device, asking
 * the holding process to release it when RPC is enabled, then initialises it. Failures become int
 * codes that OpenUsbOfType records in the DiscoveryResults with a USB hint object. OnSignal closes
 * every device, flushes the log and re-sends the signal.
 */
#include "devices/NixDeviceFactory.h"

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DiscoveryResults.h"
#include "devices/OpenRequest.h"
#include "log/Logger.h"
#include "platform/NamedMutexLock.h"
#include "transport/NixTCPAutoResponseConnection.h"
#include "transport/NixTCPConnection.h"
#include "transport/NixUSBAutoResponseConnection.h"
#include "transport/NixUSBConnection.h"
#include "transport/TVUSB.h"
#include "transport/TcpSocket.h"

namespace dqx {

NixDeviceFactory::~NixDeviceFactory() {
    // The signal thread uses this registry: it ends before anything goes.
    signals_.Stop();
}

void NixDeviceFactory::InstallSignalHandling() {
    // The lambda captures this, so the watch must be stopped before the object goes, which the
    // destructor does.
    signals_.Install([this](int signal) { OnSignal(signal); });
}

void NixDeviceFactory::StopSignalHandling() {
    signals_.Stop();
}

void NixDeviceFactory::OnSignal(int signal) {
    // Failures while closing or logging are swallowed so the signal is always sent to the process
    // again.
    try {
        CloseEverything();
    } catch (...) {
    }
    try {
        std::shared_ptr<Logger> logger = Logger::GetInstance();
        logger->Log(DQX_FATAL,
                    "Caught signal: " + std::to_string(signal) + ", all devices have been closed");
        // The process ends with the signal: the line must be in the file first.
        logger->Flush();
    } catch (...) {
    }
    // The dispositions are the default ones again, so this ends the process
    // (or stops it, for a terminal stop).
    const int result = kill(getpid(), signal);
    // kill returns 0 on success and -1 on failure, which is what the message prints.
    if (result != 0)
        std::fprintf(stderr, "Could not send signal %d to self process %d, kill failed with: %d\n",
                     signal, static_cast<int>(getpid()), result);
}

// Before connecting, closes the low-level link of any registered device whose lost TCP connection
// uses the same address and port.
std::shared_ptr<Connection> NixDeviceFactory::OpenTcpLowLevel(uint32_t ip, int port, int timeoutMs,
                                                              int handle) {
    // A lost link to the same endpoint would otherwise keep its socket.
    for (int registered : GetHandles()) {
        std::shared_ptr<DQXDev> device;
        try {
            // A handle may disappear between GetHandles and GetDevice; its int error just skips
            // it.
            device = GetDevice(registered);
        } catch (int) {
            continue;
        }
        std::shared_ptr<Connection> old = device->GetConnection();
        if (old->GetProtocol() == kProtocolTcp && old->GetIdentifier() == ip &&
            old->GetPort() == port && old->GetState() == kLost)
            old->CloseLowLevel();
    }
    // The address is held in network byte order, so it goes straight into s_addr and is turned
    // into dotted text for ConnectWithTimeout.
    in_addr address;
    address.s_addr = ip;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    // The fourth argument is where MakeStreamConnection passes its configured receive buffer size;
    // here it is 0.
    int socket = tcp::ConnectWithTimeout(text, port, timeoutMs, 0);
    return std::make_shared<NixTCPConnection>(port, ip, socket, handle);
}

namespace {
// The hint of a USB device in the report: no address, the type looked for.
Json::Value UsbHint(int deviceType) {
    // Assigning Json::Value() makes "ip" and "port" JSON null, and "discovered" is false.
    Json::Value hint;
    hint["ip"] = Json::Value();
    hint["port"] = Json::Value();
    hint["knownDeviceType"] = deviceType;
    hint["initProtocol"] = "USB";
    hint["discovered"] = false;
    return hint;
}
}  // namespace

namespace {
// What libusb says when another process has the device.
bool IsClaimedElsewhere(int result) {
    // Both BUSY and ACCESS count as the device being held by another process.
    return result == LIBUSB_ERROR_BUSY || result == LIBUSB_ERROR_ACCESS;
}
}  // namespace

void NixDeviceFactory::OpenUsbOfType(int deviceType, const SearchSpec& spec,
                                     DiscoveryResults& results) {
    const int count = tvusb::CountDevices(deviceType);
    // Positions are 1-based, from 1 up to the count tvusb reports for the type.
    for (int position = 1; position <= count; ++position) {
        if (UsbDeviceOpen(position, deviceType)) continue;
        try {
            std::shared_ptr<Connection> connection =
                OpenUsbDevice(position, deviceType, spec, results);
            // A null connection means initialisation failed or the claim was already recorded, so
            // nothing is added; only connections that match the request are kept.
            if (connection && Matches(*connection, spec.request)) results.Add(connection);
        } catch (int code) {
            // The older models are named by their own codes.
            if (deviceType == DQX_dtV2) code = DQXE_V2_NOT_SUPPORTED_BY_DQX;
            // Only V2, VE5 and V1 get their code replaced; other types keep the code that was
            // thrown.
            if (deviceType == DQX_dtVE5) code = DQXE_VE5NOT_SUPPORTED_BY_DQX;
            if (deviceType == DQX_dtV1) code = DQXE_V1_NOT_SUPPORTED_BY_DQX;
            // The failure record carries the hint and empty load-success and load-failure arrays.
            Json::Value initFailure;
            initFailure["deviceHints"] = UsbHint(deviceType);
            initFailure["attributeLoadFailures"] = Json::Value(Json::arrayValue);
            initFailure["attributeLoadSuccesses"] = Json::Value(Json::arrayValue);
            results.Record(code, "Error while opening USB device", initFailure);
        }
    }
}

std::shared_ptr<Connection> NixDeviceFactory::OpenUsbDevice(int position, int deviceType,
                                                            const SearchSpec& spec,
                                                            DiscoveryResults& results) {
    // One process at a time opens a given device, up to and including its
    // initialisation.
    NamedMutexLock lock(
        "dqx_usb_" + std::to_string(position) + "_prod_" + std::to_string(deviceType),
        LibraryConfigurations::GetInstance()->GetInt("DQX_RPC_TIMEOUT_MS"));
    libusb_device_handle* handle = nullptr;
    int result = tvusb::OpenDevice(position, deviceType, &handle);
    if (IsClaimedElsewhere(result)) {
        if (!LibraryConfigurations::GetInstance()->GetBool("DQX_RPC_ENABLE"))
            throw static_cast<int>(DQXE_DEVICE_CLAIMED_ELSEWHERE);
        // Another process holds it: ask it to let the device go.
        ReleaseAnswer answer;
        // With RPC enabled, the holder is asked to release; the device is opened again only if it
        // answered that it released it.
        const bool answered = RequestDeviceRelease(position, deviceType, &answer);
        if (answered && answer.released) result = tvusb::OpenDevice(position, deviceType, &handle);
        // Nobody answered for it: the same failure as without the coordination.
        if (IsClaimedElsewhere(result) && !answered)
            throw static_cast<int>(DQXE_DEVICE_CLAIMED_ELSEWHERE);
        // Still claimed though someone answered: either the holder refused or the reopen failed.
        // The holder's process, pid, type, serial and name go into the report, and the function
        // returns null instead of throwing, so OpenUsbOfType records nothing more.
        if (IsClaimedElsewhere(result)) {
            std::string text = "process '" + answer.holder.processName + "'" + " (pid " +
                               std::to_string(answer.holder.processId) + ")" +
                               " has claimed USB connection to " +
                               OpenRequest::DeviceTypeName(answer.deviceType) + " with serial# " +
                               std::to_string(answer.serialNumber) + " named " + answer.name;
            results.Record(DQXE_DEVICE_CLAIMED_ELSEWHERE, text);
            return nullptr;
        }
    }
    // NOT_FOUND and NO_DEVICE map to DQXE_DEVICE_NOT_FOUND; every other non-success result maps to
    // DQXE_USB_OPEN_FAILED.
    switch (result) {
        case LIBUSB_SUCCESS:
            break;
        case LIBUSB_ERROR_NOT_FOUND:
        case LIBUSB_ERROR_NO_DEVICE:
            throw static_cast<int>(DQXE_DEVICE_NOT_FOUND);
        default:
            throw static_cast<int>(DQXE_USB_OPEN_FAILED);
    }
    // Checked again after the open, since the position may have been opened in this process after
    // the check in OpenUsbOfType; the fresh libusb handle is closed before throwing.
    if (UsbDeviceOpen(position, deviceType)) {
        tvusb::CloseDevice(handle);
        throw static_cast<int>(DQXE_DEVICE_ALREADY_OPEN_IN_PROCESS);
    }
    // The user handle is taken before initialisation so the trace line and InitializeDevice can
    // name the device.
    const int userHandle = NextHandle();
    auto connection =
        std::make_shared<NixUSBConnection>(spec.request.usbPipe, position, handle, userHandle);
    connection->GetAttributes().SetDeviceType(deviceType);
    Logger::GetInstance()->LogFormattedForDevice(
        DQX_TRACE, userHandle, "Opening lowlevel USB connection to device type %s, identifier %d",
        OpenRequest::DeviceTypeName(deviceType), position);
    const int timeoutMs = LibraryConfigurations::GetInstance()->GetInt("DQX_USB_OPEN_TIMEOUT_MS");
    // InitializeDevice gets the results and the USB hint so it can report its own failure; false
    // gives null.
    if (!InitializeDevice(connection, spec.request, timeoutMs, &results, UsbHint(deviceType)))
        return nullptr;
    return connection;
}

std::unique_ptr<AutoResponseConnection> NixDeviceFactory::MakeStreamConnection(
    const std::shared_ptr<DQXDev>& device) {
    // USB devices reuse the command link's libusb connection; network devices get a new TCP socket
    // to the device's stream port, with timeouts chosen by medium.
    std::shared_ptr<Connection> command = device->GetConnection();
    if (command->GetMedium() == kMediumUsb) {
        // USB devices push on their stream endpoint, read through their own link.
        auto usb = std::dynamic_pointer_cast<NixUSBConnection>(command);
        // A USB medium on a connection that is not a NixUSBConnection cannot serve a stream, so it
        // is refused like a non-network medium.
        if (!usb) throw static_cast<int>(DQXE_INVALID_CONNECTION_TYPE);
        return std::make_unique<NixUSBAutoResponseConnection>(
            usb, LibraryConfigurations::GetInstance()->GetInt("DQX_USB_SEND_RECEIVE_TIMEOUT_MS"));
    }
    if (!command->IsNetwork()) throw static_cast<int>(DQXE_INVALID_CONNECTION_TYPE);
    const int medium = command->GetMedium();
    const int receiveBuffer =
        LibraryConfigurations::GetInstance()->GetInt("DQX_STREAM_TCP_RECEIVE_BUFFER_SIZE");
    const int socket =
        tcp::ConnectWithTimeout(command->GetIdentifierString(), device->GetStreamPort(),
                                OpenTimeoutForMedium(medium), receiveBuffer);
    auto connection =
        std::make_unique<NixTCPAutoResponseConnection>(socket, device->GetUserHandle());
    connection->SetTimeout(SendReceiveTimeoutForMedium(medium));
    return connection;
}

}  // namespace dqx
