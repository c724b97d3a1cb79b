#ifndef DQX_DEVICES_DEVICEDISCOVERY_H
#define DQX_DEVICES_DEVICEDISCOVERY_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/DeviceAddress.h"
#include "devices/DeviceFactory.h"

namespace dqx {

// How one medium is searched in one run.
struct ListParams {
    int medium = -1;
    bool useTcpInitForK5WifiTcp = true;
    int listProtocol = -1;
    int requestProtocol = -1;
    int numAttempts = 9999;
    int listTimeoutMs = 9999;
    int openTimeoutMs = 1;
    SearchSpec spec;
};

struct BroadcastAddress {
    uint32_t ip;  // network byte order
    std::string interfaceName;
};

// What the special-address search does during a run; it installs this once
// it exists. An unset hook does nothing.
struct DiscoveryHooks {
    // Tries the user's special addresses on a network medium; threaded tells
    // whether it runs on a thread of its own, beside the broadcast. Raises nothing.
    void (*searchSpecialAddresses)(DeviceFactory& factory, int medium, const SearchSpec& spec,
                                   DiscoveryResults& results, bool threaded) = nullptr;
};

// Finds the devices a search asks for on the networks: one address when the
// request names one, otherwise by UDP broadcast on every interface. Every
// problem goes into the report instead of ending the run.
class DeviceDiscovery {
public:
    // Worker threads of one run.
    static constexpr int kPoolThreads = 16;
    static constexpr size_t kBatchSize = 1000;

    DeviceDiscovery(DeviceFactory& factory, const SearchSpec& spec, DiscoveryResults& results);

    static void SetHooks(const DiscoveryHooks& hooks);
    static DiscoveryHooks Hooks();

    // The discovery run of a search.
    void Run();

    static ListParams GetListParameters(int medium, const SearchSpec& spec);
    // Every local IPv4 broadcast address, and 255.255.255.255 when enabled.
    static std::vector<BroadcastAddress> GetBroadcastAddresses();
    static void SendDiscoveryRequests(int socket, int port,
                                      const std::vector<BroadcastAddress>& addresses);
    // Collects 10-byte replies that name a product matching the request.
    static void CollectDiscoveryReplies(int socket, const ListParams& params,
                                        std::vector<DeviceAddress>& addresses);
    // Opens one network address over TCP or UDP and adds what matches.
    void OpenAtAddress(const ListParams& params, const DeviceAddress& address);
    // Opens the addresses in batches of at most kBatchSize, on a pool where the
    // medium is threaded, until the search has enough.
    void OpenAddresses(const ListParams& params, const std::vector<DeviceAddress>& addresses);
    // Opens the device a search already found at this address over the other
    // protocol (TCP for a UDP link, else UDP), with the found link's
    // attributes, and adds it when it matches.
    void OpenOtherProtocol(const ListParams& params, const DeviceAddress& address,
                           const std::shared_ptr<Connection>& found);
    // Opens a UDP link and loads its attributes, or returns null.
    std::shared_ptr<Connection> OpenUdpAndInit(const ListParams& params,
                                               const DeviceAddress& address);

private:
    std::shared_ptr<Connection> OpenUdpLowLevel(const DeviceAddress& address, int timeoutMs,
                                                int handle);
    bool Threaded(int medium) const;
    // Opens the USB devices the request asks for; errors go into the report.
    void UsbDiscovery();
    void PerMedium(int medium);
    void BroadcastDiscovery(int medium);
    void BroadcastAndCollect(const ListParams& params, std::vector<DeviceAddress>& addresses);
    bool Enough() const;

    DeviceFactory& factory_;
    const SearchSpec& spec_;
    DiscoveryResults& results_;
};

}  // namespace dqx

#endif
