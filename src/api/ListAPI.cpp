// The exported calls that list the devices on hand.
#include <json/writer.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/CallFrame.h"
#include "api/TevorakM.h"
#include "devices/DeviceFactory.h"
#include "devices/DiscoveryResults.h"
#include "devices/InfoHandleManager.h"
#include "devices/OpenRequest.h"
#include "transport/Connection.h"

using dqx::AnyNull;
using dqx::DeviceFactory;
using dqx::OpenRequest;

namespace {
// Cap on how many devices DQX_ListAll and DQX_ListAllS ask ListAll to list; DQX_ListAllExtended
// passes the caller's MaxNumFound instead.
constexpr int kListMaximum = 128;

// Lists, queries each device when asked, and fills the caller's arrays.
int ListDevices(const OpenRequest& request, int maxFound, int numAddresses, const int* addresses,
                const int* registers, int* NumFound, int* aDeviceTypes, int* aConnectionTypes,
                int* aSerialNumbers, int* aIPAddresses, unsigned char* aBytes) {
    // Collects the failures that ListAll and the register query below record for each device; its
    // codes are read only when no device ends up listed.
    dqx::DiscoveryResults results;
    std::vector<std::shared_ptr<dqx::Connection>> found =
        DeviceFactory::GetInstance()->ListAll(request, maxFound, results);
    // Each register takes two bytes, so addresses with register counts {2, 3} give 10 bytes per
    // device, and the Nth listed device's block starts at N * 10 in aBytes.
    int bytesPerDevice = 0;
    for (int i = 0; i < numAddresses; ++i) bytesPerDevice += 2 * registers[i];
    std::vector<std::shared_ptr<dqx::Connection>> listed;
    for (const auto& connection : found) {
        if (numAddresses > 0) {
            // The index counts devices already listed, not the position in found, so a device
            // whose query fails leaves no gap: the next device that succeeds writes over its
            // block.
            const int index = static_cast<int>(listed.size());
            int code =
                DeviceFactory::QueryRegisters(connection, numAddresses, addresses, registers,
                                              aBytes + static_cast<long>(index) * bytesPerDevice);
            // A device whose query fails is recorded with its code and left out of the listing, so
            // it gets no entry in any output array.
            if (code != DQXE_SUCCESS) {
                results.Record(code, "", Json::Value(),
                               dqx::DiscoveryResults::DeviceObject(*connection, false));
                continue;
            }
        }
        listed.push_back(connection);
    }
    // Each output array is optional and is filled only when non-null; a given array must hold one
    // entry per listed device.
    for (size_t i = 0; i < listed.size(); ++i) {
        const dqx::Connection& c = *listed[i];
        if (aDeviceTypes) aDeviceTypes[i] = c.GetAttributes().GetDeviceType();
        if (aConnectionTypes) aConnectionTypes[i] = c.GetMedium();
        if (aSerialNumbers)
            aSerialNumbers[i] = static_cast<int>(c.GetAttributes().GetSerialNumber());
        if (aIPAddresses) aIPAddresses[i] = static_cast<int>(c.GetIPAddress());
    }
    *NumFound = static_cast<int>(listed.size());
    // Failures are reported only when nothing was listed; if at least one device is listed the
    // call succeeds, even though others failed.
    if (listed.empty()) {
        std::vector<int> codes = results.RecordedCodes();
        if (!codes.empty()) {
            // These codes are checked in this order, and the first one present wins; for recorded
            // codes {X, DQXE_DEVICE_CLAIMED_ELSEWHERE} the claimed code is returned, not X.
            for (int code : {DQXE_ATTRIBUTE_LOAD_FAILED, DQXE_DEVICE_CLAIMED_ELSEWHERE,
                             DQXE_V1_NOT_SUPPORTED_BY_DQX, DQXE_V2_NOT_SUPPORTED_BY_DQX,
                             DQXE_VE5NOT_SUPPORTED_BY_DQX}) {
                if (std::find(codes.begin(), codes.end(), code) != codes.end()) return code;
            }
            // When none of the preferred codes was recorded, the earliest recorded code is
            // returned.
            return codes.front();
        }
    }
    // Also reached when nothing was listed and nothing was recorded, which leaves NumFound at 0
    // with success.
    return DQXE_SUCCESS;
}
}  // namespace

extern "C" {

DQX_API int DQX_ListAll(int DeviceType, int ConnectionType, int* NumFound, int* aDeviceTypes,
                        int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses) {
    // Only NumFound is required; each of the arrays may be null.
    if (AnyNull(NumFound)) return DQXE_NULL_POINTER;
    // With no addresses, no register query runs and aBytes stays null.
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
    // The text forms also need both type strings.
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
    // The register arrays are required only when registers are to be read.
    if (NumAddresses > 0 && AnyNull(aAddresses, aNumRegs, aBytes)) return DQXE_NULL_POINTER;
    // A negative NumAddresses skips the check loop and is passed on as 0, so no query is done.
    return DQX_FRAME({
        // A frame counts its registers in one byte.
        for (int i = 0; i < NumAddresses; ++i) {
            // One bad count, such as 0 or 256, rejects the whole call before any device is listed.
            if (aNumRegs[i] < 1 || aNumRegs[i] > 255) return DQXE_INVALID_VALUE;
        }
        return ListDevices(
            OpenRequest::FromNumbers(DeviceType, ConnectionType, OpenRequest::kAnyIdentifier),
            MaxNumFound, NumAddresses < 0 ? 0 : NumAddresses, aAddresses, aNumRegs, NumFound,
            aDeviceTypes, aConnectionTypes, aSerialNumbers, aIPAddresses, aBytes);
    });
}

}  // extern "C"
