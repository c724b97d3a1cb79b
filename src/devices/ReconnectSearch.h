#ifndef DQX_DEVICES_RECONNECTSEARCH_H
#define DQX_DEVICES_RECONNECTSEARCH_H

#include <atomic>
#include <memory>
#include <vector>

namespace dqx {

class DQXDev;
class DeviceFactory;

// Finds devices again whose links could not be repaired in place: searches
// the media and protocols the waiting devices used (or, unless the settings
// hold them to it, the ones they were opened with), and lets the registry
// hand every link found to the device it belongs to.
class ReconnectSearch {
public:
    // The searches one pass runs.
    struct Plan {
        bool usb = false;
        bool tcp = false;
        bool udp = false;
        int deviceType = 0;     // the devices' common type, else 0 (any)
        int networkMedium = 4;  // 2 both interfaces, 3 Ethernet, 4 WiFi
    };

    static Plan MakePlan(const std::vector<std::shared_ptr<DQXDev>>& waiting, bool stickySerial,
                         bool stickyConnection);
    // USB, then TCP, then UDP, as the plan asks; nothing is registered anew.
    // Ends early once keepGoing reads false.
    static void Run(DeviceFactory& factory, const Plan& plan, const std::atomic<bool>& keepGoing);
};

}  // namespace dqx

#endif
