// The exported C functions. Each checks its pointers, then runs its work inside
// the call frame, which turns every failure into an error code.
#include <algorithm>
#include <cstring>
#include <string>

#include <json/writer.h>

#include <vector>

#include "api/CallFrame.h"
#include "api/DecoratedAPI.h"
#include "api/RawModbus.h"
#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "devices/InfoHandleManager.h"
#include "devices/OpenRequest.h"
#include "transport/Connection.h"

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "config/TextRules.h"
#include "constants/ErrorInterpreter.h"
#include "constants/ModbusInterpreter.h"
#include "log/Logger.h"

using dqx::AnyNull;
using dqx::LibraryConfigurations;
using dqx::Logger;

extern "C" {

// WriteNumeric signals an unrecognised parameter by returning false, which becomes
// DQXE_UNKNOWN_CONFIG_NAME.
DQX_API int DQX_WriteLibraryConfigS(const char* Parameter, double Value) {
    if (AnyNull(Parameter)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (!LibraryConfigurations::GetInstance()->WriteNumeric(Parameter, Value))
            return DQXE_UNKNOWN_CONFIG_NAME;
        return DQXE_SUCCESS;
    });
}

// The parameter is first offered as a text setting. WriteFromText tries it only when WriteTextItem
// declines, and the name is reported unknown only if both decline.
DQX_API int DQX_WriteLibraryConfigStringS(const char* Parameter, const char* String) {
    if (AnyNull(Parameter, String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
        if (settings->WriteTextItem(Parameter, String)) return DQXE_SUCCESS;
        if (!settings->WriteFromText(Parameter, String)) return DQXE_UNKNOWN_CONFIG_NAME;
        return DQXE_SUCCESS;
    });
}

// The library version name is compared without regard to case and answered from the constant,
// without reading the configuration object.
DQX_API int DQX_ReadLibraryConfigS(const char* Parameter, double* Value) {
    if (AnyNull(Parameter, Value)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (dqx::EqualsIgnoreCase(Parameter, DQX_LIBRARY_VERSION)) {
            *Value = LibraryConfigurations::kLibraryVersion;
            return DQXE_SUCCESS;
        }
        *Value = LibraryConfigurations::GetInstance()->ReadNumeric(Parameter);
        return DQXE_SUCCESS;
    });
}

// At most DQX_CONFIG_STRING_SIZE - 1 characters are copied, followed by a terminator, so String
// must hold DQX_CONFIG_STRING_SIZE bytes. A longer value is cut short rather than reported.
DQX_API int DQX_ReadLibraryConfigStringS(const char* Parameter, char* String) {
    if (AnyNull(Parameter, String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::string text;
        if (!LibraryConfigurations::GetInstance()->ReadTextItem(Parameter, &text))
            return DQXE_UNKNOWN_CONFIG_NAME;
        size_t copied =
            text.size() < DQX_CONFIG_STRING_SIZE - 1 ? text.size() : DQX_CONFIG_STRING_SIZE - 1;
        std::memset(String, 0, copied);
        std::memcpy(String, text.data(), copied);
        String[copied] = '\0';
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_LoadConfigurationFile(const char* FileName) {
    if (AnyNull(FileName)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        LibraryConfigurations::GetInstance()->LoadConfigurationFile(FileName);
        return DQXE_SUCCESS;
    });
}

// The logger's writer state after logging is returned, so the caller learns whether the log writer
// is working.
DQX_API int DQX_Log(int Level, const char* String) {
    if (AnyNull(String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<Logger> logger = Logger::GetInstance();
        logger->Log(Level, String);
        return logger->GetWriterState();
    });
}

// The file is reset only when the writer reports success. Otherwise that state is returned and the
// file is left as it is.
DQX_API int DQX_ResetLog(void) {
    return DQX_FRAME({
        std::shared_ptr<Logger> logger = Logger::GetInstance();
        int state = logger->GetWriterState();
        if (state != DQXE_SUCCESS) return state;
        logger->ResetFile();
        return DQXE_SUCCESS;
    });
}

}  // extern "C"

// Devices: open, close, information; register access by address.

using dqx::DeviceFactory;
using dqx::DQXDev;
using dqx::OpenRequest;

namespace {
// Looks up a handle's device through the factory singleton. The exported calls use it inside their
// frames, so a failed lookup becomes their error code.
std::shared_ptr<DQXDev> Device(int handle) {
    return DeviceFactory::GetInstance()->GetDevice(handle);
}
}  // namespace

extern "C" {

// Only the output pointer is checked before the frame. The open request is built from the numeric
// types and the identifier as given.
DQX_API int DQX_Open(int DeviceType, int ConnectionType, const char* Identifier, int* Handle) {
    if (AnyNull(Handle)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<DeviceFactory> factory = DeviceFactory::GetInstance();
        *Handle = factory->Open(OpenRequest::FromNumbers(DeviceType, ConnectionType, Identifier))
                      ->GetUserHandle();
        return DQXE_SUCCESS;
    });
}

// Text variant of DQX_Open. Both type names must be non-null, while Identifier is passed to
// FromTexts without a check.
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

// Null output pointers are skipped, so each field can be requested on its own. The serial number
// and IP address are cast to int.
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

// A zero info handle means no report was stored, so it succeeds without a lookup.
DQX_API int DQX_CleanInfo(int InfoHandle) {
    if (InfoHandle == 0) return DQXE_SUCCESS;
    return DQX_FRAME({
        dqx::InfoHandleManager::GetInstance()->Clean(InfoHandle);
        return DQXE_SUCCESS;
    });
}

// A non-null Callback is wrapped in a lambda that forwards the handle; a null one clears the
// device's callback.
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

// Counts and report outputs are zeroed before discovery, so they stay defined if the frame fails.
// aHandles receives every handle without a size bound, so it must fit all the devices OpenAll
// opens.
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
            // No indentation keeps the stored report on one line.
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            Json::Value report = results.Report();
            // The key is replaced with an empty array before appending, so it is present even when
            // discovery returned no connection.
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

// The mode is validated before the device lookup, so an unsupported mode gives DQXE_INVALID_VALUE
// even for an invalid handle.
DQX_API int Internal_DQX_SetOpenMode(int Handle, int Mode) {
    return DQX_FRAME({
        if (Mode != DQXDev::kKeep && Mode != DQXDev::kYieldToOtherProcess)
            return DQXE_INVALID_VALUE;
        Device(Handle)->SetOpenMode(Mode);
        return DQXE_SUCCESS;
    });
}

// No pointer is checked here. The arrays and ErrorAddress go straight to AddressesCore.
DQX_API int DQX_eAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                           const int* aWrites, const int* aNumValues, double* aValues,
                           int* ErrorAddress) {
    return DQX_FRAME({
        std::shared_ptr<DQXDev> device = Device(Handle);
        dqx::regs::AddressesCore(device, NumFrames, aAddresses, aTypes, aWrites, aNumValues,
                                 aValues, ErrorAddress);
        return DQXE_SUCCESS;
    });
}

// Builds direction and count arrays of NumFrames entries each, with the same direction throughout
// and a count of 1 per frame, so aValues holds exactly one value per frame. The device is looked
// up before NumFrames is checked, so an invalid handle is reported ahead of a bad frame count.
static int SameDirectionFrames(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                               double* aValues, int* ErrorAddress, int direction) {
    if (AnyNull(aAddresses, aTypes, aValues, ErrorAddress)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<DQXDev> device = Device(Handle);
        if (NumFrames < 1) {
            dqx::Logger::GetInstance()->Log(DQX_ERROR, "NumFrames must be greater than 0");
            return DQXE_INVALID_VALUE;
        }
        std::vector<int> directions(static_cast<size_t>(NumFrames), direction);
        std::vector<int> counts(static_cast<size_t>(NumFrames), 1);
        dqx::regs::AddressesCore(device, NumFrames, aAddresses, aTypes, directions.data(),
                                 counts.data(), aValues, ErrorAddress);
        return DQXE_SUCCESS;
    });
}

// Reads and writes share SameDirectionFrames and differ only in the direction stored for every
// frame.
DQX_API int DQX_eReadAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                               double* aValues, int* ErrorAddress) {
    return SameDirectionFrames(Handle, NumFrames, aAddresses, aTypes, aValues, ErrorAddress,
                               DQX_READ);
}

DQX_API int DQX_eWriteAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                                const double* aValues, int* ErrorAddress) {
    // Write values are never changed; the core takes a non-const array for reads.
    return SameDirectionFrames(Handle, NumFrames, aAddresses, aTypes, const_cast<double*>(aValues),
                               ErrorAddress, DQX_WRITE);
}

// The value is read into a local and copied to Value only after SingleValue returns, so a failed
// read leaves the caller's value untouched.
DQX_API int DQX_eReadAddress(int Handle, int Address, int Type, double* Value) {
    if (AnyNull(Value)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<DQXDev> device = Device(Handle);
        double value = 0;
        dqx::regs::SingleValue(device, DQX_READ, Address, Type, &value);
        *Value = value;
        return DQXE_SUCCESS;
    });
}

// The type is checked before the device lookup. String and byte types are tested first so they get
// DQXE_STRING_TYPE_NOT_ALLOWED; any other type outside the DQX_UINT16 to DQX_FLOAT32 range gets
// DQXE_INVALID_DATA_TYPE.
DQX_API int DQX_eWriteAddress(int Handle, int Address, int Type, double Value) {
    return DQX_FRAME({
        if (Type == DQX_STRING || Type == DQX_BYTE) return DQXE_STRING_TYPE_NOT_ALLOWED;
        if (Type < DQX_UINT16 || Type > DQX_FLOAT32) return DQXE_INVALID_DATA_TYPE;
        std::shared_ptr<DQXDev> device = Device(Handle);
        dqx::regs::SingleValue(device, DQX_WRITE, Address, Type, &Value);
        return DQXE_SUCCESS;
    });
}

// Both array pointers are required. Type and NumValues are passed to ArrayCore unchecked.
DQX_API int DQX_eReadAddressArray(int Handle, int Address, int Type, int NumValues, double* aValues,
                                  int* ErrorAddress) {
    if (AnyNull(aValues, ErrorAddress)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        dqx::regs::ArrayCore(Device(Handle), DQX_READ, Address, Type, NumValues, aValues,
                             ErrorAddress);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_eWriteAddressArray(int Handle, int Address, int Type, int NumValues,
                                   const double* aValues, int* ErrorAddress) {
    if (AnyNull(aValues, ErrorAddress)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        dqx::regs::ArrayCore(Device(Handle), DQX_WRITE, Address, Type, NumValues,
                             const_cast<double*>(aValues), ErrorAddress);
        return DQXE_SUCCESS;
    });
}

// Bytes are read as DQX_BYTE doubles, and each double is truncated to int and masked to its low 8
// bits. Both 255.0 and -1.0 end up as 0xFF in aBytes.
DQX_API int DQX_eReadAddressByteArray(int Handle, int Address, int NumBytes, char* aBytes,
                                      int* ErrorAddress) {
    if (AnyNull(aBytes, ErrorAddress)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (NumBytes < 1) {
            // With no bytes requested, the handle is still looked up, so an invalid handle fails
            // just as it would for a real read. Nothing is written to aBytes.
            Device(Handle);
            return DQXE_SUCCESS;
        }
        std::vector<double> values(static_cast<size_t>(NumBytes), 0.0);
        dqx::regs::ArrayCore(Device(Handle), DQX_READ, Address, DQX_BYTE, NumBytes, values.data(),
                             ErrorAddress);
        for (int i = 0; i < NumBytes; ++i)
            aBytes[i] = static_cast<char>(static_cast<int>(values[static_cast<size_t>(i)]) & 0xFF);
        return DQXE_SUCCESS;
    });
}

// Each byte is widened through signed char, so bytes from 0x80 up become negative doubles. For
// example, 0xFF is handed to ArrayCore as -1.0 and 0x41 as 65.0.
DQX_API int DQX_eWriteAddressByteArray(int Handle, int Address, int NumBytes, const char* aBytes,
                                       int* ErrorAddress) {
    if (AnyNull(aBytes, ErrorAddress)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::vector<double> values;
        for (int i = 0; i < NumBytes; ++i) values.push_back(static_cast<signed char>(aBytes[i]));
        dqx::regs::ArrayCore(Device(Handle), DQX_WRITE, Address, DQX_BYTE, NumBytes, values.data(),
                             ErrorAddress);
        return DQXE_SUCCESS;
    });
}

// ReadString fills a local buffer of DQX_STRING_ALLOCATION_SIZE bytes and the whole buffer is
// copied. String must therefore have room for that many bytes, whatever the length of the text.
DQX_API int DQX_eReadAddressString(int Handle, int Address, char* String) {
    if (AnyNull(String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        char text[DQX_STRING_ALLOCATION_SIZE];
        dqx::regs::ReadString(Device(Handle), Address, text);
        std::memcpy(String, text, sizeof(text));
        return DQXE_SUCCESS;
    });
}

// Only the pointer is checked. The text goes to WriteString as given.
DQX_API int DQX_eWriteAddressString(int Handle, int Address, const char* String) {
    if (AnyNull(String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        dqx::regs::WriteString(Device(Handle), Address, String);
        return DQXE_SUCCESS;
    });
}

}  // extern "C"

// Listing devices.

namespace {
// DQX_ListAll and DQX_ListAllS pass this as maxFound, so their output arrays need this many slots.
constexpr int kListMaximum = 128;

// Lists, queries each device when asked, and fills the caller's arrays.
int ListDevices(const OpenRequest& request, int maxFound, int numAddresses, const int* addresses,
                const int* registers, int* NumFound, int* aDeviceTypes, int* aConnectionTypes,
                int* aSerialNumbers, int* aIPAddresses, unsigned char* aBytes) {
    // Discovery problems are gathered in results, together with devices whose register query
    // fails. Its codes decide the return value when nothing ends up listed.
    dqx::DiscoveryResults results;
    std::vector<std::shared_ptr<dqx::Connection>> found =
        DeviceFactory::GetInstance()->ListAll(request, maxFound, results);
    // Each listed device gets bytesPerDevice bytes in aBytes, two per register. Register counts
    // {2, 3} give 10 bytes, so the third listed device's data starts at offset 20.
    int bytesPerDevice = 0;
    for (int i = 0; i < numAddresses; ++i) bytesPerDevice += 2 * registers[i];
    std::vector<std::shared_ptr<dqx::Connection>> listed;
    for (const auto& connection : found) {
        if (numAddresses > 0) {
            // The offset uses the number of devices listed so far, not the position in found. A
            // device whose query fails therefore leaves no gap, and its slot is reused by the next
            // device that succeeds.
            const int index = static_cast<int>(listed.size());
            int code =
                DeviceFactory::QueryRegisters(connection, numAddresses, addresses, registers,
                                              aBytes + static_cast<long>(index) * bytesPerDevice);
            // A failed query is recorded with the device's description and the device is left out
            // of every output, instead of failing the whole list.
            if (code != DQXE_SUCCESS) {
                results.Record(code, "", Json::Value(),
                               dqx::DiscoveryResults::DeviceObject(*connection, false));
                continue;
            }
        }
        listed.push_back(connection);
    }
    // The output arrays are optional and indexed by listed position, so entry i of each array
    // describes the same device.
    for (size_t i = 0; i < listed.size(); ++i) {
        const dqx::Connection& c = *listed[i];
        if (aDeviceTypes) aDeviceTypes[i] = c.GetAttributes().GetDeviceType();
        if (aConnectionTypes) aConnectionTypes[i] = c.GetMedium();
        if (aSerialNumbers)
            aSerialNumbers[i] = static_cast<int>(c.GetAttributes().GetSerialNumber());
        if (aIPAddresses) aIPAddresses[i] = static_cast<int>(c.GetIPAddress());
    }
    *NumFound = static_cast<int>(listed.size());
    // An empty list is an error only if a code was recorded. The first code from the priority list
    // that appears is returned, otherwise the first recorded code. With nothing recorded, finding
    // zero devices is success.
    if (listed.empty()) {
        std::vector<int> codes = results.RecordedCodes();
        if (!codes.empty()) {
            for (int code : {DQXE_ATTRIBUTE_LOAD_FAILED, DQXE_DEVICE_CLAIMED_ELSEWHERE,
                             DQXE_V1_NOT_SUPPORTED_BY_DQX, DQXE_V2_NOT_SUPPORTED_BY_DQX,
                             DQXE_VE5NOT_SUPPORTED_BY_DQX}) {
                if (std::find(codes.begin(), codes.end(), code) != codes.end()) return code;
            }
            return codes.front();
        }
    }
    return DQXE_SUCCESS;
}
}  // namespace

extern "C" {

DQX_API int DQX_ListAll(int DeviceType, int ConnectionType, int* NumFound, int* aDeviceTypes,
                        int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses) {
    // The plain list calls query no registers (zero addresses and a null byte buffer), so only the
    // four descriptive arrays are filled.
    if (AnyNull(NumFound)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return ListDevices(
            OpenRequest::FromNumbers(DeviceType, ConnectionType, OpenRequest::kAnyIdentifier),
            kListMaximum, 0, nullptr, nullptr, NumFound, aDeviceTypes, aConnectionTypes,
            aSerialNumbers, aIPAddresses, nullptr);
    });
}

DQX_API int DQX_ListAllS(const char* DeviceType, const char* ConnectionType, int* NumFound,
                         int* aDeviceTypes, int* aConnectionTypes, int* aSerialNumbers,
                         int* aIPAddresses) {
    if (AnyNull(DeviceType, ConnectionType, NumFound)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return ListDevices(
            OpenRequest::FromTexts(DeviceType, ConnectionType, OpenRequest::kAnyIdentifier),
            kListMaximum, 0, nullptr, nullptr, NumFound, aDeviceTypes, aConnectionTypes,
            aSerialNumbers, aIPAddresses, nullptr);
    });
}

DQX_API int DQX_ListAllExtended(int DeviceType, int ConnectionType, int NumAddresses,
                                const int* aAddresses, const int* aNumRegs, int MaxNumFound,
                                int* NumFound, int* aDeviceTypes, int* aConnectionTypes,
                                int* aSerialNumbers, int* aIPAddresses, unsigned char* aBytes) {
    if (AnyNull(NumFound)) return DQXE_NULL_POINTER;
    // The address, count and byte arrays are needed only when registers are queried, and a
    // negative NumAddresses is treated as zero. aBytes must hold one row per listed device, each
    // row the size built in ListDevices.
    if (NumAddresses > 0 && AnyNull(aAddresses, aNumRegs, aBytes)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        // A frame counts its registers in one byte.
        for (int i = 0; i < NumAddresses; ++i) {
            // Counts are checked before discovery starts, so a single bad count fails the call
            // without touching any device.
            if (aNumRegs[i] < 1 || aNumRegs[i] > 255) return DQXE_INVALID_VALUE;
        }
        return ListDevices(
            OpenRequest::FromNumbers(DeviceType, ConnectionType, OpenRequest::kAnyIdentifier),
            MaxNumFound, NumAddresses < 0 ? 0 : NumAddresses, aAddresses, aNumRegs, NumFound,
            aDeviceTypes, aConnectionTypes, aSerialNumbers, aIPAddresses, aBytes);
    });
}

}  // extern "C"

// Names: the register map, named constants, error texts, register calls by name.

using dqx::ErrorInterpreter;
using dqx::ModbusInterpreter;

namespace {
// Copies at most 255 characters plus a terminator, so out needs 256 bytes. A 300-character text is
// cut to its first 255.
void CopyText(const std::string& text, char* out) {
    const size_t n = text.size() < 255 ? text.size() : 255;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// One name to its address and type; raises what the lookup raises.
void Resolve(const char* name, int* address, int* type) {
    // The single name goes to the multi-name lookup as a one-element array, which fills one
    // address and one type.
    const char* names[1] = {name};
    ModbusInterpreter::GetInstance()->NamesToAddresses(1, names, address, type);
}

// Resolves the names of a multi-frame call, then runs its address form.
template <class ByAddress>
int WithAddressesOf(int numFrames, const char** names, ByAddress&& byAddress) {
    // Both arrays get at least one slot, so their data pointers stay valid when numFrames is below
    // 1. DQX_NamesToAddresses then rejects that count before any name is resolved.
    std::vector<int> addresses(static_cast<size_t>(numFrames > 0 ? numFrames : 1)),
        types(addresses.size());
    int code = DQX_NamesToAddresses(numFrames, names, addresses.data(), types.data());
    if (code != DQXE_SUCCESS) return code;
    // byAddress runs only when every name resolved, and its code is returned unchanged.
    return byAddress(addresses.data(), types.data());
}
}  // namespace

extern "C" {

// LoadNow asks both interpreters to load at once. The function returns void, so the frame's code
// is dropped and a failure does not reach the caller.
DQX_API void DQX_LoadConstants(void) {
    DQX_FRAME({
        ErrorInterpreter::GetInstance(ErrorInterpreter::LoadNow, "any");
        ModbusInterpreter::GetInstance(ModbusInterpreter::LoadNow, "any");
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_LoadConstantsFromFile(const char* FileName) {
    if (AnyNull(FileName)) return DQXE_NULL_POINTER;
    // Loading from a file goes through the constants-file library setting rather than a direct
    // load, so it follows that setting's write path.
    return DQX_WriteLibraryConfigStringS(DQX_CONSTANTS_FILE, FileName);
}

DQX_API int DQX_LoadConstantsFromString(const char* JsonString) {
    if (AnyNull(JsonString)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int errorsCode = dqx::CallFrame(dqx::kExposedApiSource, __LINE__, [&]() -> int {
            ErrorInterpreter::GetInstance()->LoadFromString(JsonString);
            return DQXE_SUCCESS;
        });
        int mapCode = dqx::CallFrame(dqx::kExposedApiSource, __LINE__, [&]() -> int {
            ModbusInterpreter::GetInstance()->LoadFromString(JsonString);
            return DQXE_SUCCESS;
        });
        return mapCode != DQXE_SUCCESS ? mapCode : errorsCode;
    });
}

DQX_API int DQX_LookupConstantValue(const char* Scope, const char* ConstantName,
                                    double* ConstantValue) {
    if (AnyNull(Scope, ConstantName, ConstantValue)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        *ConstantValue = ModbusInterpreter::GetInstance()->LookupConstantValue(Scope, ConstantName);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_LookupConstantName(const char* Scope, double ConstantValue, char* ConstantName) {
    if (AnyNull(Scope, ConstantName)) return DQXE_NULL_POINTER;
    // The name is copied through CopyText, so ConstantName must hold 256 bytes.
    return DQX_FRAME({
        CopyText(ModbusInterpreter::GetInstance()->LookupConstantName(Scope, ConstantValue),
                 ConstantName);
        return DQXE_SUCCESS;
    });
}

// The function returns nothing, so each outcome ends as text or a log entry. A null buffer is only
// logged; an interpreter that cannot be obtained gives a fixed message; a failed lookup gives
// ErrorInterpreter::kFallback.
DQX_API void DQX_ErrorToString(int ErrorCode, char* ErrorString) {
    if (ErrorString == nullptr) {
        DQX_FRAME({
            Logger::GetInstance()->Log(
                DQX_ERROR, "DQX_ErrorToString has received a null ErrorString. ErrorCode is " +
                               std::to_string(ErrorCode) + ".");
            return DQXE_SUCCESS;
        });
        return;
    }
    std::shared_ptr<ErrorInterpreter> interpreter;
    // Getting the interpreter and reading the text run in separate frames, so each failure gets
    // its own fallback text.
    if (dqx::CallFrame(dqx::kExposedApiSource, __LINE__, [&]() -> int {
            interpreter = ErrorInterpreter::GetInstance();
            return DQXE_SUCCESS;
        }) != DQXE_SUCCESS) {
        CopyText("An unknown error has occurred in DQX_ErrorToString", ErrorString);
        return;
    }
    std::string text;
    if (dqx::CallFrame(dqx::kExposedApiSource, __LINE__, [&]() -> int {
            text = interpreter->GetErrorText(ErrorCode);
            return DQXE_SUCCESS;
        }) != DQXE_SUCCESS)
        text = ErrorInterpreter::kFallback;
    CopyText(text, ErrorString);
}

// Every name is checked for null before any lookup, so a null entry fails the call with no address
// or type written.
DQX_API int DQX_NamesToAddresses(int NumFrames, const char** aNames, int* aAddresses, int* aTypes) {
    if (AnyNull(aNames)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (NumFrames < 1) {
            Logger::GetInstance()->Log(DQX_ERROR, "NumFrames must be greater than 0");
            return DQXE_INVALID_VALUE;
        }
        for (int i = 0; i < NumFrames; ++i) {
            if (aNames[i] == nullptr) return DQXE_NULL_POINTER;
        }
        ModbusInterpreter::GetInstance()->NamesToAddresses(NumFrames, aNames, aAddresses, aTypes);
        return DQXE_SUCCESS;
    });
}

// A null Name reaches the per-entry check in DQX_NamesToAddresses and returns DQXE_NULL_POINTER.
// Address and Type are not checked here.
DQX_API int DQX_NameToAddress(const char* Name, int* Address, int* Type) {
    const char* names[1] = {Name};
    return DQX_NamesToAddresses(1, names, Address, Type);
}

DQX_API int DQX_AddressToType(int Address, int* Type) {
    if (AnyNull(Type)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        *Type = ModbusInterpreter::GetInstance()->GetTypeByAddress(Address);
        return DQXE_SUCCESS;
    });
}

// Each address goes through DQX_AddressToType in its own frame, so one failure does not stop the
// rest. A failed entry gets type -1 and the call returns DQXE_INVALID_ADDRESS once all are done.
// For example, three addresses where the second fails give types {t1, -1, t3}.
DQX_API int DQX_AddressesToTypes(int NumAddresses, const int* aAddresses, int* aTypes) {
    if (AnyNull(aAddresses, aTypes)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (NumAddresses < 1) {
            Logger::GetInstance()->Log(DQX_ERROR, "NumAddresses must be greater than 0");
            return DQXE_INVALID_VALUE;
        }
        int result = DQXE_SUCCESS;
        for (int i = 0; i < NumAddresses; ++i) {
            if (DQX_AddressToType(aAddresses[i], &aTypes[i]) != DQXE_SUCCESS) {
                aTypes[i] = -1;
                result = DQXE_INVALID_ADDRESS;
            }
        }
        return result;
    });
}

// The name is resolved inside this frame, so an unknown name returns its code before the device is
// touched. After that, the address call's own code is returned.
DQX_API int DQX_eReadName(int Handle, const char* Name, double* Value) {
    if (AnyNull(Name, Value)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0, type = 0;
        Resolve(Name, &address, &type);
        return DQX_eReadAddress(Handle, address, type, Value);
    });
}

// The resolved type is passed on, so DQX_eWriteAddress still rejects string and byte registers.
DQX_API int DQX_eWriteName(int Handle, const char* Name, double Value) {
    if (AnyNull(Name)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0, type = 0;
        Resolve(Name, &address, &type);
        return DQX_eWriteAddress(Handle, address, type, Value);
    });
}

// Names are resolved to addresses and types first. The remaining arrays go to DQX_eAddresses
// unchanged.
DQX_API int DQX_eNames(int Handle, int NumFrames, const char** aNames, const int* aWrites,
                       const int* aNumValues, double* aValues, int* ErrorAddress) {
    if (AnyNull(aNames)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return WithAddressesOf(NumFrames, aNames, [&](const int* addresses, const int* types) {
            return DQX_eAddresses(Handle, NumFrames, addresses, types, aWrites, aNumValues, aValues,
                                  ErrorAddress);
        });
    });
}

DQX_API int DQX_eReadNames(int Handle, int NumFrames, const char** aNames, double* aValues,
                           int* ErrorAddress) {
    if (AnyNull(aNames)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return WithAddressesOf(NumFrames, aNames, [&](const int* addresses, const int* types) {
            return DQX_eReadAddresses(Handle, NumFrames, addresses, types, aValues, ErrorAddress);
        });
    });
}

DQX_API int DQX_eWriteNames(int Handle, int NumFrames, const char** aNames, const double* aValues,
                            int* ErrorAddress) {
    if (AnyNull(aNames)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return WithAddressesOf(NumFrames, aNames, [&](const int* addresses, const int* types) {
            return DQX_eWriteAddresses(Handle, NumFrames, addresses, types, aValues, ErrorAddress);
        });
    });
}

// The name supplies both the address and the type used by the array call.
DQX_API int DQX_eReadNameArray(int Handle, const char* Name, int NumValues, double* aValues,
                               int* ErrorAddress) {
    if (AnyNull(Name)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0, type = 0;
        Resolve(Name, &address, &type);
        return DQX_eReadAddressArray(Handle, address, type, NumValues, aValues, ErrorAddress);
    });
}

DQX_API int DQX_eWriteNameArray(int Handle, const char* Name, int NumValues, const double* aValues,
                                int* ErrorAddress) {
    if (AnyNull(Name)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0, type = 0;
        Resolve(Name, &address, &type);
        return DQX_eWriteAddressArray(Handle, address, type, NumValues, aValues, ErrorAddress);
    });
}

// Only the resolved address is used. The read is always done as bytes, whatever type the name has.
DQX_API int DQX_eReadNameByteArray(int Handle, const char* Name, int NumBytes, char* aBytes,
                                   int* ErrorAddress) {
    if (AnyNull(Name)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0, type = 0;
        Resolve(Name, &address, &type);
        return DQX_eReadAddressByteArray(Handle, address, NumBytes, aBytes, ErrorAddress);
    });
}

DQX_API int DQX_eWriteNameByteArray(int Handle, const char* Name, int NumBytes, const char* aBytes,
                                    int* ErrorAddress) {
    if (AnyNull(Name)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0, type = 0;
        Resolve(Name, &address, &type);
        return DQX_eWriteAddressByteArray(Handle, address, NumBytes, aBytes, ErrorAddress);
    });
}

// Maps the named register's type to a code. A string register succeeds, a numeric or byte register
// gets DQXE_STRING_TYPE_NOT_ALLOWED, and any other type gets DQXE_INVALID_DATA_TYPE.
static int StringRegister(const char* Name, int* address) {
    int type = 0;
    Resolve(Name, address, &type);
    if (type == DQX_STRING) return DQXE_SUCCESS;
    if ((type >= DQX_UINT16 && type <= DQX_FLOAT32) || type == DQX_BYTE)
        return DQXE_STRING_TYPE_NOT_ALLOWED;
    return DQXE_INVALID_DATA_TYPE;
}

// The type check runs before the handle is used, so a name that is not a string register fails
// without reaching the device.
DQX_API int DQX_eReadNameString(int Handle, const char* Name, char* String) {
    if (AnyNull(Name, String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0;
        int code = StringRegister(Name, &address);
        if (code != DQXE_SUCCESS) return code;
        return DQX_eReadAddressString(Handle, address, String);
    });
}

DQX_API int DQX_eWriteNameString(int Handle, const char* Name, const char* String) {
    if (AnyNull(Name, String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0;
        int code = StringRegister(Name, &address);
        if (code != DQXE_SUCCESS) return code;
        return DQX_eWriteAddressString(Handle, address, String);
    });
}

// BuildPacket's code is returned directly, unlike the raw calls below, which return success unless
// their work raises.
DQX_API int DQX_AddressesToMBFB(int MaxBytesPerMBFB, const int* aAddresses, const int* aTypes,
                                const int* aWrites, const int* aNumValues, const double* aValues,
                                int* NumFrames, unsigned char* aMBFBCommand) {
    return DQX_FRAME({
        return dqx::raw::BuildPacket(MaxBytesPerMBFB, aAddresses, aTypes, aWrites, aNumValues,
                                     aValues, NumFrames, aMBFBCommand);
    });
}

// No pointer is checked here. aMBFB and ErrorAddress are passed straight to the exchange.
DQX_API int DQX_MBFBComm(int Handle, unsigned char UnitID, unsigned char* aMBFB,
                         int* ErrorAddress) {
    return DQX_FRAME({
        dqx::raw::Exchange(Handle, UnitID, aMBFB, ErrorAddress);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_UpdateValues(const unsigned char* aMBFBResponse, const int* aTypes,
                             const int* aWrites, const int* aNumValues, int NumFrames,
                             double* aValues) {
    return DQX_FRAME({
        dqx::raw::UpdateValues(aMBFBResponse, aTypes, aWrites, aNumValues, NumFrames, aValues);
        return DQXE_SUCCESS;
    });
}

// Data and NumBytes are passed to the raw layer without any check here.
DQX_API int DQX_WriteRaw(int Handle, const unsigned char* Data, int NumBytes) {
    return DQX_FRAME({
        dqx::raw::WriteRaw(Handle, Data, NumBytes);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_ReadRaw(int Handle, unsigned char* Data, int NumBytes) {
    return DQX_FRAME({
        dqx::raw::ReadRaw(Handle, Data, NumBytes);
        return DQXE_SUCCESS;
    });
}

}  // extern "C"
