#ifndef DQX_DEVICES_NIXDEVICEFACTORY_H
#define DQX_DEVICES_NIXDEVICEFACTORY_H

#include "devices/DeviceFactory.h"
#include "devices/SignalWatch.h"

namespace dqx {

// The device registry on Linux: opens TCP links with POSIX sockets, and
// closes every device when a fatal signal arrives.
class NixDeviceFactory : public DeviceFactory {
public:
    ~NixDeviceFactory() override;

    std::shared_ptr<Connection> OpenTcpLowLevel(uint32_t ip, int port, int timeoutMs,
                                                int handle) override;
    std::unique_ptr<AutoResponseConnection> MakeStreamConnection(
        const std::shared_ptr<DQXDev>& device) override;

    void InstallSignalHandling() override;
    void StopSignalHandling() override;

private:
    // On the signal thread: closes everything, logs that (written out before
    // going on) and sends the signal to the process again.
    void OnSignal(int signal);

    SignalWatch signals_;
};

}  // namespace dqx

#endif
