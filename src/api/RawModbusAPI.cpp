// The exported raw Modbus calls: packets built, sent and decoded by the caller.
#include "api/CallFrame.h"
#include "api/RawModbus.h"
#include "api/TevorakM.h"

extern "C" {

// Returns BuildPacket's own code, so a partial packing reaches the caller as
// DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE with NumFrames lowered.
DQX_API int DQX_AddressesToMBFB(int MaxBytesPerMBFB, const int* aAddresses, const int* aTypes,
                                const int* aWrites, const int* aNumValues, const double* aValues,
                                int* NumFrames, unsigned char* aMBFBCommand) {
    return DQX_FRAME({
        return dqx::raw::BuildPacket(MaxBytesPerMBFB, aAddresses, aTypes, aWrites, aNumValues,
                                     aValues, NumFrames, aMBFBCommand);
    });
}

// aMBFB is overwritten with the response. UnitID is already one byte, so the low-byte mask in
// Exchange changes nothing for calls made here.
DQX_API int DQX_MBFBComm(int Handle, unsigned char UnitID, unsigned char* aMBFB,
                         int* ErrorAddress) {
    return DQX_FRAME({
        dqx::raw::Exchange(Handle, UnitID, aMBFB, ErrorAddress);
        return DQXE_SUCCESS;
    });
}

// Failures in UpdateValues are raised rather than returned, so this body reports success whenever
// UpdateValues returns.
DQX_API int DQX_UpdateValues(const unsigned char* aMBFBResponse, const int* aTypes,
                             const int* aWrites, const int* aNumValues, int NumFrames,
                             double* aValues) {
    return DQX_FRAME({
        dqx::raw::UpdateValues(aMBFBResponse, aTypes, aWrites, aNumValues, NumFrames, aValues);
        return DQXE_SUCCESS;
    });
}

// Writes NumBytes unframed bytes to the device's connection after reconnecting it.
DQX_API int DQX_WriteRaw(int Handle, const unsigned char* Data, int NumBytes) {
    return DQX_FRAME({
        dqx::raw::WriteRaw(Handle, Data, NumBytes);
        return DQXE_SUCCESS;
    });
}

// Fills Data with NumBytes unframed bytes from the device's connection. How many bytes actually
// arrived is not reported.
DQX_API int DQX_ReadRaw(int Handle, unsigned char* Data, int NumBytes) {
    return DQX_FRAME({
        dqx::raw::ReadRaw(Handle, Data, NumBytes);
        return DQXE_SUCCESS;
    });
}

}  // extern "C"
