#ifndef DQX_DEVICES_DEVICEFACTORY_H
#define DQX_DEVICES_DEVICEFACTORY_H

#include <json/value.h>

#include <atomic>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "devices/DQXDev.h"
#include "devices/DiscoveryResults.h"
#include "devices/OpenRequest.h"

namespace dqx {

class AutoIPsStore;
class AutoResponseConnection;
class Connection;
class Coordination;

// What the other processes said of a USB device this process could not open.
struct ReleaseAnswer {
    ProcessClaim holder;    // the process that answered
    bool released = false;  // let go to this process
    int deviceType = 0;
    uint32_t serialNumber = 0;
    std::string name;
};

// What a search is for.
struct SearchSpec {
    bool skipOpenDevices = false;
    bool registerDevices = true;
    int stopAfter = 1;
    int maxResults = 1;
    bool allowUdpListing = false;
    OpenRequest request;
    int searchMode = 1;
    // When set, the search ends early once it reads false (the reconnect
    // thread's searches, told to stop at teardown).
    const std::atomic<bool>* keepGoing = nullptr;

    bool Cancelled() const { return keepGoing != nullptr && !keepGoing->load(); }

    static SearchSpec ForOpen(const OpenRequest& request);
    static SearchSpec ForOpenAll(const OpenRequest& request);
};

// The registry of open devices: hands out handles, opens, registers, closes,
// and reconnects devices whose link dropped.
class DeviceFactory : public std::enable_shared_from_this<DeviceFactory> {
public:
    // Stands in for the discovery run of searches (tests without a network).
    using DiscoveryRun = void (*)(DeviceFactory& factory, const SearchSpec& spec,
                                  DiscoveryResults& results);

    static std::shared_ptr<DeviceFactory> GetInstance();
    static void SetDiscoveryRun(DiscoveryRun run);

    DeviceFactory();
    virtual ~DeviceFactory();
    DeviceFactory(const DeviceFactory&) = delete;
    DeviceFactory& operator=(const DeviceFactory&) = delete;

    virtual std::shared_ptr<DQXDev> Open(const OpenRequest& request);
    // Opens every matching device; returns the handles (at most 128).
    virtual std::vector<int> OpenAll(const OpenRequest& request, DiscoveryResults& results);
    // A connected TCP link to ip:port (network order) under a handle.
    virtual std::shared_ptr<Connection> OpenTcpLowLevel(uint32_t ip, int port, int timeoutMs,
                                                        int handle) = 0;
    // Opens the USB devices a search asks for, type by type (any type tries
    // 3, 6, 200, 204, 9, 4, 7; KSERIES 4 then 7); raises DQXE_INVALID_DEVICE_TYPE
    // for types that have no USB link.
    void OpenUsbForRequest(const SearchSpec& spec, DiscoveryResults& results);
    // Whether devices of the (requested) type can be reached over USB.
    static bool HasUsbLink(int deviceType);
    // Opens every attached device of one type that is not open here yet and
    // adds those that match; failures go into the results. None here.
    virtual void OpenUsbOfType(int /*deviceType*/, const SearchSpec& /*spec*/,
                               DiscoveryResults& /*results*/) {}
    // The connection a device pushes its stream packets on.
    virtual std::unique_ptr<AutoResponseConnection> MakeStreamConnection(
        const std::shared_ptr<DQXDev>& device) = 0;
    // Takes every device out of the registry and the reconnect list and, for
    // each, stops its stream and stream-outs (waiting for their threads), then
    // closes its link; errors are ignored. Used on a fatal signal and at
    // library teardown.
    void CloseEverything();
    // Library teardown: stops the reconnect thread, closes everything, and
    // ends the signal handling, joining its thread.
    void Shutdown();
    // Installs the platform's handling of fatal signals, which closes every
    // device before the signal takes its default action. None here.
    virtual void InstallSignalHandling() {}
    // Ends that handling and waits for its thread. Never raises.
    virtual void StopSignalHandling() {}
    // Stops the device's stream-out writers, then takes its stream consumer
    // off it and stops it, waiting at most lockLimitMs for the stream mutex
    // (less than 0: as long as it takes).
    static void StopStreamOf(const std::shared_ptr<DQXDev>& device, int lockLimitMs);

    int NextHandle();
    // Whether this process has the attached device `position` of the type open.
    bool UsbDeviceOpen(int position, int deviceType) const;
    // Raises DQXE_HANDLE_NOT_OPEN.
    std::shared_ptr<DQXDev> GetDevice(int handle) const;
    // The registered device on attached USB device `position` of the type,
    // whatever the state of its link; raises DQXE_HANDLE_NOT_OPEN.
    std::shared_ptr<DQXDev> FindUsbDevice(int position, int deviceType) const;
    // Lets the device go to another process: stops its stream, then, with no
    // request running and none able to start, closes its link (keeping it
    // registered) and records the claimer, unless the link was closed
    // already. False when a stream or a request kept the device past the
    // deadline.
    bool ReleaseToOtherProcess(const std::shared_ptr<DQXDev>& device, const ProcessClaim& claimer,
                               std::chrono::steady_clock::time_point deadline);
    std::vector<int> GetHandles() const;
    // Mode 0 closes and unregisters; mode 1 closes the link and keeps the device.
    void Close(const std::shared_ptr<DQXDev>& device, int mode);
    void Close(int handle);
    void CloseAll();
    // {"handles": [...]} stored as an info text.
    int GetHandlesJson(const char** text);

    // Registers a search result as a device (or hands it to a device waiting
    // for its link); returns the device, or null when none was registered.
    std::shared_ptr<DQXDev> Register(const SearchSpec& spec,
                                     std::shared_ptr<Connection> connection);
    // Loads a new link's attributes; false (recorded in results) when that failed.
    bool InitializeDevice(const std::shared_ptr<Connection>& connection, const OpenRequest& request,
                          int timeoutMs, DiscoveryResults* results, const Json::Value& hint);
    // Opens a TCP link at ip:port, loads its attributes and returns it, or null.
    std::shared_ptr<Connection> OpenTcpAndInit(const OpenRequest& request, uint32_t ip, int port,
                                               int timeoutMs, DiscoveryResults* results);

    // Lists the devices that match, opening each far enough to read its
    // attributes; nothing is registered. At most maxFound results.
    std::vector<std::shared_ptr<Connection>> ListAll(const OpenRequest& request, int maxFound,
                                                     DiscoveryResults& results);
    // Reads registers from a listed device in one request; copies only the data
    // bytes. Returns 0 or the error code.
    static int QueryRegisters(const std::shared_ptr<Connection>& connection, int count,
                              const int* addresses, const int* registers, uint8_t* destination);

    // Runs a search; true when it found enough.
    bool Search(const SearchSpec& spec, DiscoveryResults& results);
    // The addresses where devices were found, remembered across processes.
    AutoIPsStore& AutoIPs() const { return *autoIPs_; }

    static bool Matches(const Connection& connection, const OpenRequest& request);
    static void Trim(std::vector<std::shared_ptr<Connection>>& connections, size_t maxResults);
    // The most telling failure of a search, as the code an open returns.
    static int MostTellingError(const DiscoveryResults& results, const OpenRequest& request);

    // Reconnection of a device whose link was lost; raises 1239 or 1240 when
    // it could not be repaired at once.
    void ReconnectDevice(const std::shared_ptr<DQXDev>& device);
    bool TryReconnect(const std::shared_ptr<DQXDev>& device);
    // Closes a lost USB link and looks for the device on USB again; true when
    // it is back.
    bool ReopenUsb(const std::shared_ptr<DQXDev>& device);
    // Gives a waiting device the best of the links found (its own link, else
    // the same serial number, else, unless held to its serial number, any link
    // its open would accept), under its old handle; the link taken, or null.
    std::shared_ptr<Connection> AdoptConnection(
        bool stickySerial, bool stickyConnection, const std::shared_ptr<DQXDev>& device,
        const std::vector<std::shared_ptr<Connection>>& found);
    // Offers the links a search found to every device on the reconnect list;
    // returns those no device took.
    std::vector<std::shared_ptr<Connection>> OfferToWaitingDevices(
        std::vector<std::shared_ptr<Connection>> found);
    size_t ReconnectListSize() const;
    // Stops and joins the reconnect thread (teardown).
    void StopReconnectThread();

    // The coordination with the other processes using the library here:
    // started by discovery while DQX_RPC_ENABLE is on, and by that setting.
    void StartCoordination();
    void StopCoordination();
    bool CoordinationRunning() const;
    Coordination& GetCoordination() { return *coordination_; }
    // Asks the other processes to let go of attached USB device `position` of
    // the type; true when one answered for it (answer says whether it let go).
    bool RequestDeviceRelease(int position, int deviceType, ReleaseAnswer* answer);

protected:
    // Takes the device a search found for an open (raises DQXE_HANDLE_NOT_OPEN
    // when it was closed meanwhile).
    virtual std::shared_ptr<DQXDev> TakeFoundDevice(int handle) { return GetDevice(handle); }

private:
    std::shared_ptr<DQXDev> OpenDemo(const OpenRequest& request);
    // Closes the device's link; mode 1 marks it closed. The caller holds the
    // stream mutex.
    void CloseLink(const std::shared_ptr<DQXDev>& device, int mode);
    void ReconnectThread();
    void ReconnectPass();

    // Serialises CloseEverything between a signal and teardown.
    std::mutex shutdownMutex_;
    // Shared by the lookups every call makes, so requests on different
    // threads do not wait for one another here.
    mutable std::shared_timed_mutex registryMutex_;
    mutable std::mutex reconnectMutex_;
    std::mutex usbOpenMutex_, ethernetOpenMutex_, wifiOpenMutex_;
    std::map<int, std::shared_ptr<DQXDev>> registry_;
    int lastHandle_ = 0;
    std::map<int, std::shared_ptr<DQXDev>> reconnectList_;
    std::atomic<bool> reconnectRunning_{false};
    std::mutex reconnectThreadMutex_;
    boost::thread reconnectThread_;
    const std::shared_ptr<AutoIPsStore> autoIPs_;
    const std::unique_ptr<Coordination> coordination_;
};

}  // namespace dqx

#endif
