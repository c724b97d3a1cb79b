#ifndef DQX_DEVICES_NIXDEVICEFACTORY_H
#define DQX_DEVICES_NIXDEVICEFACTORY_H

#include "devices/DeviceFactory.h"
#include "devices/SignalWatch.h"

namespace dqx {

// The device registry on Linux: opens TCP links with POSIX sockets and USB
// devices through libusb, and closes every device when a fatal signal arrives.
class NixDeviceFactory : public DeviceFactory {
public:
    ~NixDeviceFactory() override;

    std::shared_ptr<Connection> OpenTcpLowLevel(uint32_t ip, int port, int timeoutMs,
                                                int handle) override;
    void OpenUsbOfType(int deviceType, const SearchSpec& spec, DiscoveryResults& results) override;
    std::unique_ptr<AutoResponseConnection> MakeStreamConnection(
        const std::shared_ptr<DQXDev>& device) override;

    void InstallSignalHandling() override;
    void StopSignalHandling() override;

private:
    // On the signal thread: closes everything, logs that (written out before
    // going on) and sends the signal to the process again.
    void OnSignal(int signal);
    // Opens attached device `position` of the type, initialised; null when its
    // initialisation failed. Raises the code of a failed open.
    std::shared_ptr<Connection> OpenUsbDevice(int position, int deviceType, const SearchSpec& spec,
                                              DiscoveryResults& results);

    SignalWatch signals_;
};

}  // namespace dqx

#endif
