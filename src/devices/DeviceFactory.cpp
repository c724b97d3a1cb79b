/*
 * Keeps the process's registry of open devices, keyed by user handle, and is the single path
 * through which devices are found, opened, closed and repaired. Search first matches devices
 * already open, then runs either an installed discovery run or DeviceDiscovery, registers what it
 * kept and, for searches by identity, may add a deep search over address ranges. Registered links
 * are offered first to devices on the reconnect list, whose background thread retries lost links
 * and runs a new search when in-place repair is exhausted. registryMutex_ guards the registry and
 * reconnectMutex_ guards the reconnect list; the per-medium open mutexes keep two searches on one
 * medium apart. Shutdown stops coordination with other processes, then the reconnect thread, and
 * only then closes every device.
 */
#include "devices/DeviceFactory.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <json/writer.h>

#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "constants/ModbusInterpreter.h"
#include "demo/DemoUSBConnection.h"
#include "devices/AttributeLoader.h"
#include "devices/AutoIPsStore.h"
#include "devices/DeviceDiscovery.h"
#include "devices/DeviceRegisters.h"
#include "devices/DeviceTypes.h"
#include "devices/InfoHandleManager.h"
#include "devices/ReconnectSearch.h"
#include "devices/SpecialAddressSearch.h"
#include "log/Logger.h"
#include "modbus/TVPipeline.h"
#include "modbus/UserIntent.h"
#include "platform/Platform.h"
#include "platform/PollingLock.h"
#include "rpc/Coordination.h"
#include "stream/StreamNanny.h"
#include "transport/Connection.h"
#include "transport/TVUSB.h"
#include "transport/TcpSocket.h"

namespace dqx {

namespace {
// Process-wide replacement for the discovery step: when non-null, Search calls it instead of
// DeviceDiscovery and skips the deep search. It is atomic so SetDiscoveryRun may change it while a
// search is loading it.
std::atomic<DeviceFactory::DiscoveryRun> g_discoveryRun{nullptr};

// Errors travel as bare int exceptions; every catch (int) in this file depends on that form.
[[noreturn]] void Raise(int code) {
    throw code;
}

// How long closing waits for a stream call to let go of the device.
constexpr int kCloseStreamLockLimitMs = 400;
// Searches an open makes while other threads keep closing what it finds.
constexpr int kOpenAttempts = 3;

// Whether a requested protocol accepts a connection's protocol.
bool ProtocolCompatible(int requested, int actual) {
    // Requests 0 and kProtocolAny accept every connection, and kProtocolAnyUdp accepts USB as well
    // as any UDP variant. For example, kProtocolAnyUdp against a USB link gives true, but against
    // TCP gives false. An unknown requested value gives false rather than raising.
    switch (requested) {
        case 0:
        case kProtocolAny:
            return true;
        case kProtocolUsb:
            return actual == kProtocolUsb;
        case kProtocolTcp:
            return actual == kProtocolTcp;
        case kProtocolUdp:
            return IsUdpProtocol(actual);
        case kProtocolUsbOrTcp:
            return actual == kProtocolUsb || actual == kProtocolTcp;
        case kProtocolAnyUdp:
            return actual == kProtocolUsb || IsUdpProtocol(actual);
        default:
            return false;
    }
}

// The port a request implies when it names none. UDP protocols use the UDP port of the medium,
// which differs between Ethernet and Wi-Fi; every other protocol uses the Modbus TCP port.
int DefaultPort(int protocol, int medium) {
    if (IsUdpProtocol(protocol))
        return medium == kMediumEthernet ? reg::kUdpEthernetPort : reg::kUdpWifiPort;
    return reg::kModbusTcpPort;
}
}  // namespace

// UDP listing is allowed only when the request itself asks for a UDP protocol; every other field
// keeps the SearchSpec defaults.
SearchSpec SearchSpec::ForOpen(const OpenRequest& request) {
    SearchSpec spec;
    spec.request = request;
    spec.allowUdpListing = IsUdpProtocol(request.protocol);
    return spec;
}

// Opening all devices keeps and stops at 128 connections, always allows UDP listing, and uses
// searchMode 2, which Search treats like a search by identity, so a deep search can follow.
SearchSpec SearchSpec::ForOpenAll(const OpenRequest& request) {
    SearchSpec spec;
    spec.request = request;
    spec.stopAfter = 128;
    spec.maxResults = 128;
    spec.allowUdpListing = true;
    spec.searchMode = 2;
    return spec;
}

// The factory is reached through the platform singleton rather than being held by this class.
std::shared_ptr<DeviceFactory> DeviceFactory::GetInstance() {
    return Platform::GetInstance()->GetDeviceFactory();
}

// Passing nullptr restores DeviceDiscovery. A search already running keeps the value it loaded at
// its start.
void DeviceFactory::SetDiscoveryRun(DiscoveryRun run) {
    g_discoveryRun.store(run);
}

DeviceFactory::DeviceFactory()
    : autoIPs_(std::make_shared<AutoIPsStore>()), coordination_(std::make_unique<Coordination>()) {
    // The special-address hooks are static to DeviceDiscovery, so call_once installs them a single
    // time per process however many factories are built.
    static std::once_flag hooks;
    std::call_once(hooks, SpecialAddressSearch::Install);
}

DeviceFactory::~DeviceFactory() {
    // Coordination stops first; StopReconnectThread then joins the thread, so destruction waits
    // for any reconnect pass in progress.
    StopCoordination();
    StopReconnectThread();
}

// Coordination with other processes

void DeviceFactory::StartCoordination() {
    // Hooks go into the configuration singleton, which can outlive this factory. Each hook
    // therefore holds a weak pointer, locks it, and does nothing once the factory is gone.
    std::weak_ptr<DeviceFactory> weak = weak_from_this();
    // The callback passed to Start registers hooks that push each later change of these settings
    // into the running coordination.
    coordination_->Start([weak] {
        std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
        settings->AddIntPostChangeHook("DQX_RPC_HEARTBEAT_PORT", [weak](int32_t port) {
            if (auto factory = weak.lock()) factory->coordination_->SetHeartbeatPort(port);
        });
        settings->AddIntPostChangeHook("DQX_RPC_TIMEOUT_MS", [weak](int32_t ms) {
            if (auto factory = weak.lock()) factory->coordination_->SetTimeoutMs(ms);
        });
        // Turning the enable setting on or off calls StartCoordination or StopCoordination on the
        // factory, provided it is still alive.
        settings->AddBoolPostChangeHook("DQX_RPC_ENABLE", [weak](bool enable) {
            auto factory = weak.lock();
            if (!factory) return;
            if (enable)
                factory->StartCoordination();
            else
                factory->StopCoordination();
        });
        // A configuration file sets values without their hooks: apply them then.
        settings->AddFileAppliedHook("coordination", [weak] {
            auto factory = weak.lock();
            if (!factory) return;
            // The current values are read fresh from the singleton, because values set by a file
            // bypass the per-setting hooks above.
            std::shared_ptr<LibraryConfigurations> now = LibraryConfigurations::GetInstance();
            factory->coordination_->SetHeartbeatPort(now->GetInt("DQX_RPC_HEARTBEAT_PORT"));
            factory->coordination_->SetTimeoutMs(now->GetInt("DQX_RPC_TIMEOUT_MS"));
            if (now->GetBool("DQX_RPC_ENABLE"))
                factory->StartCoordination();
            else
                factory->StopCoordination();
        });
    });
}

void DeviceFactory::StopCoordination() {
    coordination_->Stop();
}

bool DeviceFactory::CoordinationRunning() const {
    return coordination_->IsRunning();
}

// Returns false and leaves answer untouched when the exchange with the other process fails;
// otherwise it fills every field of answer, which must be non-null. The serial number is narrowed
// to 32 bits.
bool DeviceFactory::RequestDeviceRelease(int position, int deviceType, ReleaseAnswer* answer) {
    tevorak::ProcessDescription holder;
    tevorak::DeviceResult result;
    if (!coordination_->RequestDeviceRelease(position, deviceType, &holder, &result)) return false;
    answer->holder = ProcessClaim{holder.process_id(), holder.process_name(), holder.mumble_port()};
    answer->released = result.is_device_released();
    const tevorak::DeviceDescription& device = result.device_description();
    answer->deviceType = device.device_type();
    answer->serialNumber = static_cast<uint32_t>(device.serial_number());
    answer->name = device.name();
    return true;
}

// Counts up from the last handle issued, skipping 0 and any handle still registered. For example,
// with lastHandle_ 4 and handle 5 registered, the result is 6. The exclusive lock keeps two
// callers from getting the same value.
int DeviceFactory::NextHandle() {
    std::lock_guard<std::shared_timed_mutex> lock(registryMutex_);
    int candidate = lastHandle_ + 1;
    while (candidate == 0 || registry_.count(candidate) != 0) ++candidate;
    lastHandle_ = candidate;
    return candidate;
}

// A shared lock lets lookups run together. Open relies on an unknown handle raising
// DQXE_HANDLE_NOT_OPEN to detect a device that was closed between search and take.
std::shared_ptr<DQXDev> DeviceFactory::GetDevice(int handle) const {
    std::shared_lock<std::shared_timed_mutex> lock(registryMutex_);
    auto it = registry_.find(handle);
    if (it == registry_.end()) Raise(DQXE_HANDLE_NOT_OPEN);
    return it->second;
}

// The handles come out in ascending order, since the registry is a std::map. The list can be stale
// as soon as the lock is released.
std::vector<int> DeviceFactory::GetHandles() const {
    std::shared_lock<std::shared_timed_mutex> lock(registryMutex_);
    std::vector<int> handles;
    for (const auto& entry : registry_) handles.push_back(entry.first);
    return handles;
}

// Checks device type, then medium, then pipe or port, then the identifier; the first mismatch
// returns false. A request for kMediumNetwork accepts every medium except USB.
bool DeviceFactory::Matches(const Connection& connection, const OpenRequest& request) {
    const DevAttributes& attributes = connection.GetAttributes();
    if (!DeviceTypeMatches(request.deviceType, attributes.GetDeviceType())) return false;

    const int medium = connection.GetMedium();
    if (request.medium == kMediumNetwork) {
        if (medium == kMediumUsb) return false;
    } else if (request.medium != kMediumAny && request.medium != medium) {
        return false;
    }

    // On USB, the port compared is the pipe. On network media, the protocol must be compatible and
    // the port must match, with a default port when none is given: a UDP request with no port on a
    // Wi-Fi link expects reg::kUdpWifiPort. A connection on any other medium raises
    // DQXE_UNKNOWN_ERROR.
    if (medium == kMediumUsb) {
        if (!request.portUnspecified && request.usbPipe != connection.GetPort()) return false;
    } else if (medium == kMediumNetwork || medium == kMediumEthernet || medium == kMediumWifi) {
        if (!ProtocolCompatible(request.protocol, connection.GetProtocol())) return false;
        const int port =
            request.portUnspecified ? DefaultPort(connection.GetProtocol(), medium) : request.port;
        if (port != connection.GetPort()) return false;
    } else {
        Raise(DQXE_UNKNOWN_ERROR);
    }

    // kIpAddress compares against the connection's identifier, while serial number and name
    // compare against the loaded attributes. Any other kind, kDemo included, raises
    // DQXE_UNEXPECTED_CASE.
    switch (request.identifierKind) {
        case OpenRequest::kAny:
            return true;
        case OpenRequest::kIpAddress:
            return request.ipAddress == connection.GetIdentifier();
        case OpenRequest::kSerialNumber:
            return request.serialNumber == attributes.GetSerialNumber();
        case OpenRequest::kName:
            return request.identifierBase == attributes.GetName();
        default:
            Raise(DQXE_UNEXPECTED_CASE);
    }
}

// Removes entries until at most maxResults remain: Wi-Fi first, then Ethernet, then USB, earliest
// first within each medium, so USB links survive longest. For example, USB, Wi-Fi and Ethernet
// with maxResults 1 leaves only the USB link.
void DeviceFactory::Trim(std::vector<std::shared_ptr<Connection>>& connections, size_t maxResults) {
    for (int medium : {kMediumWifi, kMediumEthernet, kMediumUsb}) {
        for (auto it = connections.begin();
             connections.size() > maxResults && it != connections.end();) {
            if ((*it)->GetMedium() == medium)
                it = connections.erase(it);
            else
                ++it;
        }
    }
}

// Returns the first code in this fixed priority list that the run recorded, so a specific cause
// such as a wrong device type outranks a plain not-found. When none was recorded, a fully open
// request (any type, medium and identifier) gets DQXE_NO_DEVICES_FOUND; any narrower request gets
// DQXE_DEVICE_NOT_FOUND.
int DeviceFactory::MostTellingError(const DiscoveryResults& results, const OpenRequest& request) {
    std::vector<int> codes = results.RecordedCodes();
    for (int code :
         {DQXE_INVALID_DEVICE_TYPE, DQXE_ATTRIBUTE_LOAD_FAILED, DQXE_DEVICE_CLAIMED_ELSEWHERE,
          DQXE_NAMED_MUTEX_PERMISSION_DENIED, DQXE_V1_NOT_SUPPORTED_BY_DQX,
          DQXE_V2_NOT_SUPPORTED_BY_DQX, DQXE_VE5NOT_SUPPORTED_BY_DQX}) {
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) return code;
    }
    if (request.deviceType == DQX_dtANY && request.medium == kMediumAny &&
        request.identifierKind == OpenRequest::kAny)
        return DQXE_NO_DEVICES_FOUND;
    return DQXE_DEVICE_NOT_FOUND;
}

bool DeviceFactory::Search(const SearchSpec& spec, DiscoveryResults& results) {
    const int medium = spec.request.medium;
    // Searches on the same medium never overlap: kMediumAny takes all three locks, and
    // kMediumNetwork takes both Ethernet and Wi-Fi. The fixed order of USB, Ethernet, then Wi-Fi
    // keeps searches that lock different subsets from deadlocking.
    std::unique_lock<std::mutex> usb(usbOpenMutex_, std::defer_lock);
    std::unique_lock<std::mutex> ethernet(ethernetOpenMutex_, std::defer_lock);
    std::unique_lock<std::mutex> wifi(wifiOpenMutex_, std::defer_lock);
    if (medium == kMediumAny || medium == kMediumUsb) usb.lock();
    if (medium == kMediumAny || medium == kMediumNetwork || medium == kMediumEthernet)
        ethernet.lock();
    if (medium == kMediumAny || medium == kMediumNetwork || medium == kMediumWifi) wifi.lock();

    // Negative limits clamp to 0.
    const size_t maxResults = static_cast<size_t>(spec.maxResults < 0 ? 0 : spec.maxResults);
    const size_t stopAfter = static_cast<size_t>(spec.stopAfter < 0 ? 0 : spec.stopAfter);
    // Matching devices that are already open count as results first. When they alone reach
    // maxResults, no discovery runs. The registry is copied under the lock and matched outside it.
    if (!spec.skipOpenDevices) {
        std::vector<std::shared_ptr<DQXDev>> devices;
        {
            std::lock_guard<std::shared_timed_mutex> lock(registryMutex_);
            for (const auto& entry : registry_) devices.push_back(entry.second);
        }
        for (const auto& device : devices) {
            std::shared_ptr<Connection> connection = device->GetConnection();
            if (Matches(*connection, spec.request)) results.Add(connection);
        }
        std::vector<std::shared_ptr<Connection>> found = results.Connections();
        Trim(found, maxResults);
        results.SetConnections(found);
        if (found.size() >= maxResults) return true;
    }

    // Trims the results, lets waiting devices adopt links, and registers the rest. Adopted links
    // stay in the results without being registered here. A link whose registration raises is
    // recorded and dropped. The return is true only when at least stopAfter links are kept and at
    // least one exists, so a stopAfter of 0 still needs one link.
    auto registerFound = [&] {
        std::vector<std::shared_ptr<Connection>> found = results.Connections();
        Trim(found, maxResults);
        // Devices waiting for their link choose first, among everything found.
        std::vector<std::shared_ptr<Connection>> unclaimed = OfferToWaitingDevices(found);
        std::vector<std::shared_ptr<Connection>> kept;
        for (auto& connection : found) {
            if (std::find(unclaimed.begin(), unclaimed.end(), connection) == unclaimed.end()) {
                kept.push_back(connection);
                continue;
            }
            try {
                Register(spec, connection);
                kept.push_back(connection);
            } catch (int code) {
                results.Record(code, "Error while registering device");
            }
        }
        results.SetConnections(kept);
        return kept.size() >= stopAfter && !kept.empty();
    };

    // A stand-in run replaces all network work, the deep search included.
    const DiscoveryRun standIn = g_discoveryRun.load();
    if (standIn)
        standIn(*this, spec, results);
    else
        DeviceDiscovery(*this, spec, results).Run();
    // An early return here skips the deep search whenever the first pass kept enough.
    if (registerFound()) return true;

    // Ranges of addresses are tried only when a device wanted by serial number
    // or name was not found otherwise: they can be large.
    const bool networkMedium = medium != kMediumUsb;
    // searchMode 2, used by OpenAll, ListAll and ReopenUsb, counts as a search by identity just
    // like a serial number or a name.
    const bool byIdentity = spec.searchMode == 2 ||
                            spec.request.identifierKind == OpenRequest::kSerialNumber ||
                            spec.request.identifierKind == OpenRequest::kName;
    // The deep search runs only when no replacement run is installed, the medium is not USB alone,
    // the search is by identity, and the configuration enables it.
    if (standIn || !networkMedium || !byIdentity ||
        !LibraryConfigurations::GetInstance()->GetBool("DQX_DEEP_SEARCH_ENABLED"))
        return false;
    // Tells the deep search whether this search holds the Ethernet lock and the Wi-Fi lock. For
    // example, a kMediumWifi request passes false and true.
    SpecialAddressSearch::DeepSearch(*this, spec, ethernet.owns_lock(), wifi.owns_lock(), results);
    return registerFound();
}

// ANY and KSERIES always count as having a link. Any other type is probed with tvusb::CommandOut,
// and any int it raises means the type has no USB link.
bool DeviceFactory::HasUsbLink(int deviceType) {
    if (deviceType == DQX_dtANY || deviceType == DQX_dtKSERIES) return true;
    try {
        tvusb::CommandOut(deviceType);
        return true;
    } catch (int) {
        return false;
    }
}

// ANY expands to seven types and KSERIES to K2 and K5. A single type without a USB link raises
// DQXE_INVALID_DEVICE_TYPE before anything opens. The loop stops before a type once results reach
// maxResults, with a negative limit treated as 0.
void DeviceFactory::OpenUsbForRequest(const SearchSpec& spec, DiscoveryResults& results) {
    static const int kAnyType[] = {DQX_dtV1,  DQX_dtV2, DQX_dtGAUGE, DQX_dtPXR,
                                   DQX_dtVE5, DQX_dtK2, DQX_dtK5};
    static const int kKSeries[] = {DQX_dtK2, DQX_dtK5};
    const int requested = spec.request.deviceType;
    std::vector<int> types;
    if (requested == DQX_dtANY)
        types.assign(std::begin(kAnyType), std::end(kAnyType));
    else if (requested == DQX_dtKSERIES)
        types.assign(std::begin(kKSeries), std::end(kKSeries));
    else if (!HasUsbLink(requested))
        Raise(DQXE_INVALID_DEVICE_TYPE);
    else
        types.push_back(requested);
    for (int type : types) {
        if (results.Count() >= static_cast<size_t>(spec.maxResults < 0 ? 0 : spec.maxResults))
            break;
        OpenUsbOfType(type, spec, results);
    }
}

// For a USB link, the identifier is the position. This returns true only when the link is also in
// the kConnected state, unlike FindUsbDevice, which ignores the state.
bool DeviceFactory::UsbDeviceOpen(int position, int deviceType) const {
    std::shared_lock<std::shared_timed_mutex> lock(registryMutex_);
    for (const auto& entry : registry_) {
        std::shared_ptr<Connection> connection = entry.second->GetConnection();
        if (connection->GetMedium() == kMediumUsb &&
            connection->GetIdentifier() == static_cast<uint32_t>(position) &&
            connection->GetAttributes().GetDeviceType() == deviceType &&
            connection->GetState() == kConnected)
            return true;
    }
    return false;
}

// Returns the first registered USB device at this position and type, whatever its state, or raises
// DQXE_HANDLE_NOT_OPEN.
std::shared_ptr<DQXDev> DeviceFactory::FindUsbDevice(int position, int deviceType) const {
    std::shared_lock<std::shared_timed_mutex> lock(registryMutex_);
    for (const auto& entry : registry_) {
        std::shared_ptr<Connection> connection = entry.second->GetConnection();
        if (connection->GetMedium() == kMediumUsb &&
            connection->GetIdentifier() == static_cast<uint32_t>(position) &&
            connection->GetAttributes().GetDeviceType() == deviceType)
            return entry.second;
    }
    Raise(DQXE_HANDLE_NOT_OPEN);
}

bool DeviceFactory::ReleaseToOtherProcess(const std::shared_ptr<DQXDev>& device,
                                          const ProcessClaim& claimer,
                                          std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    // The time remaining until the deadline, clipped at zero so that a passed deadline gives 0
    // rather than a negative wait.
    auto left = [&deadline] {
        return std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    // A stream is stopped the usual way first: stopping it writes to the
    // device through the request path.
    StopStreamOf(device, static_cast<int>(left().count()));
    // Then no stream may start and no request may run while the link closes.
    std::unique_lock<std::timed_mutex> stream(device->StreamMutex(), std::defer_lock);
    // Every wait is bounded by the same deadline. Any timeout returns false, and the unique_locks
    // release whatever was taken.
    const auto pause = std::chrono::microseconds(100);
    if (!TryLockUntil(stream, deadline, pause)) return false;
    // A consumer present here started after StopStreamOf. Giving up leaves it running rather than
    // closing the link under it.
    if (device->GetStreamConsumer()) return false;
    std::unique_lock<std::timed_mutex> request(device->RequestMutex(), std::defer_lock);
    if (!TryLockUntil(request, deadline, pause)) return false;
    if (!device->WaitUntilIdle(left())) return false;
    // A link that is already closed still counts as released, but no claimer is recorded for it.
    // Otherwise, mode 1 marks the link kClosed while the device stays registered.
    if (device->GetConnection()->GetState() != kClosed) {
        CloseLink(device, 1);
        device->SetClaimer(claimer);
    }
    return true;
}

// An empty return means a waiting device adopted this link. AdoptConnection gave the link that
// device's user handle, so GetDevice returns it. When registerDevices is false, a link nobody
// adopted returns null and stays unregistered.
std::shared_ptr<DQXDev> DeviceFactory::Register(const SearchSpec& spec,
                                                std::shared_ptr<Connection> connection) {
    // A link that a waiting device should take is handed to it first.
    if (OfferToWaitingDevices({connection}).empty()) return GetDevice(connection->GetUserHandle());
    if (!spec.registerDevices) return nullptr;

    const int handle = connection->GetUserHandle();
    std::lock_guard<std::shared_timed_mutex> lock(registryMutex_);
    auto existing = registry_.find(handle);
    // A handle that is already registered returns its existing device instead of replacing it.
    if (existing != registry_.end()) return existing->second;
    auto device = std::make_shared<DQXDev>(connection, handle, spec.request);
    const DevAttributes& a = connection->GetAttributes();
    Logger::GetInstance()->LogForDevice(
        DQX_INFO,
        "Registered - dev: " + std::to_string(a.GetDeviceType()) +
            ", conn: " + std::to_string(connection->GetMedium()) + ", port: " +
            std::to_string(connection->GetPort()) + ", iden: " + connection->GetIdentifierString() +
            ", seri: " + std::to_string(a.GetSerialNumber()) +
            ", firm: " + std::to_string(a.GetFirmwareVersion()) +
            ", lowh: " + std::to_string(connection->GetLowLevelHandle()) +
            ", state: " + std::to_string(connection->GetState()) +
            ", packetmax: " + std::to_string(a.GetRawMaxPacketBytes()) +
            ", usermax: " + std::to_string(a.GetUsableMaxPacketBytes()),
        handle);
    // The device is inserted only after logging, all under the exclusive lock taken above.
    registry_[handle] = device;
    return device;
}

// Prepares the link for the requested type, then loads its attributes. Either failure is recorded
// with the hint when results is non-null, which may be null to skip the report. The low-level link
// is then closed and errors from that close are ignored. Exceptions of other types pass through
// without the close.
bool DeviceFactory::InitializeDevice(const std::shared_ptr<Connection>& connection,
                                     const OpenRequest& request, int timeoutMs,
                                     DiscoveryResults* results, const Json::Value& hint) {
    try {
        connection->PrepareForDevice(request.deviceType);
        AttributeLoader(connection, timeoutMs).Load(request);
        return true;
    } catch (const AttributeLoadError& failure) {
        if (results) {
            Json::Value initFailure;
            initFailure["deviceHints"] = hint;
            initFailure["attributeLoadFailures"] = failure.failures;
            initFailure["attributeLoadSuccesses"] = failure.successes;
            results->Record(failure.code, "Error while loading device attributes", initFailure);
        }
    } catch (int code) {
        if (results) {
            Json::Value initFailure;
            initFailure["deviceHints"] = hint;
            initFailure["attributeLoadFailures"] = Json::Value(Json::arrayValue);
            initFailure["attributeLoadSuccesses"] = Json::Value(Json::arrayValue);
            results->Record(code, "Error while initializing device", initFailure);
        }
    }
    try {
        connection->CloseLowLevel();
    } catch (...) {
    }
    return false;
}

std::shared_ptr<Connection> DeviceFactory::OpenTcpAndInit(const OpenRequest& request, uint32_t ip,
                                                          int port, int timeoutMs,
                                                          DiscoveryResults* results) {
    // The handle is taken before the link exists, so the low-level open is already tied to it.
    const int handle = NextHandle();
    std::shared_ptr<Connection> connection = OpenTcpLowLevel(ip, port, timeoutMs, handle);
    Json::Value hint;
    hint["ip"] = connection->GetIdentifierString();
    hint["port"] = port;
    hint["knownDeviceType"] = request.deviceType;
    hint["initProtocol"] = "TCP";
    // discovered=false marks the report entry as a direct open by address rather than a reply to a
    // broadcast.
    hint["discovered"] = false;
    // Returns null when initialisation fails; errors from OpenTcpLowLevel are not caught here.
    if (!InitializeDevice(connection, request, timeoutMs, results, hint)) return nullptr;
    Logger::GetInstance()->LogForDevice(
        DQX_TRACE,
        "Opened lowlevel TCP connection to IP address " + connection->GetIdentifierString() +
            ", device type " +
            OpenRequest::DeviceTypeName(connection->GetAttributes().GetDeviceType()),
        handle);
    return connection;
}

// A demo device gets fixed attributes and is registered at once, with no search and no Matches
// check.
std::shared_ptr<DQXDev> DeviceFactory::OpenDemo(const OpenRequest& request) {
    const int handle = NextHandle();
    auto connection = std::make_shared<DemoUSBConnection>(request.usbPipe, handle);
    DevAttributes& attributes = connection->GetAttributes();
    attributes.SetDeviceType(kDemoDeviceType);
    attributes.SetName("Demo software mode (fake USB device)");
    attributes.SetSerialNumber(static_cast<uint32_t>(-2));
    attributes.SetFirmwareVersion(0.1f);
    attributes.SetRawMaxPacketBytes(64);
    attributes.SetUsableMaxPacketBytes(56);
    attributes.SetLoaded(true);
    auto device = std::make_shared<DQXDev>(connection, handle, request);
    std::lock_guard<std::shared_timed_mutex> lock(registryMutex_);
    registry_[handle] = device;
    return device;
}

std::shared_ptr<DQXDev> DeviceFactory::Open(const OpenRequest& request) {
    // The register map loads in the background from here, if it needs to, so
    // that the device's requests find it without loading anything themselves.
    ModbusInterpreter::GetInstance();
    // A demo request bypasses the search and the USB link check entirely.
    if (request.identifierKind == OpenRequest::kDemo) return OpenDemo(request);
    // A type that has no USB link (the bridge) is refused at once on USB alone.
    if (request.medium == kMediumUsb && !HasUsbLink(request.deviceType))
        Raise(DQXE_INVALID_DEVICE_TYPE);
    // Another thread may close the device the search found before it is taken
    // here: search again rather than hand a closed handle's error to an open.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        DiscoveryResults results;
        // Search reports failure as a bool, so Open turns the run's report into the most specific
        // code and throws it.
        if (!Search(SearchSpec::ForOpen(request), results))
            throw MostTellingError(results, request);
        try {
            // Only DQXE_HANDLE_NOT_OPEN leads to another search. After kOpenAttempts such
            // failures, the open raises DQXE_DEVICE_NOT_FOUND.
            return TakeFoundDevice(results.Connections().front()->GetUserHandle());
        } catch (int code) {
            if (code != DQXE_HANDLE_NOT_OPEN) throw;
        }
    }
    Raise(DQXE_DEVICE_NOT_FOUND);
}

std::vector<int> DeviceFactory::OpenAll(const OpenRequest& request, DiscoveryResults& results) {
    // Whether Search succeeded is ignored; the handles come from whatever it kept, capped at 128.
    // These can include links adopted by waiting devices, which carry those devices' handles.
    Search(SearchSpec::ForOpenAll(request), results);
    std::vector<int> handles;
    for (const auto& connection : results.Connections()) {
        if (handles.size() >= 128) break;
        handles.push_back(connection->GetUserHandle());
    }
    return handles;
}

std::vector<std::shared_ptr<Connection>> DeviceFactory::ListAll(const OpenRequest& request,
                                                                int maxFound,
                                                                DiscoveryResults& results) {
    // Nothing is registered, so the connections returned have no registry entry unless a waiting
    // device adopted them.
    SearchSpec spec;
    spec.request = request;
    spec.registerDevices = false;
    spec.stopAfter = maxFound;
    spec.maxResults = maxFound;
    spec.allowUdpListing = true;
    spec.searchMode = 2;
    Search(spec, results);
    return results.Connections();
}

// Builds one read frame per entry, each with a buffer of 2 bytes per register, so addresses and
// registers must both hold count entries. destination receives GetResponseLength bytes. Errors are
// logged and returned as codes, never thrown, and the error address is not reported.
int DeviceFactory::QueryRegisters(const std::shared_ptr<Connection>& connection, int count,
                                  const int* addresses, const int* registers,
                                  uint8_t* destination) {
    try {
        UserIntent request;
        request.SetConnection(connection);
        IntentOptions options;
        options.SetAllowsMultipleFeedbacks(true);
        options.allowsSingleDirection = true;
        request.SetOptions(options);
        request.SetCondenseAddresses(false);
        for (int i = 0; i < count; ++i)
            request.AddFrame(
                Frame(addresses[i], request.KeepBuffer(2 * registers[i]), registers[i], DQX_READ));
        TVPipeline::CreateOperation(request, connection->GetAttributes().GetUsableMaxPacketBytes());
        int errorAddress = -1;
        TVPipeline::ExecuteIntent(request, &errorAddress);
        if (request.GetResponseLength() > 0)
            std::memcpy(destination, request.GetResponseData(),
                        static_cast<size_t>(request.GetResponseLength()));
        return DQXE_SUCCESS;
    } catch (int code) {
        Logger::GetInstance()->Log(DQX_ERROR,
                                   "Unable to perform query on device of type: " +
                                       std::to_string(connection->GetAttributes().GetDeviceType()) +
                                       ". Error was: " + std::to_string(code));
        return code;
    }
}

// A negative limit waits for the stream mutex without bound; otherwise the consumer is taken
// whether or not the lock was won in time. Swapping in null means only one caller ever stops a
// given consumer.
void DeviceFactory::StopStreamOf(const std::shared_ptr<DQXDev>& device, int lockLimitMs) {
    // Stream-out writers first: they would otherwise go on writing to a
    // device that is being closed.
    device->StopStreamOuts();
    std::shared_ptr<StreamNanny> consumer;
    {
        // A read that waits holds the stream mutex; past the limit the
        // consumer is taken without it, and stopping it ends that read.
        std::unique_lock<std::timed_mutex> stream(device->StreamMutex(), std::defer_lock);
        if (lockLimitMs < 0)
            stream.lock();
        else
            TryLockFor(stream, std::chrono::milliseconds(lockLimitMs));
        consumer = device->ReplaceStreamConsumer(nullptr);
    }
    if (!consumer) return;
    try {
        consumer->Stop();
    } catch (int code) {
        Logger::GetInstance()->LogFormattedForDevice(
            DQX_WARNING, device->GetUserHandle(),
            "Attempting to stop device stream received error %d, continuing with close anyway",
            code);
    }
    // Outside the stream mutex: the callback may be waiting for it.
    consumer->EndCallback();
}

void DeviceFactory::CloseEverything() {
    // shutdownMutex_ keeps two full shutdowns from interleaving. Each device is marked closing
    // before its stream stops, and every error during a close is ignored so that all devices are
    // attempted.
    std::lock_guard<std::mutex> shutdown(shutdownMutex_);
    auto closeOne = [](const std::shared_ptr<DQXDev>& device) {
        device->MarkClosing();
        try {
            StopStreamOf(device, kCloseStreamLockLimitMs);
        } catch (...) {
        }
        try {
            device->GetConnection()->Close();
        } catch (...) {
        }
    };
    std::map<int, std::shared_ptr<DQXDev>> registered;
    {
        std::lock_guard<std::shared_timed_mutex> lock(registryMutex_);
        // The registry is emptied at once, so lookups made during the closes already fail with
        // DQXE_HANDLE_NOT_OPEN.
        registered.swap(registry_);
    }
    for (const auto& entry : registered) closeOne(entry.second);
    std::map<int, std::shared_ptr<DQXDev>> waiting;
    {
        std::lock_guard<std::mutex> lock(reconnectMutex_);
        waiting.swap(reconnectList_);
    }
    for (const auto& entry : waiting) {
        auto same = registered.find(entry.first);
        // A device that sits in both maps under the same handle was already closed above, so it is
        // skipped.
        if (same == registered.end() || same->second != entry.second) closeOne(entry.second);
    }
}

void DeviceFactory::Shutdown() {
    // No other process may take a device while everything closes; then the
    // reconnect thread, so that it repairs nothing that is closing.
    StopCoordination();
    StopReconnectThread();
    CloseEverything();
    StopSignalHandling();
}

// Mode 0 is a full close: the device leaves the reconnect list, is marked closing, and is
// unregistered at the end. Any other mode only stops streams and closes the link, keeping the
// registry and list entries. A handle that now maps to a different device raises
// DQXE_HANDLE_NOT_OPEN.
void DeviceFactory::Close(const std::shared_ptr<DQXDev>& device, int mode) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    const int handle = device->GetUserHandle();
    if (mode == 0) {
        std::lock_guard<std::mutex> lock(reconnectMutex_);
        // The device leaves the reconnect list first, so the reconnect thread stops repairing a
        // device that is going away.
        reconnectList_.erase(handle);
    }
    {
        std::lock_guard<std::shared_timed_mutex> lock(registryMutex_);
        auto it = registry_.find(handle);
        if (it == registry_.end() || it->second != device) Raise(DQXE_HANDLE_NOT_OPEN);
    }
    // From here on no stream start takes the device.
    if (mode == 0) device->MarkClosing();
    StopStreamOf(device, kCloseStreamLockLimitMs);
    {
        // The stream mutex is held across CloseLink, so no stream can attach while the link
        // closes.
        std::unique_lock<std::timed_mutex> stream(device->StreamMutex());
        // A start that held the stream mutex past the limit above may have
        // attached its stream since; it was the last one, so this pass leaves
        // nothing running on the device.
        if (device->GetStreamConsumer()) {
            stream.unlock();
            StopStreamOf(device, kCloseStreamLockLimitMs);
            stream.lock();
        }
        CloseLink(device, mode);
    }
    if (mode == 0) {
        std::lock_guard<std::shared_timed_mutex> lock(registryMutex_);
        logger->LogForDevice(DQX_TRACE, "Removing this user handle", handle);
        // The erase raises when a concurrent close already removed the handle.
        if (registry_.erase(handle) == 0) Raise(DQXE_HANDLE_NOT_OPEN);
    }
}

// A link that is already closed is only logged. Otherwise CloseLowLevel runs under the
// connection's mutex, and any error it raises is logged and ignored. Only mode 1 sets kClosed
// here, which TryReconnect reads as a device given to another process.
void DeviceFactory::CloseLink(const std::shared_ptr<DQXDev>& device, int mode) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    const int handle = device->GetUserHandle();
    std::shared_ptr<Connection> connection = device->GetConnection();
    if (connection->GetState() == kClosed) {
        logger->LogForDevice(
            DQX_ERROR,
            "Closing disconnected device with state: " + std::to_string(connection->GetState()) +
                ", iden: " + connection->GetIdentifierString() +
                ", userHandle: " + std::to_string(handle),
            handle);
    } else {
        logger->LogForDevice(
            DQX_TRACE,
            "Closing lowlevel conn type: " + std::to_string(connection->GetMedium()) +
                ", device type " + std::to_string(connection->GetAttributes().GetDeviceType()),
            handle);
        try {
            std::lock_guard<std::mutex> lock(connection->GetMutex());
            connection->CloseLowLevel();
        } catch (int code) {
            logger->LogFormattedForDevice(DQX_WARNING, handle,
                                          "Attempting to close device connections received "
                                          "error %d, unregistering anyway",
                                          code);
        }
        if (mode == 1) connection->SetState(kClosed);
    }
}

void DeviceFactory::Close(int handle) {
    Close(GetDevice(handle), 0);
}

// Devices waiting for reconnection are taken off the list, their streams stopped and their links
// closed, with every error ignored. Registered devices then go through a full close.
// DQXE_HANDLE_NOT_OPEN is ignored because another thread may have closed them first. Once all
// closes have been attempted, the last other error is raised.
void DeviceFactory::CloseAll() {
    std::map<int, std::shared_ptr<DQXDev>> waiting;
    {
        std::lock_guard<std::mutex> lock(reconnectMutex_);
        waiting.swap(reconnectList_);
    }
    for (auto& entry : waiting) {
        try {
            StopStreamOf(entry.second, kCloseStreamLockLimitMs);
            entry.second->GetConnection()->Close();
        } catch (...) {
        }
    }
    std::vector<std::shared_ptr<DQXDev>> devices;
    {
        std::lock_guard<std::shared_timed_mutex> lock(registryMutex_);
        for (const auto& entry : registry_) devices.push_back(entry.second);
    }
    int lastError = 0;
    for (const auto& device : devices) {
        try {
            Close(device, 0);
        } catch (int code) {
            if (code != DQXE_HANDLE_NOT_OPEN) lastError = code;
        }
    }
    if (lastError != 0) Raise(lastError);
}

int DeviceFactory::GetHandlesJson(const char** text) {
    // Builds compact JSON of the form {"handles":[...]} and hands the text to InfoHandleManager,
    // whose code is returned.
    Json::Value handles(Json::arrayValue);
    for (int handle : GetHandles()) handles.append(handle);
    Json::Value root;
    root["handles"] = handles;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return InfoHandleManager::GetInstance()->Store(Json::writeString(writer, root), text);
}

// Reconnection

void DeviceFactory::ReconnectDevice(const std::shared_ptr<DQXDev>& device) {
    // A link that is not disconnected needs nothing. Errors from the attempt are logged and
    // rethrown. A failed repair raises DQXE_DEVICE_RELEASED_TO_OTHER_PROCESS for a device given
    // away, and DQXE_RECONNECT_FAILED otherwise.
    std::shared_ptr<Connection> connection = device->GetConnection();
    if (!connection->IsDisconnected()) return;
    bool repaired;
    try {
        repaired = TryReconnect(device);
    } catch (int code) {
        Logger::GetInstance()->LogFormatted(DQX_ERROR, "Device reconnect failed with error: %s",
                                            std::to_string(code).c_str());
        throw;
    }
    if (repaired) return;
    if (device->GetOpenMode() == DQXDev::kYieldToOtherProcess &&
        device->GetConnection()->GetState() == kClosed)
        Raise(DQXE_DEVICE_RELEASED_TO_OTHER_PROCESS);
    Raise(DQXE_RECONNECT_FAILED);
}

bool DeviceFactory::TryReconnect(const std::shared_ptr<DQXDev>& device) {
    const int handle = device->GetUserHandle();
    // A device let go to another process stays with it: opening it again here
    // would take it back, and the other process might hand it back in turn.
    if (device->GetOpenMode() == DQXDev::kYieldToOtherProcess &&
        device->GetConnection()->GetState() == kClosed)
        return false;
    bool onList;
    {
        std::lock_guard<std::mutex> lock(reconnectMutex_);
        onList = reconnectList_.count(handle) != 0;
    }
    // A device not yet on the list tries in-place recovery, then a USB reopen, before it is
    // queued.
    if (!onList) {
        if (device->RecoverConnection()) return true;
        if (device->GetConnection()->GetMedium() == kMediumUsb && ReopenUsb(device)) return true;
        // Never wait long behind a search that holds the registry.
        std::unique_lock<std::shared_timed_mutex> registry(registryMutex_, std::defer_lock);
        // Returns false after 50 ms without the registry lock. The device must still be registered
        // under this handle, or it has been closed and is not queued.
        if (!TryLockFor(registry, std::chrono::milliseconds(50))) return false;
        auto it = registry_.find(handle);
        if (it == registry_.end() || it->second != device) return false;
        // The registry lock is released before the reconnect lock is taken; this file never holds
        // both at once.
        registry.unlock();
        std::lock_guard<std::mutex> lock(reconnectMutex_);
        // Another thread may have queued this handle between the check above and here.
        if (reconnectList_.count(handle) != 0) return false;
        // A device opened to yield to another process is never queued, though the thread below
        // still starts.
        if (device->GetOpenMode() != DQXDev::kYieldToOtherProcess) {
            // The failing call returns only after this; the reconnect thread
            // may bring the link back first, and the callback is owed then too.
            device->GetConnection()->SetRecoveryPending(true);
            reconnectList_[handle] = device;
        }
    }
    // A thread that has finished is joined before it is replaced. If the new thread cannot be
    // created, the flag is reset so that the next call retries.
    std::lock_guard<std::mutex> threadLock(reconnectThreadMutex_);
    if (!reconnectRunning_.load()) {
        if (reconnectThread_.joinable()) reconnectThread_.join();
        reconnectRunning_.store(true);
        try {
            reconnectThread_ = boost::thread([this] { ReconnectThread(); });
        } catch (...) {
            reconnectRunning_.store(false);
            throw;
        }
    }
    // The caller always sees failure for now; any repair happens on the reconnect thread.
    return false;
}

// Closes the lost low-level link, then searches USB for the same device type, skipping open
// devices and registering nothing, and stops after one link.
bool DeviceFactory::ReopenUsb(const std::shared_ptr<DQXDev>& device) {
    std::shared_ptr<Connection> lost = device->GetConnection();
    try {
        lost->CloseLowLevel();
    } catch (...) {
    }
    SearchSpec spec;
    spec.skipOpenDevices = true;
    spec.registerDevices = false;
    spec.stopAfter = 1;
    spec.maxResults = 128;
    spec.searchMode = 2;
    spec.request =
        OpenRequest::FromParts(lost->GetAttributes().GetDeviceType(), kMediumUsb, kProtocolUsb);
    DiscoveryResults results;
    Search(spec, results);
    // Another thread may have restored the link while the search ran.
    if (!device->GetConnection()->IsDisconnected()) return true;
    // Not on the reconnect list yet: the links found are offered to this device alone.
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    AdoptConnection(settings->GetBool("DQX_AUTO_RECONNECT_STICKY_SERIAL"),
                    settings->GetBool("DQX_AUTO_RECONNECT_STICKY_CONNECTION"), device,
                    results.Connections());
    return !device->GetConnection()->IsDisconnected();
}

// A link already in use by another open device must not be in found, since adoption takes it over.
// The adopted link receives the device's user handle, so callers find it under the old handle.
std::shared_ptr<Connection> DeviceFactory::AdoptConnection(
    bool stickySerial, bool stickyConnection, const std::shared_ptr<DQXDev>& device,
    const std::vector<std::shared_ptr<Connection>>& found) {
    std::shared_ptr<Connection> current = device->GetConnection();
    const DevAttributes& had = current->GetAttributes();
    auto firstWhere = [&found](auto wanted) -> std::shared_ptr<Connection> {
        for (const auto& connection : found)
            if (wanted(*connection)) return connection;
        return nullptr;
    };
    // The very link it had, else the same device over another link, else
    // (unless held to its serial number) any device its open would accept.
    std::shared_ptr<Connection> candidate = firstWhere([&](const Connection& c) {
        return c.GetAttributes().GetDeviceType() == had.GetDeviceType() &&
               c.GetMedium() == current->GetMedium() &&
               c.GetAttributes().GetSerialNumber() == had.GetSerialNumber();
    });
    if (!candidate)
        candidate = firstWhere([&](const Connection& c) {
            return c.GetAttributes().GetSerialNumber() == had.GetSerialNumber();
        });
    if (!candidate && !stickySerial)
        candidate =
            firstWhere([&](const Connection& c) { return Matches(c, device->GetOpenRequest()); });
    if (!candidate) return nullptr;
    // With stickyConnection set, a candidate on another medium is refused, even one with the same
    // serial number.
    if (stickyConnection && candidate->GetMedium() != current->GetMedium()) return nullptr;

    std::shared_ptr<Logger> logger = Logger::GetInstance();
    logger->LogFormatted(DQX_TRACE,
                         "Reconnect: re-registering new connection %d with old user handle: %d",
                         static_cast<int>(candidate->GetIdentifier()), device->GetUserHandle());
    if (candidate->GetMedium() != kMediumUsb) {
        logger->LogFormatted(
            DQX_TRACE,
            "Reconnect: re-registering new connection - old user handle: %d and host port %d",
            device->GetUserHandle(),
            tcp::LocalPort(static_cast<int>(candidate->GetLowLevelHandle())));
    }
    candidate->SetUserHandle(device->GetUserHandle());
    device->SetConnection(candidate);
    return candidate;
}

// Returns found minus the links that waiting devices adopted. Each link goes to at most one
// device, because adopted links leave offered. Devices are visited in handle order, so lower
// handles choose first.
std::vector<std::shared_ptr<Connection>> DeviceFactory::OfferToWaitingDevices(
    std::vector<std::shared_ptr<Connection>> found) {
    if (ReconnectListSize() == 0) return found;
    // Links that already serve an open device (a search also returns those)
    // are never handed to another.
    std::vector<std::shared_ptr<Connection>> offered;
    {
        // A link already serving its registered device is not offered. The registry lock is
        // released before the reconnect lock is taken.
        std::shared_lock<std::shared_timed_mutex> lock(registryMutex_);
        for (const auto& connection : found) {
            auto it = registry_.find(connection->GetUserHandle());
            if (it == registry_.end() || it->second->GetConnection() != connection)
                offered.push_back(connection);
        }
    }
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    const bool stickySerial = settings->GetBool("DQX_AUTO_RECONNECT_STICKY_SERIAL");
    const bool stickyConnection = settings->GetBool("DQX_AUTO_RECONNECT_STICKY_CONNECTION");
    std::lock_guard<std::mutex> lock(reconnectMutex_);
    for (const auto& entry : reconnectList_) {
        if (offered.empty()) break;
        // A device whose link came back meanwhile takes nothing.
        if (!entry.second->GetConnection()->IsDisconnected()) continue;
        std::shared_ptr<Connection> adopted =
            AdoptConnection(stickySerial, stickyConnection, entry.second, offered);
        if (!adopted) continue;
        offered.erase(std::find(offered.begin(), offered.end(), adopted));
        found.erase(std::find(found.begin(), found.end(), adopted));
    }
    return found;
}

size_t DeviceFactory::ReconnectListSize() const {
    std::lock_guard<std::mutex> lock(reconnectMutex_);
    return reconnectList_.size();
}

// The flag is cleared before the thread mutex is taken, so a sleeping thread ends within one 50 ms
// step. The join happens under the thread mutex, so TryReconnect cannot start a replacement
// mid-join.
void DeviceFactory::StopReconnectThread() {
    reconnectRunning_.store(false);
    std::lock_guard<std::mutex> lock(reconnectThreadMutex_);
    if (reconnectThread_.joinable()) reconnectThread_.join();
}

// An error in a pass is logged and the loop goes on. The wait is read again each round, falling
// back to 500 ms if reading fails, and is slept in 50 ms steps. For example, a 120 ms wait sleeps
// three times, 150 ms in all.
void DeviceFactory::ReconnectThread() {
    while (reconnectRunning_.load()) {
        try {
            ReconnectPass();
        } catch (int code) {
            Logger::GetInstance()->LogFormatted(DQX_ERROR,
                                                "Error during ReconnectDevicesThread: %d", code);
        } catch (const std::bad_alloc&) {
            Logger::GetInstance()->Log(DQX_ERROR,
                                       "Error during ReconnectDevicesThread: std::bad_alloc&");
        } catch (...) {
            try {
                Logger::GetInstance()->LogFormatted(
                    DQX_ERROR, "Error during ReconnectDevicesThread: unknown error - %s: %d",
                    "source_files/os_indep/DeviceFactory.cpp", __LINE__);
            } catch (...) {
            }
        }
        int waitMs = 500;
        try {
            waitMs = LibraryConfigurations::GetInstance()->GetInt("DQX_AUTO_RECONNECT_WAIT_MS");
        } catch (...) {
        }
        for (int waited = 0; waited < waitMs && reconnectRunning_.load(); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Entries whose link is back, or that RecoverConnection repairs under the reconnect lock, leave
// the list. A new search runs only when at least one device has used up its in-place attempts, and
// its plan covers every waiting device, not only those.
void DeviceFactory::ReconnectPass() {
    bool searchNeeded = false;
    std::vector<std::shared_ptr<DQXDev>> waiting;
    {
        std::lock_guard<std::mutex> lock(reconnectMutex_);
        for (auto it = reconnectList_.begin(); it != reconnectList_.end();) {
            std::shared_ptr<DQXDev> device = it->second;
            if (!device->GetConnection()->IsDisconnected() || device->RecoverConnection()) {
                it = reconnectList_.erase(it);
                continue;
            }
            if (device->GetConnection()->ReconnectAttemptsExhausted()) searchNeeded = true;
            waiting.push_back(device);
            ++it;
        }
    }
    if (!searchNeeded || !reconnectRunning_.load()) return;
    // Links that cannot be repaired in place are looked for anew; every link
    // found is offered to the waiting devices when it is registered.
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    // The running flag is passed to ReconnectSearch::Run together with the plan.
    ReconnectSearch::Run(
        *this,
        ReconnectSearch::MakePlan(waiting, settings->GetBool("DQX_AUTO_RECONNECT_STICKY_SERIAL"),
                                  settings->GetBool("DQX_AUTO_RECONNECT_STICKY_CONNECTION")),
        reconnectRunning_);
}

}  // namespace dqx
