/*
 * Works out which searches could find devices waiting to reconnect, and runs them. MakePlan joins
 * the media and protocols of each waiting device's current connection and, unless the sticky
 * settings forbid it, of the request it was opened with. It keeps one device type only if every
 * device shares it. Run then starts up to three searches, USB, TCP and UDP, each built fresh by
 * SearchOnce; those searches do not register devices and stop after one result.
 */
#include "devices/ReconnectSearch.h"

#include <set>

#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "devices/DeviceTypes.h"
#include "devices/DiscoveryResults.h"
#include "devices/OpenRequest.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
// Flags only ever turn on, so they hold the union over all waiting devices.
struct Wanted {
    bool usb = false;
    bool ethernet = false;
    bool wifi = false;
    bool tcp = false;
    bool udp = false;

    void AddMedium(int medium) {
        // The any medium turns on all three media, and the network medium turns on both Ethernet
        // and WiFi.
        usb = usb || medium == kMediumAny || medium == kMediumUsb;
        ethernet = ethernet || medium == kMediumAny || medium == kMediumNetwork ||
                   medium == kMediumEthernet;
        wifi = wifi || medium == kMediumAny || medium == kMediumNetwork || medium == kMediumWifi;
    }
    void AddProtocol(int protocol) {
        tcp = tcp || ProtocolAllowsTcp(protocol);
        udp = udp || ProtocolAllowsUdp(protocol);
    }
};

// Under a sticky serial number only these types may still be looked for on
// the link they were opened with rather than only the one they had.
bool WidensUnderStickySerial(int deviceType) {
    return deviceType == DQX_dtK2 || deviceType == DQX_dtK5 || deviceType == DQX_dtVE5;
}

void SearchOnce(DeviceFactory& factory, int deviceType, int medium, int protocol,
                const std::atomic<bool>& keepGoing) {
    // Checked before each search, so a stop request skips the searches not yet started.
    if (!keepGoing.load()) return;
    SearchSpec spec;
    spec.keepGoing = &keepGoing;
    spec.skipOpenDevices = true;
    spec.registerDevices = false;
    spec.stopAfter = 1;
    spec.maxResults = 128;
    spec.searchMode = 2;
    spec.request = OpenRequest::FromParts(deviceType, medium, protocol);
    spec.allowUdpListing = IsUdpProtocol(protocol);
    // The results are not read here; what a search achieves happens inside factory.Search.
    DiscoveryResults results;
    factory.Search(spec, results);
}
}  // namespace

ReconnectSearch::Plan ReconnectSearch::MakePlan(const std::vector<std::shared_ptr<DQXDev>>& waiting,
                                                bool stickySerial, bool stickyConnection) {
    Wanted wanted;
    std::set<int> types;
    for (const auto& device : waiting) {
        std::shared_ptr<Connection> connection = device->GetConnection();
        const int type = connection->GetAttributes().GetDeviceType();
        wanted.AddMedium(connection->GetMedium());
        wanted.AddProtocol(connection->GetProtocol());
        // Sticky connection limits the search to the current link; sticky serial widens only K2,
        // K5 and VE5 to the link of their open request.
        if (!stickyConnection && (!stickySerial || WidensUnderStickySerial(type))) {
            const OpenRequest& request = device->GetOpenRequest();
            wanted.AddMedium(request.medium);
            wanted.AddProtocol(request.protocol);
        }
        types.insert(type);
    }
    Plan plan;
    plan.usb = wanted.usb;
    plan.tcp = wanted.tcp;
    plan.udp = wanted.udp;
    // Mixed types give 0, so waiting K2 and K5 devices are searched for under any type.
    plan.deviceType = types.size() == 1 ? *types.begin() : 0;
    // Neither Ethernet nor WiFi wanted falls through to the WiFi medium.
    plan.networkMedium = wanted.ethernet && wanted.wifi ? kMediumNetwork
                         : wanted.ethernet              ? kMediumEthernet
                                                        : kMediumWifi;
    return plan;
}

void ReconnectSearch::Run(DeviceFactory& factory, const Plan& plan,
                          const std::atomic<bool>& keepGoing) {
    // Searches run in the fixed order USB, TCP, UDP, and each one checks keepGoing before
    // starting.
    if (plan.usb) SearchOnce(factory, plan.deviceType, kMediumUsb, kProtocolUsb, keepGoing);
    if (plan.tcp) SearchOnce(factory, plan.deviceType, plan.networkMedium, kProtocolTcp, keepGoing);
    if (plan.udp) SearchOnce(factory, plan.deviceType, plan.networkMedium, kProtocolUdp, keepGoing);
}

}  // namespace dqx
