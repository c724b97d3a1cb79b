#ifndef DQX_DEVICES_NIXDEVICEFACTORY_H
#define DQX_DEVICES_NIXDEVICEFACTORY_H

#include "devices/DeviceFactory.h"

namespace dqx {

// The device registry on Linux: opens TCP links with POSIX sockets.
class NixDeviceFactory : public DeviceFactory {
public:
    std::shared_ptr<Connection> OpenTcpLowLevel(uint32_t ip, int port, int timeoutMs,
                                                int handle) override;
    std::unique_ptr<AutoResponseConnection> MakeStreamConnection(
        const std::shared_ptr<DQXDev>& device) override;
};

}  // namespace dqx

#endif
