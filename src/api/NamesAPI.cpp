// The exported calls by name: the register map, named constants, error
// texts, and register calls that name their registers.
#include <json/value.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/CallFrame.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "config/TextRules.h"
#include "constants/ErrorInterpreter.h"
#include "constants/ModbusInterpreter.h"
#include "log/Logger.h"

using dqx::AnyNull;
using dqx::LibraryConfigurations;
using dqx::Logger;

using dqx::ErrorInterpreter;
using dqx::ModbusInterpreter;

namespace {
// Copies at most 255 characters and then a terminator, so out must hold 256 bytes; a 300-character
// text comes out as its first 255 characters.
void CopyText(const std::string& text, char* out) {
    const size_t n = text.size() < 255 ? text.size() : 255;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// One name to its address and type; raises what the lookup raises.
void Resolve(const char* name, int* address, int* type) {
    // Wraps the single name for the batch lookup; no null check is made here, so callers check the
    // name first.
    const char* names[1] = {name};
    ModbusInterpreter::GetInstance()->NamesToAddresses(1, names, address, type);
}

// Resolves the names of a multi-frame call, then runs its address form.
template <class ByAddress>
int WithAddressesOf(int numFrames, const char** names, ByAddress&& byAddress) {
    // Each vector holds at least one entry, so its pointers are usable even when numFrames < 1;
    // DQX_NamesToAddresses then rejects the count before using them.
    std::vector<int> addresses(static_cast<size_t>(numFrames > 0 ? numFrames : 1)),
        types(addresses.size());
    // Going through the exported call gives the count and per-name null checks; on failure the
    // address form never runs.
    int code = DQX_NamesToAddresses(numFrames, names, addresses.data(), types.data());
    if (code != DQXE_SUCCESS) return code;
    return byAddress(addresses.data(), types.data());
}
}  // namespace

extern "C" {

// The call returns void, so the code from the frame is dropped and the caller learns nothing of a
// failed load.
DQX_API void DQX_LoadConstants(void) {
    DQX_FRAME({
        ErrorInterpreter::GetInstance(ErrorInterpreter::LoadNow, "any");
        ModbusInterpreter::GetInstance(ModbusInterpreter::LoadNow, "any");
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_LoadConstantsFromFile(const char* FileName) {
    if (AnyNull(FileName)) return DQXE_NULL_POINTER;
    // The constants are loaded from a file by setting the library's constants-file configuration
    // to FileName.
    return DQX_WriteLibraryConfigStringS(DQX_CONSTANTS_FILE, FileName);
}

DQX_API int DQX_LoadConstantsFromString(const char* JsonString) {
    if (AnyNull(JsonString)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        // Parsed once for both tables; text that does not parse goes to each
        // as it is, so that each reports the failure its own way.
        const std::string text(JsonString);
        Json::Value root;
        std::string parseErrors;
        const Json::Value* parsed =
            ErrorInterpreter::ParseConstantsText(text, &root, &parseErrors) ? &root : nullptr;
        int errorsCode = dqx::CallFrame(dqx::kExposedApiSource, __LINE__, [&]() -> int {
            // Each table loads in its own frame, so a failure loading the error texts does not
            // keep the register map from loading.
            ErrorInterpreter::GetInstance()->LoadFromString(text, parsed);
            return DQXE_SUCCESS;
        });
        int mapCode = dqx::CallFrame(dqx::kExposedApiSource, __LINE__, [&]() -> int {
            // If both loads fail, the map's code is returned; the error table's code is returned
            // only when the map loaded.
            ModbusInterpreter::GetInstance()->LoadFromString(text, parsed);
            return DQXE_SUCCESS;
        });
        return mapCode != DQXE_SUCCESS ? mapCode : errorsCode;
    });
}

DQX_API int DQX_LookupConstantValue(const char* Scope, const char* ConstantName,
                                    double* ConstantValue) {
    // All three pointers are required; the value is written only when the lookup returns.
    if (AnyNull(Scope, ConstantName, ConstantValue)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        *ConstantValue = ModbusInterpreter::GetInstance()->LookupConstantValue(Scope, ConstantName);
        return DQXE_SUCCESS;
    });
}

// ConstantName must hold 256 bytes, since CopyText writes up to 255 characters and a terminator.
DQX_API int DQX_LookupConstantName(const char* Scope, double ConstantValue, char* ConstantName) {
    if (AnyNull(Scope, ConstantName)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        CopyText(ModbusInterpreter::GetInstance()->LookupConstantName(Scope, ConstantValue),
                 ConstantName);
        return DQXE_SUCCESS;
    });
}

DQX_API void DQX_ErrorToString(int ErrorCode, char* ErrorString) {
    // With nowhere to write, the code is only logged and the call returns.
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
    // Getting the interpreter runs in its own frame; if it fails, a fixed message is copied
    // instead of the code's text.
    if (dqx::CallFrame(dqx::kExposedApiSource, __LINE__, [&]() -> int {
            interpreter = ErrorInterpreter::GetInstance();
            return DQXE_SUCCESS;
        }) != DQXE_SUCCESS) {
        CopyText("An unknown error has occurred in DQX_ErrorToString", ErrorString);
        return;
    }
    std::string text;
    // If the text lookup fails, kFallback is used, so a non-null ErrorString is written on every
    // path.
    if (dqx::CallFrame(dqx::kExposedApiSource, __LINE__, [&]() -> int {
            text = interpreter->GetErrorText(ErrorCode);
            return DQXE_SUCCESS;
        }) != DQXE_SUCCESS)
        text = ErrorInterpreter::kFallback;
    CopyText(text, ErrorString);
}

DQX_API int DQX_NamesToAddresses(int NumFrames, const char** aNames, int* aAddresses, int* aTypes) {
    if (AnyNull(aNames)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (NumFrames < 1) {
            Logger::GetInstance()->Log(DQX_ERROR, "NumFrames must be greater than 0");
            return DQXE_INVALID_VALUE;
        }
        for (int i = 0; i < NumFrames; ++i) {
            // All names are checked before any lookup, so a null third name returns
            // DQXE_NULL_POINTER with nothing written to the outputs.
            if (aNames[i] == nullptr) return DQXE_NULL_POINTER;
        }
        ModbusInterpreter::GetInstance()->NamesToAddresses(NumFrames, aNames, aAddresses, aTypes);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_NameToAddress(const char* Name, int* Address, int* Type) {
    // A null Name goes in as the array's only element and is caught by the per-name check.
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

DQX_API int DQX_AddressesToTypes(int NumAddresses, const int* aAddresses, int* aTypes) {
    if (AnyNull(aAddresses, aTypes)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (NumAddresses < 1) {
            Logger::GetInstance()->Log(DQX_ERROR, "NumAddresses must be greater than 0");
            return DQXE_INVALID_VALUE;
        }
        int result = DQXE_SUCCESS;
        for (int i = 0; i < NumAddresses; ++i) {
            // Each address is looked up on its own, and any failure code becomes
            // DQXE_INVALID_ADDRESS; for {good, bad, good} the types come out {t, -1, t} and the
            // call returns DQXE_INVALID_ADDRESS.
            if (DQX_AddressToType(aAddresses[i], &aTypes[i]) != DQXE_SUCCESS) {
                aTypes[i] = -1;
                result = DQXE_INVALID_ADDRESS;
            }
        }
        return result;
    });
}

// Resolve runs inside the frame, so a failed name lookup becomes the frame's error code and the
// read never happens.
DQX_API int DQX_eReadName(int Handle, const char* Name, double* Value) {
    if (AnyNull(Name, Value)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0, type = 0;
        Resolve(Name, &address, &type);
        return DQX_eReadAddress(Handle, address, type, Value);
    });
}

DQX_API int DQX_eWriteName(int Handle, const char* Name, double Value) {
    if (AnyNull(Name)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0, type = 0;
        Resolve(Name, &address, &type);
        return DQX_eWriteAddress(Handle, address, type, Value);
    });
}

// NumFrames serves both the name resolution and the address call; the remaining arrays are passed
// to DQX_eAddresses as they are.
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

// The resolved type goes with the address, and DQX_eReadAddressArray reads NumValues values from
// there.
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

// The resolved type is not used; only the address goes to the byte form.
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

// Returns success only for a DQX_STRING register; types from DQX_UINT16 to DQX_FLOAT32 and
// DQX_BYTE give DQXE_STRING_TYPE_NOT_ALLOWED, and any other type gives DQXE_INVALID_DATA_TYPE.
static int StringRegister(const char* Name, int* address) {
    int type = 0;
    Resolve(Name, address, &type);
    if (type == DQX_STRING) return DQXE_SUCCESS;
    if ((type >= DQX_UINT16 && type <= DQX_FLOAT32) || type == DQX_BYTE)
        return DQXE_STRING_TYPE_NOT_ALLOWED;
    return DQXE_INVALID_DATA_TYPE;
}

// The type is checked before the read, so a name for a register that is not a string never reaches
// the device.
DQX_API int DQX_eReadNameString(int Handle, const char* Name, char* String) {
    if (AnyNull(Name, String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0;
        int code = StringRegister(Name, &address);
        if (code != DQXE_SUCCESS) return code;
        return DQX_eReadAddressString(Handle, address, String);
    });
}

// As with the read, the type is checked first, so a register that is not a string is never
// written.
DQX_API int DQX_eWriteNameString(int Handle, const char* Name, const char* String) {
    if (AnyNull(Name, String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int address = 0;
        int code = StringRegister(Name, &address);
        if (code != DQXE_SUCCESS) return code;
        return DQX_eWriteAddressString(Handle, address, String);
    });
}

}  // extern "C"
