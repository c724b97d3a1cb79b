/*
 * Turns the address lists held in the settings into network entries and tries to open a device at
 * each. GetSpecificAddresses and GetDeepSearchAddresses copy the settings' current list into the
 * module's kept list of that type and hand back a copy. Search parses each text, expands it with
 * EntriesFor into one or two port entries, reports every entry in the results, then lets
 * DeviceDiscovery open the whole set. Install puts the specific-address search into the discovery
 * hooks, and DeepSearch runs the deep-search list on the media whose locks the caller holds.
 */
#include "devices/SpecialAddressSearch.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/AutoIPsStore.h"
#include "devices/DeviceDiscovery.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"
#include "platform/ForkSafety.h"
#include "transport/Connection.h"

namespace dqx {

namespace {

// Report messages are cut to this many characters.
constexpr size_t kMaxMessage = 1039;

// This one mutex guards both kept lists below, g_specific and g_deepSearch alike.
std::mutex g_listsMutex;
[[maybe_unused]] const bool g_listsMutexRenewed = ForkSafety::RenewInChild(g_listsMutex);
SpecialAddressList g_specific{{}, SpecialAddressSearch::kSpecificIP};
SpecialAddressList g_deepSearch{{}, SpecialAddressSearch::kDeepSearchIP};

std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts anything past kMaxMessage characters and always ends the text, so a
// 2000-character address still yields a 1039-character message.
std::string Formatted(const char* format, ...) {
    char text[kMaxMessage + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

// The list is read afresh on every run, and an empty one returns before any trace. The threaded
// flag only changes the trace wording. Failures, including running out of memory while copying the
// list, become result records and never leave the hook.
void SearchSpecificAddresses(DeviceFactory& factory, int medium, const SearchSpec& spec,
                             DiscoveryResults& results, bool threaded) {
    try {
        SpecialAddressList list = SpecialAddressSearch::GetSpecificAddresses();
        if (list.addresses.empty()) return;
        Logger::GetInstance()->LogFormatted(DQX_TRACE,
                                            threaded ? "Creating %s special address search thread"
                                                     : "Non-threaded %s special address search",
                                            SpecialAddressSearch::TypeName(list.type));
        SpecialAddressSearch::Search(factory, medium, spec, list, results);
    } catch (const std::bad_alloc&) {
        results.Record(DQXE_OUT_OF_MEMORY, "");
    } catch (...) {
        results.Record(DQXE_UNKNOWN_ERROR, "");
    }
}

// The returned copy is built before the lock_guard is destroyed, so it is taken under the mutex
// and never sees a half-replaced vector.
SpecialAddressList Replace(SpecialAddressList& kept, std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(g_listsMutex);
    kept.addresses = std::move(addresses);
    return kept;
}

}  // namespace

void SpecialAddressSearch::Install() {
    // The current hooks are copied and only the special-address entry changes, so the other hooks
    // stay as they were.
    DiscoveryHooks hooks = DeviceDiscovery::Hooks();
    hooks.searchSpecialAddresses = &SearchSpecificAddresses;
    DeviceDiscovery::SetHooks(hooks);
}

const char* SpecialAddressSearch::TypeName(int type) {
    switch (type) {
        case kSpecificIP:
            return "specific_ip";
        case kDeepSearchIP:
            return "deep_search_ip";
        case kAutoIP:
            return "auto_ip";
        default:
            return "unknown_special_address_type";
    }
}

SpecialAddressList SpecialAddressSearch::GetSpecificAddresses() {
    return Replace(g_specific, LibraryConfigurations::GetInstance()->GetSpecificIPs());
}

SpecialAddressList SpecialAddressSearch::GetDeepSearchAddresses() {
    return Replace(g_deepSearch, LibraryConfigurations::GetInstance()->GetDeepSearchIPs());
}

// For example, Ethernet listed over UDP gives one entry on reg::kUdpEthernetPort. The whole
// network over UDP gives two, with reg::kModbusTcpPort first. Any medium other than these three
// gives none, so its addresses are tried nowhere.
std::vector<DeviceAddress> SpecialAddressSearch::EntriesFor(int medium, int listProtocol,
                                                            uint32_t ip) {
    const bool udp = listProtocol == kProtocolUdp;
    std::vector<int> ports;
    switch (medium) {
        case kMediumEthernet:
            ports = {udp ? reg::kUdpEthernetPort : reg::kModbusTcpPort};
            break;
        case kMediumWifi:
            ports = {reg::kModbusTcpPort};
            break;
        case kMediumNetwork:
            ports = {reg::kModbusTcpPort};
            if (udp) ports.push_back(reg::kUdpEthernetPort);
            break;
        default:
            return {};
    }
    std::vector<DeviceAddress> entries;
    for (int port : ports) {
        DeviceAddress entry;
        entry.ip = ip;
        entry.port = port;
        entries.push_back(entry);
    }
    return entries;
}

// The errorDaysSinceSuccess array appears only when the entry has days recorded; otherwise the
// record carries just ip, port and type.
Json::Value SpecialAddressSearch::Record(const DeviceAddress& address, int type) {
    Json::Value record(Json::objectValue);
    record["ip"] = address.Dotted();
    record["port"] = address.port;
    record["type"] = TypeName(type);
    if (!address.errorDays.empty()) {
        Json::Value days(Json::arrayValue);
        for (const std::string& day : address.errorDays) days.append(day);
        record["errorDaysSinceSuccess"] = days;
    }
    return record;
}

void SpecialAddressSearch::Search(DeviceFactory& factory, int medium, const SearchSpec& spec,
                                  const SpecialAddressList& list, DiscoveryResults& results) {
    try {
        const ListParams params = DeviceDiscovery::GetListParameters(medium, spec);
        std::vector<DeviceAddress> addresses;
        for (const std::string& text : list.addresses) {
            in_addr parsed{};
            // inet_pton accepts only dotted IPv4 text. A bad text is reported with its list type
            // and skipped while the rest are still tried; s_addr stays in network order, as
            // EntriesFor expects.
            if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
                results.Record(DQXE_INVALID_IDENTIFIER,
                               Formatted("Error parsing %s special address: %s",
                                         TypeName(list.type), text.c_str()));
                continue;
            }
            // Each entry is reported before any open is tried, so the report lists it whether or
            // not a device answers.
            for (const DeviceAddress& entry :
                 EntriesFor(medium, params.listProtocol, parsed.s_addr)) {
                addresses.push_back(entry);
                results.AddSpecialAddress(Record(entry, list.type));
            }
        }
        DeviceDiscovery discovery(factory, spec, results);
        // The whole set is tried numAttempts times; zero or fewer attempts tries nothing.
        for (int attempt = 0; attempt < params.numAttempts; ++attempt)
            discovery.OpenAddresses(params, addresses);
    } catch (const std::bad_alloc&) {
        results.Record(DQXE_OUT_OF_MEMORY, "");
    } catch (...) {
        results.Record(DQXE_UNKNOWN_ERROR, "");
    }
}

void SpecialAddressSearch::DeepSearch(DeviceFactory& factory, const SearchSpec& spec,
                                      bool ethernetHeld, bool wifiHeld, DiscoveryResults& results) {
    const int requested = spec.request.medium;
    const bool network = requested == kMediumAny || requested == kMediumNetwork ||
                         requested == kMediumEthernet || requested == kMediumWifi;
    SpecialAddressList list = GetDeepSearchAddresses();
    if (network && !list.addresses.empty() && (ethernetHeld || wifiHeld)) {
        // Both locks held searches the whole network; otherwise only the medium whose lock is
        // held. For example, ethernetHeld true and wifiHeld false gives kMediumEthernet.
        const int medium = ethernetHeld && wifiHeld ? kMediumNetwork
                           : ethernetHeld           ? kMediumEthernet
                                                    : kMediumWifi;
        // A negative stopAfter counts as 0, which no count is below, so the search is skipped.
        // With stopAfter 1 it runs only while nothing has been found.
        if (results.Count() < static_cast<size_t>(spec.stopAfter < 0 ? 0 : spec.stopAfter)) {
            Logger::GetInstance()->LogFormatted(DQX_TRACE, "Non-threaded %s special address search",
                                                TypeName(list.type));
            Search(factory, medium, spec, list, results);
        }
    }
    // The remembered addresses are saved for every network request, even when the deep search was
    // skipped.
    if (network) factory.AutoIPs().SaveAutoIPs(results);
}

}  // namespace dqx
