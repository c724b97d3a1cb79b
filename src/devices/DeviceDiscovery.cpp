/*
 * Finds devices for one search spec and adds each opened connection that matches the request to a
 * shared DiscoveryResults. Run searches USB first on the calling thread, then the network medium.
 * A request naming one IP address is opened directly, with retries. Other requests broadcast UDP
 * discovery datagrams on every interface, merge the replies with addresses remembered by the
 * factory's AutoIPs store, and open the collected addresses in batches on a thread pool. An
 * optional special-address hook, which is global and guarded by a mutex, can run beside the
 * broadcast on its own thread, and Enough() is checked between steps so a search stops once it has
 * maxResults connections or is cancelled.
 */
#include "devices/DeviceDiscovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstring>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/AutoIPsStore.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"
#include "platform/ForkSafety.h"
#include "transport/Connection.h"
#include "transport/OSIndepUDPConnection.h"
#include "transport/UdpDiscovery.h"

namespace dqx {

namespace {
std::mutex g_hooksMutex;
// The bool exists only so that the mutex is handed to ForkSafety::RenewInChild during static
// initialisation.
[[maybe_unused]] const bool g_hooksMutexRenewed = ForkSafety::RenewInChild(g_hooksMutex);
DiscoveryHooks g_hooks;

// Throws the bare int code. The callers in this file catch int and either record the code or turn
// it into a generic one.
[[noreturn]] void Raise(int code) {
    throw code;
}

// Product ids accepted from a discovery reply. A reply that parses but names any other id is
// dropped.
bool KnownProduct(int id) {
    switch (id) {
        case 3:
        case 4:
        case 6:
        case 7:
        case 9:
        case 200:
        case 204:
        case 1000:
            return true;
        default:
            return false;
    }
}
// Describes an address for device initialisation and for error records. The protocol text is
// whatever label the caller passes.
Json::Value Hint(const DeviceAddress& address, const char* protocol) {
    Json::Value hint;
    hint["ip"] = address.Dotted();
    hint["port"] = address.port;
    hint["knownDeviceType"] = address.knownDeviceType;
    hint["initProtocol"] = protocol;
    hint["discovered"] = address.discovered;
    return hint;
}
// The network medium a request searches: both networks, or the one it names.
int NetworkMedium(int requestMedium) {
    // A USB-only request falls to the default, so Run stops after its USB search.
    switch (requestMedium) {
        case kMediumAny:
        case kMediumNetwork:
            return kMediumNetwork;
        case kMediumEthernet:
        case kMediumWifi:
            return requestMedium;
        default:
            return -1;
    }
}
}  // namespace

// Only references are kept. The factory, spec and results must outlive this object, including the
// special-address thread and pool tasks that capture this; Run joins both before it returns.
DeviceDiscovery::DeviceDiscovery(DeviceFactory& factory, const SearchSpec& spec,
                                 DiscoveryResults& results)
    : factory_(factory), spec_(spec), results_(results) {}

// The hooks are copied under the lock. Hooks() hands back a copy, so a search runs its hook
// without holding the mutex.
void DeviceDiscovery::SetHooks(const DiscoveryHooks& hooks) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_hooks = hooks;
}

DiscoveryHooks DeviceDiscovery::Hooks() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_hooks;
}

// For example, with maxResults 1 the first added connection makes every later step return early.
bool DeviceDiscovery::Enough() const {
    return results_.Count() >= static_cast<size_t>(spec_.maxResults) || spec_.Cancelled();
}

// Decides whether the addresses of a medium are opened on pool threads. Any and Network are always
// threaded; the single media read a setting. Any other value throws, so the function never falls
// off its end.
bool DeviceDiscovery::Threaded(int medium) const {
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    switch (medium) {
        case kMediumAny:
        case kMediumNetwork:
            return true;
        case kMediumUsb:
            return settings->GetBool("DQX_LISTALL_THREADED_USB");
        case kMediumEthernet:
            return settings->GetBool("DQX_LISTALL_THREADED_ETHERNET");
        case kMediumWifi:
            return settings->GetBool("DQX_LISTALL_THREADED_WIFI");
        default:
            Raise(DQXE_INVALID_CONNECTION_TYPE);
    }
}

// Values outside the range from kMediumNetwork to kMediumWifi throw. Only kMediumWifi reads the
// WiFi settings; Network and Ethernet both read the Ethernet ones, and Network also takes
// Ethernet's open time-out.
ListParams DeviceDiscovery::GetListParameters(int medium, const SearchSpec& spec) {
    if (medium < kMediumNetwork || medium > kMediumWifi) Raise(DQXE_INVALID_CONNECTION_TYPE);
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    const bool wifi = medium == kMediumWifi;
    ListParams params;
    params.medium = medium;
    params.useTcpInitForK5WifiTcp = settings->GetBool("DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP");
    // UDP listing needs both the spec's permission and the medium's setting; either one off means
    // TCP listing.
    params.listProtocol =
        spec.allowUdpListing &&
                settings->GetBool(wifi ? "DQX_LISTALL_UDP_WIFI" : "DQX_LISTALL_UDP_ETHERNET")
            ? kProtocolUdp
            : kProtocolTcp;
    params.requestProtocol = spec.request.protocol;
    params.numAttempts = settings->GetInt(wifi ? "DQX_LISTALL_NUM_ATTEMPTS_WIFI"
                                               : "DQX_LISTALL_NUM_ATTEMPTS_ETHERNET");
    params.listTimeoutMs =
        settings->GetInt(wifi ? "DQX_LISTALL_TIMEOUT_MS_WIFI" : "DQX_LISTALL_TIMEOUT_MS_ETHERNET");
    params.openTimeoutMs =
        OpenTimeoutForMedium(medium == kMediumNetwork ? kMediumEthernet : medium);
    params.spec = spec;
    return params;
}

// One entry per IPv4 interface that has the broadcast flag and a broadcast address. If getifaddrs
// fails, only the limited broadcast can be in the list, and only when its setting is on. htonl
// keeps it in network byte order like the interface entries.
std::vector<BroadcastAddress> DeviceDiscovery::GetBroadcastAddresses() {
    std::vector<BroadcastAddress> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
            if (!(entry->ifa_flags & IFF_BROADCAST) || !entry->ifa_broadaddr) continue;
            const uint32_t broadcast =
                reinterpret_cast<sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr;
            addresses.push_back(BroadcastAddress{broadcast, entry->ifa_name});
        }
        freeifaddrs(list);
    }
    if (LibraryConfigurations::GetInstance()->GetBool("DQX_SCAN_INADDR_BROADCAST_ENABLED"))
        addresses.push_back(BroadcastAddress{htonl(INADDR_BROADCAST), "INADDR_BROADCAST"});
    return addresses;
}

void DeviceDiscovery::SendDiscoveryRequests(int socket, int port,
                                            const std::vector<BroadcastAddress>& addresses) {
    // Without SO_BROADCAST, sends to broadcast addresses are refused. A failure here aborts the
    // whole send, unlike a failure on one interface.
    int enable = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &enable, sizeof(enable)) != 0)
        Raise(DQXE_NETWORK_ERROR);
    for (const BroadcastAddress& address : addresses) {
        try {
            udp::SendDiscoveryRequest(socket, port, address.ip);
        } catch (int) {
            // An interface without a route: the others are still worth asking.
        }
    }
}

// Listens until listTimeoutMs has passed or the spec is cancelled. Each readable datagram is
// handled at once, and the remaining time is recomputed on every turn of the loop.
void DeviceDiscovery::CollectDiscoveryReplies(int socket, const ListParams& params,
                                              std::vector<DeviceAddress>& addresses) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(params.listTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || params.spec.Cancelled()) return;
        // A search that may be told to stop looks at that every 50 ms.
        const int waitMs = params.spec.keepGoing != nullptr && left.count() > 50
                               ? 50
                               : static_cast<int>(left.count());
        pollfd waiting{socket, POLLIN, 0};
        int rc = ::poll(&waiting, 1, waitMs);
        if (rc < 0) {
            // An interrupted poll is retried with the remaining time recomputed.
            if (errno == EINTR) continue;
            Logger::GetInstance()->Log(DQX_ERROR,
                                       "select failed with errno: " + std::to_string(errno));
            Raise(DQXE_NETWORK_ERROR);
        }
        // The wait ran out; the loop head checks the deadline and the cancel flag again.
        if (rc == 0) continue;
        uint8_t reply[udp::kDiscoveryReplyBytes + 1];
        sockaddr_in from;
        socklen_t length = sizeof(from);
        // One byte more than a reply, and the datagram's true length: a longer
        // one is never taken for a reply.
        ssize_t n = ::recvfrom(socket, reply, sizeof(reply), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &length);
        // n is passed as it is, including -1 from a failed recvfrom. A negative product id drops
        // the datagram.
        const int productId = udp::DiscoveryReplyProduct(reply, static_cast<long>(n));
        if (productId < 0 || !KnownProduct(productId) ||
            !DeviceTypeMatches(params.spec.request.deviceType, productId))
            continue;
        DeviceAddress entry;
        entry.ip = from.sin_addr.s_addr;
        entry.port = ntohs(from.sin_port);
        entry.knownDeviceType = productId;
        entry.discovered = true;
        // A reply from an address already listed, for example a remembered one, only marks that
        // entry as discovered. Port is compared too, so the same IP on another port becomes a new
        // entry.
        bool known = false;
        for (DeviceAddress& existing : addresses) {
            if (existing.SameAddress(entry)) {
                existing.discovered = true;
                known = true;
            }
        }
        if (!known) addresses.push_back(entry);
    }
}

void DeviceDiscovery::Run() {
    const int requested = spec_.request.medium;
    // The other processes on this machine are told of this one before it
    // opens anything they might hold.
    if (!factory_.CoordinationRunning() &&
        LibraryConfigurations::GetInstance()->GetBool("DQX_RPC_ENABLE"))
        factory_.StartCoordination();
    // USB first, in this thread: its devices are found without waiting.
    if (requested == kMediumAny || requested == kMediumUsb) UsbDiscovery();
    // From here on, only the network medium is searched; -1 means the request asked for USB alone.
    const int medium = NetworkMedium(requested);
    if (medium < 0) return;
    if (Enough()) return;
    // A copy, so a later SetHooks does not change this search.
    const DiscoveryHooks hooks = Hooks();
    // The special addresses are tried beside the broadcast where the medium
    // is threaded, so that neither waits for the other's time-outs.
    boost::thread special;
    // The hook gets true when it runs on its own thread and false when it runs inline. If the
    // thread cannot be created, it runs inline before the broadcast.
    if (hooks.searchSpecialAddresses) {
        bool threaded = Threaded(medium);
        if (threaded) {
            try {
                special = boost::thread([this, medium, search = hooks.searchSpecialAddresses] {
                    search(factory_, medium, spec_, results_, true);
                });
            } catch (...) {
                threaded = false;
            }
        }
        if (!threaded) hooks.searchSpecialAddresses(factory_, medium, spec_, results_, false);
    }
    // An int code from the per-medium search is recorded as DQXE_UNKNOWN_ERROR, so the original
    // code is lost here.
    try {
        if (!Enough()) PerMedium(medium);
    } catch (int) {
        results_.Record(DQXE_UNKNOWN_ERROR, "");
    } catch (const std::bad_alloc&) {
        results_.Record(DQXE_OUT_OF_MEMORY, "");
    }
    // Joining before the save lets the special search's results be saved too, and ensures the
    // thread no longer uses this object.
    if (special.joinable()) special.join();
    // Deep search saves the same way at its own end.
    factory_.AutoIPs().SaveAutoIPs(results_);
}

// A request for an IP address with medium Any skips USB entirely. Demo and unknown kinds raise
// inside the try, so both end up recorded as DQXE_UNKNOWN_ERROR.
void DeviceDiscovery::UsbDiscovery() {
    if (Enough()) return;
    const OpenRequest& request = spec_.request;
    try {
        switch (request.identifierKind) {
            case OpenRequest::kIpAddress:
                // An address names a network device, unless USB alone was asked for.
                if (request.medium != kMediumUsb) return;
                factory_.OpenUsbForRequest(spec_, results_);
                return;
            case OpenRequest::kAny:
            case OpenRequest::kSerialNumber:
            case OpenRequest::kName:
                factory_.OpenUsbForRequest(spec_, results_);
                return;
            case OpenRequest::kDemo:
                Raise(DQXE_UNKNOWN_ERROR);
            default:
                Raise(DQXE_UNEXPECTED_CASE);
        }
    } catch (int) {
        results_.Record(DQXE_UNKNOWN_ERROR, "");
    } catch (const std::bad_alloc&) {
        results_.Record(DQXE_OUT_OF_MEMORY, "");
    }
}

// Chooses between opening one named address and a broadcast search; any other identifier kind
// raises, which Run records as an unknown error.
void DeviceDiscovery::PerMedium(int medium) {
    const OpenRequest& request = spec_.request;
    switch (request.identifierKind) {
        case OpenRequest::kIpAddress: {
            // One address: no broadcast.
            ListParams params = GetListParameters(medium, spec_);
            // The address is built from the request with discovered left false, so an exception
            // while opening it is not recorded by OpenAtAddress.
            DeviceAddress address;
            address.ip = request.ipAddress;
            address.port = request.port;
            // With numAttempts 3, a first attempt that fails and a second that adds a connection
            // stop the loop after two attempts.
            for (int attempt = 0; attempt < params.numAttempts; ++attempt) {
                const size_t before = results_.Count();
                OpenAtAddress(params, address);
                if (results_.Count() > before || Enough()) break;
                // A device of another type stays one: asking again only hides why.
                const std::vector<int> codes = results_.RecordedCodes();
                if (std::find(codes.begin(), codes.end(), DQXE_INVALID_DEVICE_TYPE) != codes.end())
                    break;
            }
            return;
        }
        case OpenRequest::kAny:
        case OpenRequest::kSerialNumber:
        case OpenRequest::kName:
            // With this setting off, no broadcast search happens at all; the special-address hook
            // has already had its turn in Run.
            if (!LibraryConfigurations::GetInstance()->GetBool(
                    "DQX_SCAN_INADDR_BROADCAST_ENABLED")) {
                Logger::GetInstance()->Log(DQX_INFO,
                                           "Skipping ListAll for TCP connections due to "
                                           "DQX_SCAN_INADDR_BROADCAST_ENABLED being disabled");
                return;
            }
            Logger::GetInstance()->LogFormatted(DQX_TRACE, "Non-threaded %s discovery",
                                                MediumName(medium));
            BroadcastDiscovery(medium);
            return;
        default:
            Raise(DQXE_UNKNOWN_ERROR);
    }
}

// Runs numAttempts broadcast rounds into one address list, then up to numAttempts opening passes
// over it. An error in one round is recorded and the next round still runs.
void DeviceDiscovery::BroadcastDiscovery(int medium) {
    ListParams params = GetListParameters(medium, spec_);
    Logger::GetInstance()->LogFormatted(DQX_INFO, "Initiating %s discovery.", MediumName(medium));
    std::vector<DeviceAddress> addresses;
    for (int attempt = 0; attempt < params.numAttempts; ++attempt) {
        try {
            BroadcastAndCollect(params, addresses);
        } catch (int code) {
            results_.Record(code, "Error during UDP-broadcast device discovery");
        }
    }
    if (addresses.empty()) return;
    Logger::GetInstance()->LogFormatted(DQX_TRACE, "Initializing %s devices via %s",
                                        MediumName(medium), ProtocolName(params.listProtocol));
    // A later pass skips addresses already in the results, because OpenAtAddress returns early for
    // an IP it has found. With numAttempts 2, only the addresses that failed in the first pass are
    // tried again.
    for (int attempt = 0; attempt < params.numAttempts && !Enough(); ++attempt)
        OpenAddresses(params, addresses);
}

void DeviceDiscovery::BroadcastAndCollect(const ListParams& params,
                                          std::vector<DeviceAddress>& addresses) {
    // Network sends to both the WiFi and the Ethernet discovery port.
    const bool wifi = params.medium == kMediumNetwork || params.medium == kMediumWifi;
    const bool ethernet = params.medium == kMediumNetwork || params.medium == kMediumEthernet;
    std::vector<BroadcastAddress> targets = GetBroadcastAddresses();
    Json::Value interfaces(Json::arrayValue);
    for (const BroadcastAddress& target : targets) {
        Json::Value entry;
        entry["broadcastIP"] = DeviceAddress::DottedIPv4(target.ip);
        entry["name"] = target.interfaceName;
        interfaces.append(entry);
    }
    results_.AddNetworkInterfaces(interfaces);

    // Remembered addresses go into the list before replies are read, so a reply from one of them
    // only marks it discovered.
    factory_.AutoIPs().GetAutoIPs(params, addresses, results_);
    int socket = udp::CreateUdpSocket();
    try {
        if (wifi) SendDiscoveryRequests(socket, reg::kUdpWifiPort, targets);
        if (ethernet) SendDiscoveryRequests(socket, reg::kUdpEthernetPort, targets);
        CollectDiscoveryReplies(socket, params, addresses);
    } catch (...) {
        ::close(socket);
        throw;
    }
    ::close(socket);
    factory_.AutoIPs().AddNewAddresses(addresses);
}

// Addresses are opened in batches of kBatchSize, with a fresh pool of kPoolThreads for each batch.
// Joining the pool ends a batch, so Enough() is checked again before the next one.
void DeviceDiscovery::OpenAddresses(const ListParams& params,
                                    const std::vector<DeviceAddress>& addresses) {
    for (size_t start = 0; start < addresses.size() && !Enough(); start += kBatchSize) {
        const size_t end = std::min(addresses.size(), start + kBatchSize);
        boost::asio::thread_pool pool(kPoolThreads);
        for (size_t i = start; i < end; ++i) {
            if (Enough()) break;
            const DeviceAddress address = addresses[i];
            // The port of the address decides which medium's threading setting applies.
            const int medium = address.port == reg::kUdpWifiPort ? kMediumWifi : kMediumEthernet;
            if (Threaded(medium)) {
                // params and address are copied into the task, so it does not depend on the
                // caller's vector. Exceptions in a task are swallowed, and tasks already posted
                // still run after Enough() turns true.
                boost::asio::post(pool, [this, params, address] {
                    try {
                        OpenAtAddress(params, address);
                    } catch (...) {
                    }
                });
            } else {
                OpenAtAddress(params, address);
            }
        }
        pool.join();
    }
}

std::shared_ptr<Connection> DeviceDiscovery::OpenUdpLowLevel(const DeviceAddress& address,
                                                             int timeoutMs, int handle) {
    auto connection =
        std::make_shared<OSIndepUDPConnection>(address.port, address.ip, timeoutMs, handle);
    // UDP links are capped at 64 bytes per packet.
    connection->SetMaxPacketBytes(64);
    Logger::GetInstance()->LogForDevice(DQX_TRACE,
                                        "Opened UDP connection to IP address " + address.Dotted() +
                                            ", device type " +
                                            OpenRequest::DeviceTypeName(address.knownDeviceType),
                                        handle);
    return connection;
}

std::shared_ptr<Connection> DeviceDiscovery::OpenUdpAndInit(const ListParams& params,
                                                            const DeviceAddress& address) {
    // A new handle is drawn for each UDP attempt. If initialisation fails, the connection is
    // dropped and null is returned.
    std::shared_ptr<Connection> connection =
        OpenUdpLowLevel(address, params.openTimeoutMs, factory_.NextHandle());
    if (!factory_.InitializeDevice(connection, spec_.request, params.openTimeoutMs, &results_,
                                   Hint(address, "UDP")))
        return nullptr;
    return connection;
}

// Opens a second link to the same IP over the protocol the found link does not use, and copies its
// attributes instead of reading the device again. TCP uses the Modbus port unless the request
// names one, and UDP keeps the address's port. Errors propagate to OpenAtAddress's catch.
void DeviceDiscovery::OpenOtherProtocol(const ListParams& params, const DeviceAddress& address,
                                        const std::shared_ptr<Connection>& found) {
    const OpenRequest& request = spec_.request;
    const int handle = factory_.NextHandle();
    std::shared_ptr<Connection> other;
    if (IsUdpProtocol(found->GetProtocol())) {
        other = factory_.OpenTcpLowLevel(
            address.ip, request.portUnspecified ? reg::kModbusTcpPort : request.port,
            params.openTimeoutMs, handle);
        other->GetAttributes().CopyFrom(found->GetAttributes());
    } else {
        other = OpenUdpLowLevel(address, params.openTimeoutMs, handle);
        other->GetAttributes().CopyFrom(found->GetAttributes());
        other->SetMaxPacketBytes(64);
    }
    other->SetMedium(found->GetMedium());
    if (DeviceFactory::Matches(*other, request)) results_.Add(other);
}

void DeviceDiscovery::OpenAtAddress(const ListParams& params, const DeviceAddress& address) {
    const OpenRequest& request = spec_.request;
    try {
        // Only non-USB connections whose identifier equals this IP count as already found; in
        // every such case the function returns without opening the address again.
        for (const auto& existing : results_.Connections()) {
            if (existing->GetMedium() == kMediumUsb || existing->GetIdentifier() != address.ip)
                continue;
            // Already found here: over the other protocol too when the request
            // cannot use the link that was found.
            const int found = existing->GetProtocol();
            // A UDP-only link and a TCP-only request differ in both tests, so the TCP link is
            // opened. If the request allows both protocols, the UDP test is equal and nothing more
            // is opened.
            if (ProtocolAllowsTcp(found) != ProtocolAllowsTcp(request.protocol) &&
                ProtocolAllowsUdp(found) != ProtocolAllowsUdp(request.protocol))
                OpenOtherProtocol(params, address, existing);
            return;
        }
        bool tcp;
        // With UDP listing, listProtocol UDP, an address on kModbusTcpPort, knownDeviceType -1,
        // the setting on and a request allowing TCP give tcp = true; a K5 also qualifies, and any
        // other known type uses UDP.
        if (params.listProtocol == kProtocolTcp)
            tcp = true;
        else if (address.port != reg::kModbusTcpPort || !ProtocolAllowsTcp(request.protocol))
            tcp = false;
        else
            tcp = params.useTcpInitForK5WifiTcp &&
                  (address.knownDeviceType == -1 || address.knownDeviceType == DQX_dtK5);

        const int tcpPort = request.portUnspecified ? reg::kModbusTcpPort : request.port;
        std::shared_ptr<Connection> connection =
            tcp ? factory_.OpenTcpAndInit(request, address.ip, tcpPort, params.openTimeoutMs,
                                          &results_)
                : OpenUdpAndInit(params, address);
        // A failed initialisation only ages the address in the store; any error was left to the
        // factory to record.
        if (!connection) {
            factory_.AutoIPs().MarkAddressFailed(address);
            return;
        }
        factory_.AutoIPs().MarkAddressSucceeded(address, *connection);

        // The TCP link keeps the UDP link's user handle and copied attributes, so the device is
        // reported once with one handle.
        if (!tcp && ProtocolAllowsTcp(request.protocol)) {
            // Found over UDP; the command link of choice is TCP.
            try {
                std::shared_ptr<Connection> tcpConnection = factory_.OpenTcpLowLevel(
                    address.ip, tcpPort, params.openTimeoutMs, connection->GetUserHandle());
                tcpConnection->GetAttributes().CopyFrom(connection->GetAttributes());
                tcpConnection->SetMedium(connection->GetMedium());
                connection = tcpConnection;
            } catch (int code) {
                // If the request also allows UDP, the UDP link found earlier is kept and reported
                // instead.
                if (!ProtocolAllowsUdp(request.protocol)) {
                    results_.Record(
                        code,
                        "UDP initialization success, but TCP connection could not be established",
                        Json::Value(), DiscoveryResults::DeviceObject(*connection, false));
                    factory_.AutoIPs().MarkAddressFailed(address);
                    return;
                }
            }
        }
        // Checked after the possible switch to TCP, on the connection that will be added.
        if (!DeviceFactory::Matches(*connection, request)) return;
        // The address is remembered, with the device type now known, only when the final link uses
        // the address's own port; after a switch to TCP on another port it is not.
        if (connection->GetPort() == address.port) {
            DeviceAddress found = address;
            found.knownDeviceType = connection->GetAttributes().GetDeviceType();
            factory_.AutoIPs().AddNewAddress(found);
        }
        results_.Add(connection);
    } catch (int code) {
        // Remembered and special addresses (discovered flag clear) that raise
        // are not reported, but still age in the store.
        factory_.AutoIPs().MarkAddressFailed(address);
        // Only broadcast replies produce a failure record with the address hints and empty
        // attribute lists.
        if (address.discovered) {
            Json::Value initFailure;
            initFailure["deviceHints"] = Hint(address, "TCP");
            initFailure["attributeLoadFailures"] = Json::Value(Json::arrayValue);
            initFailure["attributeLoadSuccesses"] = Json::Value(Json::arrayValue);
            results_.Record(code, "Error while opening network device", initFailure);
        }
    }
}

}  // namespace dqx
