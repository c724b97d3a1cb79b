/*
 * Serves the device query: GetDevice narrows the call's deadline to an internal one and passes the
 * request to Answer. Answer finds the USB device by its native identifier and describes it. Only
 * when the device was opened in yield mode does it try to release the device to the asking process
 * before that deadline. Library errors arrive as thrown ints and become gRPC statuses, with the
 * reply cleared. The anonymous helpers convert between the protocol messages and the library's
 * device and claim types.
 */
#include "rpc/TVMumbleImpl.h"

#include <cstdint>

#include "api/TevorakM.h"
#include "devices/DeviceFactory.h"

namespace dqx {

namespace {
// A caller that set no deadline still gets an answer in bounded time.
constexpr auto kLongestCall = std::chrono::seconds(10);

// Reads the connection and its attributes, and lets the medium decide whether network fields are
// filled.
tevorak::DeviceDescription Describe(const DQXDev& device) {
    const std::shared_ptr<Connection> connection = device.GetConnection();
    const DevAttributes& attributes = connection->GetAttributes();
    tevorak::DeviceDescription description;
    description.set_user_handle(device.GetUserHandle());
    description.set_device_type(attributes.GetDeviceType());
    description.set_dqx_connection_type(connection->GetMedium());
    description.set_protocol(connection->GetProtocol());
    description.set_serial_number(static_cast<int32_t>(attributes.GetSerialNumber()));
    description.set_name(attributes.GetName());
    description.set_firmware(attributes.GetFirmwareVersion());
    // A USB connection has no address, so ip and port stay unset in its description.
    if (connection->GetMedium() != DQX_ctUSB) {
        description.set_ip(static_cast<int32_t>(connection->GetIdentifier()));
        description.set_port(connection->GetPort());
    }
    description.set_usable_max_packet_bytes(attributes.GetUsableMaxPacketBytes());
    description.set_open_mode(device.GetOpenMode());
    return description;
}

ProcessClaim ToClaim(const tevorak::ProcessDescription& process) {
    return ProcessClaim{process.process_id(), process.process_name(), process.mumble_port()};
}

// The inverse of ToClaim: queryPort goes back into mumble_port.
tevorak::ProcessDescription FromClaim(const ProcessClaim& claim) {
    tevorak::ProcessDescription process;
    process.set_process_id(claim.processId);
    process.set_process_name(claim.processName);
    process.set_mumble_port(claim.queryPort);
    return process;
}
}  // namespace

// Example with now at 0: a deadline at 1000 ms leaves 1000, giving 1000 - 3 - 200 = 797 ms. A call
// with no deadline set (far future) is capped to 10 s, giving 10000 - 3 - 2000 = 7997 ms.
TVMumbleImpl::Clock::time_point TVMumbleImpl::InternalDeadline(Clock::time_point callDeadline,
                                                               Clock::time_point now) {
    if (callDeadline <= now) return now + std::chrono::milliseconds(1);
    if (callDeadline - now > kLongestCall) callDeadline = now + kLongestCall;
    // Whole milliseconds, and the fifth is truncated too, so 7 ms left gives 7 - 3 - 1 = 3 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(callDeadline - now);
    return callDeadline - std::chrono::milliseconds(3) -
           std::chrono::milliseconds(static_cast<int64_t>(0.2 * static_cast<double>(left.count())));
}

grpc::Status TVMumbleImpl::GetDevice(grpc::ServerContext* context,
                                     const tevorak::DeviceDescriptionRequest* request,
                                     tevorak::DeviceResults* reply) {
    return Answer(*request, InternalDeadline(context->deadline(), Clock::now()), reply);
}

grpc::Status TVMumbleImpl::Answer(const tevorak::DeviceDescriptionRequest& request,
                                  Clock::time_point deadline, tevorak::DeviceResults* reply) {
    // A zero identifier means the request asked by some other field, which this handler does not
    // serve.
    if (request.native_usb_identifier() == 0)
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                            "The only supported DeviceDescriptionRequest for this version of DQX "
                            "is for native_usb_identifier.");
    try {
        // Keeps the identifier's low 32 bits as a signed position, so 0x100000005 becomes 5.
        const auto position = static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<uint64_t>(request.native_usb_identifier())));
        std::shared_ptr<DeviceFactory> factory = DeviceFactory::GetInstance();
        std::shared_ptr<DQXDev> device = factory->FindUsbDevice(position, request.device_type());
        tevorak::DeviceResult result;
        *result.mutable_device_description() = Describe(*device);
        result.set_is_device_released(false);
        // Devices in any other open mode are reported as still held, with is_device_released left
        // false.
        if (device->GetOpenMode() == DQXDev::kYieldToOtherProcess) {
            // The deadline on the steady clock, so that a clock change cannot stretch it.
            const auto steadyDeadline =
                std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline -
                                                                                Clock::now());
            if (factory->ReleaseToOtherProcess(device, ToClaim(request.requesting_process()),
                                               steadyDeadline)) {
                *result.mutable_yielded_to() = FromClaim(device->GetClaimer());
                result.set_is_device_released(true);
            }
        }
        *reply->add_device_results() = std::move(result);
        return grpc::Status::OK;
    } catch (int code) {
        reply->Clear();
        // Only DQXE_HANDLE_NOT_OPEN gets its own status; every other int code, and any other
        // exception below, becomes INTERNAL with the reply emptied.
        if (code == DQXE_HANDLE_NOT_OPEN)
            return grpc::Status(
                grpc::StatusCode::NOT_FOUND,
                "The given device is not currently claimed or initialized by this DQX instance.");
        return grpc::Status(grpc::StatusCode::INTERNAL, "An error occurred");
    } catch (...) {
        reply->Clear();
        return grpc::Status(grpc::StatusCode::INTERNAL, "An error occurred");
    }
}

}  // namespace dqx
