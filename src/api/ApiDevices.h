#ifndef DQX_API_APIDEVICES_H
#define DQX_API_APIDEVICES_H

#include <memory>

#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"

namespace dqx::api {

// The device behind a caller's handle; raises DQXE_HANDLE_NOT_OPEN.
inline std::shared_ptr<DQXDev> Device(int handle) {
    return DeviceFactory::GetInstance()->GetDevice(handle);
}

}  // namespace dqx::api

#endif
