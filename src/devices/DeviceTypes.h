#ifndef DQX_DEVICES_DEVICETYPES_H
#define DQX_DEVICES_DEVICETYPES_H

#include "api/TevorakM.h"

namespace dqx {

// Device-type markers of the library, never accepted from callers.
constexpr int kNullDeviceType = -1;
constexpr int kUnpaddedDeviceType = -2;    // type not known yet; packets unpadded
constexpr int kZeroPaddedDeviceType = -3;  // type not known yet; packets padded
constexpr int kDemoDeviceType = -4;        // the software-only demo device

// Protocol families: how a device speaks.
enum DeviceFamily : int {
    kFamilyKSeries = 0,  // K2, K5 (and the demo device)
    kFamilyLegacy = 1,   // V1, V2, VE5
    kFamilyBridge = 2,   // ORBILUX bridge
    kFamilyGauge = 3,    // GAUGE, PXR: functions 3 and 16 only
    kFamilyUnknown = -1,
};

inline DeviceFamily FamilyOf(int deviceType) {
    switch (deviceType) {
        case DQX_dtV1:
        case DQX_dtV2:
        case DQX_dtVE5:
            return kFamilyLegacy;
        case DQX_dtK2:
        case DQX_dtK5:
        case kDemoDeviceType:
            return kFamilyKSeries;
        case DQX_dtORBILUX_BRIDGE:
            return kFamilyBridge;
        case DQX_dtGAUGE:
        case DQX_dtPXR:
            return kFamilyGauge;
        default:
            return kFamilyUnknown;
    }
}

}  // namespace dqx

#endif
