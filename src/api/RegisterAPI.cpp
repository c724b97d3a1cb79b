// The exported register calls by address.
#include <cstring>
#include <string>
#include <vector>

#include "api/ApiDevices.h"
#include "api/CallFrame.h"
#include "api/DecoratedAPI.h"
#include "api/TevorakM.h"
#include "devices/DQXDev.h"
#include "log/Logger.h"

using dqx::AnyNull;
using dqx::DQXDev;
using dqx::api::Device;

extern "C" {

// The arrays pass straight to AddressesCore, which does all the checking.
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

// Every frame gets the same direction and exactly one value, so aValues holds one value per
// address.
static int SameDirectionFrames(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                               double* aValues, int* ErrorAddress, int direction) {
    // Null arguments are returned as a code before the device is looked up.
    if (AnyNull(aAddresses, aTypes, aValues, ErrorAddress)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        std::shared_ptr<DQXDev> device = Device(Handle);
        if (NumFrames < 1) {
            // The count is checked after the device lookup, and a bad count is returned as a code
            // rather than raised.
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

// Reads into a local and writes *Value only after SingleValue returns, so *Value is left unchanged
// if SingleValue raises.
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

// Type is checked before the device is looked up. String and byte types come first so they get
// DQXE_STRING_TYPE_NOT_ALLOWED; anything else outside the DQX_UINT16 to DQX_FLOAT32 range gets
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

// NumValues is checked by ArrayCore, not here.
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

// Bytes are read through ArrayCore as DQX_BYTE values held in doubles, then each is cut to its low
// 8 bits.
DQX_API int DQX_eReadAddressByteArray(int Handle, int Address, int NumBytes, char* aBytes,
                                      int* ErrorAddress) {
    if (AnyNull(aBytes, ErrorAddress)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        if (NumBytes < 1) {
            // With no bytes to read, only the device lookup runs, so a bad handle is still
            // reported; aBytes is not touched.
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

// Each char is widened as signed char, so bytes 0x80 to 0xFF reach ArrayCore as -128 to -1.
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

// The whole DQX_STRING_ALLOCATION_SIZE buffer is copied, so String must hold that many bytes.
DQX_API int DQX_eReadAddressString(int Handle, int Address, char* String) {
    if (AnyNull(String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        char text[DQX_STRING_ALLOCATION_SIZE];
        dqx::regs::ReadString(Device(Handle), Address, text);
        std::memcpy(String, text, sizeof(text));
        return DQXE_SUCCESS;
    });
}

// The caller's string goes to WriteString unchanged.
DQX_API int DQX_eWriteAddressString(int Handle, int Address, const char* String) {
    if (AnyNull(String)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        dqx::regs::WriteString(Device(Handle), Address, String);
        return DQXE_SUCCESS;
    });
}

}  // extern "C"
