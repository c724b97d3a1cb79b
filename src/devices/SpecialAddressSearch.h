#ifndef DQX_DEVICES_SPECIALADDRESSSEARCH_H
#define DQX_DEVICES_SPECIALADDRESSSEARCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "devices/DeviceAddress.h"
#include "devices/DeviceFactory.h"

namespace dqx {

// Address texts of one kind: the user's specific IPs, the expanded
// deep-search ranges, or remembered addresses.
struct SpecialAddressList {
    std::vector<std::string> addresses;
    int type = -1;
};

// Tries addresses the broadcast cannot reach: those of the specific-IPs file
// in every network discovery run, and those of the deep-search file when an
// open by serial number or name found nothing otherwise.
class SpecialAddressSearch {
public:
    static constexpr int kSpecificIP = 0;
    static constexpr int kDeepSearchIP = 1;
    static constexpr int kAutoIP = 2;

    // Hands the specific-address search to the discovery run.
    static void Install();

    // "specific_ip", "deep_search_ip", "auto_ip" or "unknown_special_address_type".
    static const char* TypeName(int type);

    // The lists as the settings hold them now, tagged with their type. Each is
    // kept as the last list handed out, under a mutex of its own.
    static SpecialAddressList GetSpecificAddresses();
    static SpecialAddressList GetDeepSearchAddresses();

    // The entries one address (network order) becomes on a network medium:
    // one on 502 for WiFi; one for Ethernet, on 52362 when listing over UDP;
    // both for the network as a whole when listing over UDP, else only 502.
    static std::vector<DeviceAddress> EntriesFor(int medium, int listProtocol, uint32_t ip);

    // The report's record of an entry.
    static Json::Value Record(const DeviceAddress& address, int type);

    // Tries every address of the list on a network medium (2, 3 or 4). Every
    // problem goes into the results; nothing is raised.
    static void Search(DeviceFactory& factory, int medium, const SearchSpec& spec,
                       const SpecialAddressList& list, DiscoveryResults& results);

    // Tries the deep-search addresses on the media whose open locks the
    // caller holds, then saves the remembered addresses.
    static void DeepSearch(DeviceFactory& factory, const SearchSpec& spec, bool ethernetHeld,
                           bool wifiHeld, DiscoveryResults& results);
};

}  // namespace dqx

#endif
