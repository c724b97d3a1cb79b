#ifndef DQX_DEVICES_AUTOIPSSTORE_H
#define DQX_DEVICES_AUTOIPSSTORE_H

#include <json/value.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/DeviceAddress.h"

namespace dqx {

class Connection;
class DiscoveryResults;
struct ListParams;

// Remembers, in a JSON file shared by every process of the machine, each
// network address where a device was found, so that later searches try it
// even where broadcasts do not reach. Addresses that keep failing age out;
// an address whose device turned up elsewhere is dropped.
//
// A search reads the file before each broadcast (GetAutoIPs), tells the store
// which addresses opened, failed or are new, and has it merge, age and write
// the file at its end (SaveAutoIPs). Nothing is raised to callers: problems
// become error records of the search's report.
class AutoIPsStore : public std::enable_shared_from_this<AutoIPsStore> {
public:
    // The local calendar date now; injectable so that aging can be tested.
    using Calendar = std::function<boost::gregorian::date()>;

    // Serialises every process's reads and writes of the file.
    static constexpr const char* kLockName = "dqx_auto_ips_named_mutex";
    // Long enough for many processes' saves of a large file to queue up: a
    // dead holder frees the lock at once, so only a live one is waited for.
    static constexpr int kLockTimeoutMs = 30000;
    // An address that failed on more days than this since it last opened is dropped.
    static constexpr size_t kMaxErrorDays = 10;
    // The special-address type of remembered addresses in the report.
    static constexpr int kSpecialAddressType = 2;

    static boost::gregorian::date LocalToday();

    explicit AutoIPsStore(Calendar today = LocalToday, std::string lockName = kLockName);
    AutoIPsStore(const AutoIPsStore&) = delete;
    AutoIPsStore& operator=(const AutoIPsStore&) = delete;

    // Reads DQX_AUTO_IPS_FILE and DQX_AUTO_IPS and keeps following them
    // through post-change hooks (which hold only a weak reference).
    void LoadAutoIPsSettings();
    // Empty or "default" means the platform's auto-IPs file.
    void SetAutoIPsPath(const std::string& path);
    void SetAutoIPsEnabled(bool enabled);
    bool IsEnabled() const;
    std::string Path() const;

    // What the opens of a run report; the first three only while enabled.
    void MarkAddressFailed(const DeviceAddress& address);
    void MarkAddressSucceeded(const DeviceAddress& address, const Connection& connection);
    // The same with the device object of the report for the connection.
    void MarkAddressSucceeded(const DeviceAddress& address, const Json::Value& device);
    // Kept whether or not enabled, so that it reaches the file once enabled again.
    void AddNewAddress(const DeviceAddress& address);
    void AddNewAddresses(const std::vector<DeviceAddress>& addresses);

    // Before a broadcast: reads the file and adds the remembered addresses
    // that apply to this listing to addresses, each with a special-address
    // record (type "auto_ip") in the report.
    void GetAutoIPs(const ListParams& params, std::vector<DeviceAddress>& addresses,
                    DiscoveryResults& results);
    // At the end of a network discovery run or a deep search: reads the file,
    // merges this run's news, ages the addresses and writes the file back, all
    // under the cross-process lock.
    void SaveAutoIPs(DiscoveryResults& results);

    // A copy of the remembered list as this process last had it.
    std::vector<DeviceAddress> Remembered() const;

    // Whether a remembered address may serve a listing with these parameters.
    static bool Applies(const DeviceAddress& address, const ListParams& params);
    // The file's document and text (indented with tabs).
    static Json::Value ToDocument(const std::vector<DeviceAddress>& addresses);
    static std::string ToText(const std::vector<DeviceAddress>& addresses);
    // The addresses of a document; every entry that cannot be used is left
    // out with an error record.
    static std::vector<DeviceAddress> FromDocument(const Json::Value& document,
                                                   DiscoveryResults& results);
    // Reads and parses a file; 0, or the error code with its text. A file
    // that does not exist reads as a document with no addresses.
    static int ReadDocument(const std::string& path, Json::Value* document, std::string* text);
    // Writes text to a new file in the same directory and renames it over
    // path, so that the old file stays whole until the new one is; 0, or
    // DQXE_ADDRESS_FILE_OPEN_FAILED with its text.
    static int WriteAtomically(const std::string& path, const std::string& contents,
                               std::string* text);
    // Deletes the temporary files of path's earlier writers that no longer run.
    static void RemoveLeftoverTemporaries(const std::string& path);
    // "YYYY-MM-DD".
    static std::string DateText(const boost::gregorian::date& date);
    // Raises DQXE_ADDRESS_FILE_PARSE_FAILED for text that is no date, and
    // std::out_of_range for a date the calendar does not have.
    static boost::gregorian::date ParseDate(const std::string& text);
    // 1 for USB, 3 for Ethernet, 4 for WiFi, -1 for any other connection type.
    static int MediumOfConnectionType(const Json::Value& connectionType);
    // The report's special-address record for a remembered address.
    static Json::Value SpecialAddressRecord(const DeviceAddress& address);

private:
    using Key = std::pair<uint32_t, int>;
    static Key KeyOf(const DeviceAddress& address) { return {address.ip, address.port}; }

    // False when the store is off (reads the settings on first use).
    bool Ready();
    // Appends the run's new addresses not yet remembered (run mutex held).
    void MergeNewAddressesLocked();
    // Moves, failures, successes and aging of one save (run mutex held).
    void UpdateRememberedLocked(const std::string& today);
    void ClearRunLocked();

    const Calendar today_;
    const std::string lockName_;

    mutable std::mutex storeMutex_;
    std::string path_;

    mutable std::mutex runMutex_;
    std::vector<DeviceAddress> remembered_;
    std::vector<DeviceAddress> newAddresses_;
    std::set<Key> failed_;
    std::set<Key> succeeded_;
    std::map<Key, Json::Value> succeededDevices_;

    mutable std::mutex enabledMutex_;
    bool enabled_ = true;
};

}  // namespace dqx

#endif
