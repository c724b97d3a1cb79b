/*
 * Copies and the name cut-off for a device's attribute record. The name sits behind its own mutex
 * because a std::string cannot be atomic.
 */
#include "devices/DevAttributes.h"

namespace dqx {

// The fields are copied one by one, each with its own atomic store or lock, not as one step.
void DevAttributes::CopyFrom(const DevAttributes& other) {
    SetDeviceType(other.GetDeviceType());
    SetSerialNumber(other.GetSerialNumber());
    SetFirmwareVersion(other.GetFirmwareVersion());
    SetRawMaxPacketBytes(other.GetRawMaxPacketBytes());
    SetUsableMaxPacketBytes(other.GetUsableMaxPacketBytes());
    SetName(other.GetName());
    SetLoaded(other.IsLoaded());
}

std::string DevAttributes::GetName() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
}

void DevAttributes::SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    // A 60-character name keeps its first 49 characters; shorter names are kept as they are.
    name_ = name.substr(0, kMaxNameLength);
}

}  // namespace dqx
