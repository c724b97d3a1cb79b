// The exported calls that open, close and describe devices.
#include <json/writer.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/ApiDevices.h"
#include "api/CallFrame.h"
#include "api/TevorakM.h"
#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "devices/InfoHandleManager.h"
#include "devices/OpenRequest.h"
#include "log/Logger.h"
#include "transport/Connection.h"

using dqx::AnyNull;

using dqx::DeviceFactory;
using dqx::DQXDev;
using dqx::OpenRequest;

using dqx::api::Device;

extern "C" {

// Only Handle is checked here. Identifier goes to OpenRequest::FromNumbers as given, and *Handle
// is written only after Open returns a device.
DQX_API int DQX_Open(int DeviceType, int ConnectionType, const char* Identifier, int* Handle) {
    if (AnyNull(Handle)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<DeviceFactory> factory = DeviceFactory::GetInstance();
        *Handle = factory->Open(OpenRequest::FromNumbers(DeviceType, ConnectionType, Identifier))
                      ->GetUserHandle();
        return DQXE_SUCCESS;
    });
}

// Works like DQX_Open, but the device and connection types arrive as text and go through
// OpenRequest::FromTexts; Identifier is not checked.
DQX_API int DQX_OpenS(const char* DeviceType, const char* ConnectionType, const char* Identifier,
                      int* Handle) {
    if (AnyNull(DeviceType, ConnectionType, Handle)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<DeviceFactory> factory = DeviceFactory::GetInstance();
        *Handle = factory->Open(OpenRequest::FromTexts(DeviceType, ConnectionType, Identifier))
                      ->GetUserHandle();
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_Close(int Handle) {
    return DQX_FRAME({
        DeviceFactory::GetInstance()->Close(Handle);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_CloseAll(void) {
    return DQX_FRAME({
        DeviceFactory::GetInstance()->CloseAll();
        return DQXE_SUCCESS;
    });
}

// Every output pointer is optional and a null one is skipped, so a caller can ask for only the
// fields it needs.
DQX_API int DQX_GetHandleInfo(int Handle, int* DeviceType, int* ConnectionType, int* SerialNumber,
                              int* IPAddress, int* Port, int* MaxBytesPerMB) {
    return DQX_FRAME({
        std::shared_ptr<dqx::Connection> connection = Device(Handle)->GetConnection();
        const dqx::DevAttributes& attributes = connection->GetAttributes();
        if (DeviceType) *DeviceType = attributes.GetDeviceType();
        if (ConnectionType) *ConnectionType = connection->GetPublicConnectionType();
        if (SerialNumber) *SerialNumber = static_cast<int>(attributes.GetSerialNumber());
        if (IPAddress) *IPAddress = static_cast<int>(connection->GetIPAddress());
        if (Port) *Port = connection->GetPort();
        if (MaxBytesPerMB) *MaxBytesPerMB = attributes.GetUsableMaxPacketBytes();
        return DQXE_SUCCESS;
    });
}

// Zero is what Internal_DQX_OpenAll leaves in InfoHandle when it stores no report, so cleaning it
// succeeds without reaching the manager.
DQX_API int DQX_CleanInfo(int InfoHandle) {
    if (InfoHandle == 0) return DQXE_SUCCESS;
    return DQX_FRAME({
        dqx::InfoHandleManager::GetInstance()->Clean(InfoHandle);
        return DQXE_SUCCESS;
    });
}

// A null Callback clears the device's reconnect callback. Otherwise a lambda is installed that
// forwards the handle to the C function pointer and returns its result.
DQX_API int DQX_RegisterDeviceReconnectCallback(int Handle, DQX_ReconnectCallback Callback) {
    return DQX_FRAME({
        std::shared_ptr<DQXDev> device = Device(Handle);
        if (Callback)
            device->SetReconnectCallback([Callback](int handle) { return Callback(handle); });
        else
            device->SetReconnectCallback(nullptr);
        return DQXE_SUCCESS;
    });
}

// aHandles gets one entry per opened device and no count is passed in, so it must have room for
// every handle OpenAll returns. The outputs are zeroed first, so a failure inside the frame leaves
// zero counts and no report.
DQX_API int Internal_DQX_OpenAll(int DeviceType, int ConnectionType, int* NumOpened, int* aHandles,
                                 int* NumErrors, int* InfoHandle, const char** Info) {
    if (AnyNull(NumOpened, aHandles)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        *NumOpened = 0;
        if (NumErrors) *NumErrors = 0;
        if (InfoHandle) *InfoHandle = 0;
        if (Info) *Info = nullptr;
        dqx::DiscoveryResults results;
        std::vector<int> handles = DeviceFactory::GetInstance()->OpenAll(
            OpenRequest::FromNumbers(DeviceType, ConnectionType, OpenRequest::kAnyIdentifier),
            results);
        *NumOpened = static_cast<int>(handles.size());
        for (size_t i = 0; i < handles.size(); ++i) aHandles[i] = handles[i];
        if (NumErrors) *NumErrors = static_cast<int>(results.RecordedCodes().size());
        if (InfoHandle && Info) {
            // Empty indentation makes the writer produce compact single-line JSON.
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            Json::Value report = results.Report();
            // returnedDevices is set to an empty array before appending, so the stored report
            // carries the key even when discovery found no connection.
            report["returnedDevices"] = Json::Value(Json::arrayValue);
            for (const auto& connection : results.Connections())
                report["returnedDevices"].append(
                    dqx::DiscoveryResults::DeviceObject(*connection, true));
            *InfoHandle = dqx::InfoHandleManager::GetInstance()->Store(
                Json::writeString(writer, report), Info);
        }
        return DQXE_SUCCESS;
    });
}

DQX_API int Internal_DQX_GetHandles(int* InfoHandle, const char** Info) {
    if (AnyNull(InfoHandle, Info)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        *InfoHandle = DeviceFactory::GetInstance()->GetHandlesJson(Info);
        return DQXE_SUCCESS;
    });
}

// The mode is checked before the handle is used, so an unsupported mode returns DQXE_INVALID_VALUE
// whatever the handle.
DQX_API int Internal_DQX_SetOpenMode(int Handle, int Mode) {
    return DQX_FRAME({
        if (Mode != DQXDev::kKeep && Mode != DQXDev::kYieldToOtherProcess)
            return DQXE_INVALID_VALUE;
        Device(Handle)->SetOpenMode(Mode);
        return DQXE_SUCCESS;
    });
}

}  // extern "C"
