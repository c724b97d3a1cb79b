#ifndef DQX_DEVICES_DEVATTRIBUTES_H
#define DQX_DEVICES_DEVATTRIBUTES_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "devices/DeviceTypes.h"

namespace dqx {

// What the library knows of the device behind a connection: read from the
// device right after its link opens. Owned by the connection.
class DevAttributes {
public:
    static constexpr int kDefaultMaxPacketBytes = 62;
    static constexpr size_t kMaxNameLength = 49;

    virtual ~DevAttributes() = default;

    virtual int GetRawMaxPacketBytes() const { return rawMaxPacketBytes_.load(); }
    virtual int GetUsableMaxPacketBytes() const { return usableMaxPacketBytes_.load(); }
    virtual void SetRawMaxPacketBytes(int bytes) { rawMaxPacketBytes_.store(bytes); }
    virtual void SetUsableMaxPacketBytes(int bytes) { usableMaxPacketBytes_.store(bytes); }

    int GetDeviceType() const { return deviceType_.load(); }
    void SetDeviceType(int type) { deviceType_.store(type); }
    uint32_t GetSerialNumber() const { return serialNumber_.load(); }
    void SetSerialNumber(uint32_t serial) { serialNumber_.store(serial); }
    float GetFirmwareVersion() const { return firmwareVersion_.load(); }
    void SetFirmwareVersion(float version) { firmwareVersion_.store(version); }
    bool IsLoaded() const { return loaded_.load(); }
    void SetLoaded(bool loaded) { loaded_.store(loaded); }

    // Takes every attribute of another record.
    void CopyFrom(const DevAttributes& other);

    std::string GetName() const;
    // Longer names are cut to 49 characters.
    void SetName(const std::string& name);

private:
    std::atomic<int> deviceType_{kNullDeviceType};
    std::atomic<uint32_t> serialNumber_{0};
    std::atomic<float> firmwareVersion_{0.0f};
    std::atomic<int> usableMaxPacketBytes_{kDefaultMaxPacketBytes};
    std::atomic<int> rawMaxPacketBytes_{kDefaultMaxPacketBytes};
    std::atomic<bool> loaded_{false};
    mutable std::mutex nameMutex_;
    std::string name_;
};

}  // namespace dqx

#endif
