/*
 * Keeps a per-machine JSON list of network addresses where devices were found, and feeds it back
 * into later searches. During a run, the Mark and Add methods collect failures, successes and new
 * addresses under runMutex_. GetAutoIPs reads the file under storeMutex_ and the named
 * cross-process lock, rebuilds remembered_ from it, and appends the applicable entries to the
 * caller's list. SaveAutoIPs holds both locks across a fresh read, the merge of the run's news,
 * aging by failure days and a rename-based write, and clears the run's sets only when that write
 * succeeded. Locks are taken in the order storeMutex_, then the named lock, then runMutex_;
 * enabledMutex_ is taken alone.
 */
#include "devices/AutoIPsStore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DeviceDiscovery.h"
#include "devices/DeviceRegisters.h"
#include "devices/DeviceTypes.h"
#include "devices/DiscoveryResults.h"
#include "devices/OpenRequest.h"
#include "platform/NamedMutexLock.h"
#include "platform/Platform.h"
#include "platform/RegularFile.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
// Text recorded for every open, close, fsync or rename failure of the file, so callers see one
// message for all of them.
constexpr const char* kFileOpenFailure = "File open failure";
// Names tried for the temporary file of one save before it gives up.
constexpr int kTemporaryAttempts = 64;

// An address and port as one number, for sets of addresses.
uint64_t AddressKey(const DeviceAddress& address) {
    // The ip fills the high 32 bits and the port the low 32, so one ip at its two ports gives two
    // distinct keys.
    return (uint64_t{address.ip} << 32) | static_cast<uint32_t>(address.port);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // Formatted text longer than this buffer is cut to fit, since vsnprintf writes at most
    // sizeof(text) bytes including the terminator.
    char text[1040];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

std::string Indented(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Tabs match the layout of the file that ToText writes.
    builder["indentation"] = "\t";
    return Json::writeString(builder, value);
}

// Concrete types, the wildcards and the library's markers other than "none".
int CheckedDeviceType(int deviceType) {
    // The three library markers pass through unchanged; every other value is left to
    // OpenRequest::CheckDeviceType.
    switch (deviceType) {
        case kUnpaddedDeviceType:
        case kZeroPaddedDeviceType:
        case kDemoDeviceType:
            return deviceType;
        default:
            return OpenRequest::CheckDeviceType(deviceType);
    }
}

// Null, arrays and the empty object all count as no device, so an entry written with an empty
// lastKnownDevice is never used for move detection.
bool HasDevice(const Json::Value& device) {
    return device.isObject() && !device.empty();
}

// A failure record in one of the two forms: with the reader's or writer's
// text, or with the code alone.
void RecordFailure(DiscoveryResults& results, int code, const std::string& text, const char* what,
                   const std::string& path) {
    // Without the reader's or writer's text, only the short description is recorded. With it, the
    // record reads, for example, "Error while saving auto IP information to file: File open
    // failure. File: <path>".
    if (text.empty())
        results.Record(code, what);
    else
        results.Record(code, Format("%s: %s. File: %s", what, text.c_str(), path.c_str()));
}
}  // namespace

// Taken from the system clock in local time, so a failure near midnight counts toward the local
// day.
boost::gregorian::date AutoIPsStore::LocalToday() {
    return boost::gregorian::day_clock::local_day();
}

// The path stays empty and enabled_ true until Ready loads the settings on first use.
AutoIPsStore::AutoIPsStore(Calendar today, std::string lockName)
    : today_(std::move(today)), lockName_(std::move(lockName)) {}

void AutoIPsStore::LoadAutoIPsSettings() {
    std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
    // The hooks capture only a weak reference, so they never keep the store alive; once it is
    // gone, or if it was never owned by a shared_ptr, lock() yields null and the hooks do nothing.
    const std::weak_ptr<AutoIPsStore> weak = weak_from_this();
    // The current values are applied before the hooks are registered, so the store is usable even
    // if no change ever fires.
    SetAutoIPsPath(settings->GetAutoIPsFile());
    settings->AddAutoIPsFilePostChangeHook([weak](const std::string& path) {
        if (std::shared_ptr<AutoIPsStore> store = weak.lock()) store->SetAutoIPsPath(path);
    });
    SetAutoIPsEnabled(settings->GetBool("DQX_AUTO_IPS"));
    settings->AddBoolPostChangeHook("DQX_AUTO_IPS", [weak](bool enabled) {
        if (std::shared_ptr<AutoIPsStore> store = weak.lock()) store->SetAutoIPsEnabled(enabled);
    });
}

void AutoIPsStore::SetAutoIPsPath(const std::string& path) {
    std::string chosen = path;
    // Both the empty value and "default" resolve to the platform's file. If the platform is gone,
    // path_ keeps whatever it held before.
    if (chosen.empty() || chosen == "default") {
        try {
            chosen = Platform::GetInstance()->GetAutoIPsPath();
        } catch (int) {
            return;  // library torn down: nothing will be searched any more
        }
    }
    // path_ is read by GetAutoIPs and SaveAutoIPs under this same mutex, so a change from a hook
    // never lands halfway through a read or a save.
    std::lock_guard<std::mutex> lock(storeMutex_);
    path_ = chosen;
}

void AutoIPsStore::SetAutoIPsEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(enabledMutex_);
    enabled_ = enabled;
}

bool AutoIPsStore::IsEnabled() const {
    std::lock_guard<std::mutex> lock(enabledMutex_);
    return enabled_;
}

std::string AutoIPsStore::Path() const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    return path_;
}

void AutoIPsStore::MarkAddressFailed(const DeviceAddress& address) {
    // While the store is disabled, failures are dropped rather than kept for later.
    if (!IsEnabled()) return;
    std::lock_guard<std::mutex> lock(runMutex_);
    failed_.insert(KeyOf(address));
}

void AutoIPsStore::MarkAddressSucceeded(const DeviceAddress& address,
                                        const Connection& connection) {
    if (!IsEnabled()) return;
    // Converts the connection into the report's device object and forwards to the overload below,
    // which checks enabled_ again.
    MarkAddressSucceeded(address, DiscoveryResults::DeviceObject(connection, false));
}

void AutoIPsStore::MarkAddressSucceeded(const DeviceAddress& address, const Json::Value& device) {
    if (!IsEnabled()) return;
    std::lock_guard<std::mutex> lock(runMutex_);
    succeeded_.insert(KeyOf(address));
    // A second success at the same address in one run replaces the stored device object with the
    // newer one.
    succeededDevices_[KeyOf(address)] = device;
}

void AutoIPsStore::AddNewAddress(const DeviceAddress& address) {
    std::lock_guard<std::mutex> lock(runMutex_);
    // A linear scan by SameAddress; this keeps the pending list free of duplicates even when many
    // searches report the same address.
    for (const DeviceAddress& known : newAddresses_) {
        if (known.SameAddress(address)) return;
    }
    newAddresses_.push_back(address);
}

void AutoIPsStore::AddNewAddresses(const std::vector<DeviceAddress>& addresses) {
    if (!IsEnabled()) return;
    // Forwards only while enabled, unlike AddNewAddress itself.
    for (const DeviceAddress& address : addresses) AddNewAddress(address);
}

std::vector<DeviceAddress> AutoIPsStore::Remembered() const {
    std::lock_guard<std::mutex> lock(runMutex_);
    return remembered_;
}

// A disabled store returns false without touching the settings. An empty path triggers
// LoadAutoIPsSettings, and the answer is then taken from the values that call set.
bool AutoIPsStore::Ready() {
    if (!IsEnabled()) return false;
    if (!Path().empty()) return true;
    LoadAutoIPsSettings();
    return IsEnabled() && !Path().empty();
}

bool AutoIPsStore::Applies(const DeviceAddress& address, const ListParams& params) {
    const bool tcp =
        ProtocolAllowsTcp(params.listProtocol) || ProtocolAllowsTcp(params.requestProtocol);
    const bool udp =
        ProtocolAllowsUdp(params.listProtocol) || ProtocolAllowsUdp(params.requestProtocol);
    const bool modbusPort = address.port == reg::kModbusTcpPort;
    const bool ethernetUdpPort = address.port == reg::kUdpEthernetPort;
    // Without TCP, Ethernet entries at either known port are excluded, and WiFi entries at the UDP
    // Ethernet port are excluded. For example, with only UDP allowed, an Ethernet entry at
    // kModbusTcpPort returns false here.
    if (!tcp && ((params.medium == kMediumEthernet && (modbusPort || ethernetUdpPort)) ||
                 (params.medium == kMediumWifi && ethernetUdpPort)))
        return false;
    // With TCP but no UDP, Ethernet entries at the UDP Ethernet port are still excluded.
    if (!udp && params.medium == kMediumEthernet && ethernetUdpPort) return false;
    // Only entries that pass both protocol checks reach the device-type match.
    return DeviceTypeMatches(params.spec.request.deviceType, address.knownDeviceType);
}

std::string AutoIPsStore::DateText(const boost::gregorian::date& date) {
    // Months and days are zero-padded to two digits, so each calendar day has exactly one text
    // form in the file.
    const boost::gregorian::date::ymd_type ymd = date.year_month_day();
    return Format("%d-%02d-%02d", static_cast<int>(ymd.year), static_cast<int>(ymd.month),
                  static_cast<int>(ymd.day));
}

boost::gregorian::date AutoIPsStore::ParseDate(const std::string& text) {
    int year = 0, month = 0, day = 0, used = 0;
    // %n records how many characters the three numbers consumed. Text with anything after the day,
    // such as a trailing space, makes used smaller than the size, so it is rejected.
    if (std::sscanf(text.c_str(), "%d-%d-%d%n", &year, &month, &day, &used) != 3 ||
        static_cast<size_t>(used) != text.size())
        throw static_cast<int>(DQXE_ADDRESS_FILE_PARSE_FAILED);
    // Out of the calendar's range: the constructor raises std::out_of_range.
    return boost::gregorian::date(static_cast<unsigned short>(year < 0 || year > 65535 ? 0 : year),
                                  static_cast<unsigned short>(month < 0 || month > 255 ? 0 : month),
                                  static_cast<unsigned short>(day < 0 || day > 255 ? 0 : day));
}

// Values that are not JSON integers, and integers not listed below, give -1.
// UpdateRememberedLocked treats -1 as an unknown medium that never counts as moved.
int AutoIPsStore::MediumOfConnectionType(const Json::Value& connectionType) {
    if (!connectionType.isInt()) return -1;
    switch (connectionType.asInt()) {
        case DQX_ctUSB:
            return kMediumUsb;
        case 3:
        case 6:
        case 9:
            return kMediumEthernet;
        case 4:
        case 7:
        case 10:
            return kMediumWifi;
        default:
            return -1;
    }
}

Json::Value AutoIPsStore::SpecialAddressRecord(const DeviceAddress& address) {
    Json::Value record(Json::objectValue);
    record["ip"] = address.Dotted();
    record["port"] = address.port;
    record["type"] = "auto_ip";
    if (!address.errorDays.empty()) {
        Json::Value days(Json::arrayValue);
        for (const std::string& day : address.errorDays) days.append(day);
        record["errorDaysSinceSuccess"] = days;
    }
    return record;
}

// The output has the shape {"autoIPs": [...]}, one object per address, in the order of the vector.
Json::Value AutoIPsStore::ToDocument(const std::vector<DeviceAddress>& addresses) {
    Json::Value list(Json::arrayValue);
    for (const DeviceAddress& address : addresses) {
        Json::Value entry(Json::objectValue);
        entry["ip"] = address.Dotted();
        entry["port"] = address.port;
        entry["deviceType"] = address.knownDeviceType;
        Json::Value days(Json::arrayValue);
        for (const std::string& day : address.errorDays) days.append(day);
        entry["errorDaysSinceSuccess"] = days;
        const Json::Value& known = address.lastKnownDevice;
        if (HasDevice(known)) {
            Json::Value device(Json::objectValue);
            // Only these five members of the device object are stored; any member the device
            // lacked is written as null, so every entry has the same keys.
            for (const char* member :
                 {"dqxConnectionType", "serialNumber", "name", "firmware", "usableMaxPacketBytes"})
                device[member] = known.isMember(member) ? known[member] : Json::Value();
            entry["lastKnownDevice"] = device;
        }
        list.append(entry);
    }
    Json::Value document(Json::objectValue);
    document["autoIPs"] = list;
    return document;
}

// The trailing newline ends the file with a complete line.
std::string AutoIPsStore::ToText(const std::vector<DeviceAddress>& addresses) {
    return Indented(ToDocument(addresses)) + "\n";
}

std::vector<DeviceAddress> AutoIPsStore::FromDocument(const Json::Value& document,
                                                      DiscoveryResults& results) {
    std::vector<DeviceAddress> addresses;
    // A missing, null or non-array "autoIPs" yields an empty list and one record that includes the
    // whole root, so the caller then remembers nothing from this file.
    if (!document.isObject() || !document.isMember("autoIPs") || document["autoIPs"].isNull() ||
        !document["autoIPs"].isArray()) {
        results.Record(
            DQXE_ADDRESS_FILE_PARSE_FAILED,
            Format("root[\"autoIPs\"] was null. root was: %s", Indented(document).c_str()));
        return addresses;
    }
    // Each entry has its own try, so one bad entry is recorded and skipped while the rest are
    // still read.
    for (const Json::Value& element : document["autoIPs"]) {
        try {
            if (!element.isObject() || !element.isMember("ip") || element["ip"].isNull() ||
                !element.isMember("port") || element["port"].isNull() ||
                !element.isMember("deviceType") || element["deviceType"].isNull()) {
                results.Record(DQXE_ADDRESS_FILE_PARSE_FAILED,
                               Format("json IP did not have an expected param (ip or port or "
                                      "deviceType): %s",
                                      Indented(element).c_str()));
                continue;
            }
            DeviceAddress entry;
            // The device type is checked before the port, so an invalid type ends the entry before
            // its other fields are looked at.
            entry.knownDeviceType = CheckedDeviceType(element["deviceType"].asInt());
            entry.port = element["port"].asInt();
            // Only the two known ports are accepted; any other port skips the entry with its own
            // record.
            if (entry.port != reg::kModbusTcpPort && entry.port != reg::kUdpEthernetPort) {
                results.Record(DQXE_ADDRESS_FILE_PARSE_FAILED,
                               Format("Invalid / unrecognized port: %d", entry.port));
                continue;
            }
            in_addr parsed;
            // Text that is not a dotted IPv4 address throws DQXE_INVALID_IDENTIFIER, which the
            // catch below records. s_addr is kept in network byte order, as inet_pton gives it.
            if (inet_pton(AF_INET, element["ip"].asString().c_str(), &parsed) != 1)
                throw static_cast<int>(DQXE_INVALID_IDENTIFIER);
            entry.ip = parsed.s_addr;
            entry.discovered = false;
            const Json::Value& days = element["errorDaysSinceSuccess"];
            if (days.isArray()) {
                // Each day is parsed and printed again, so a day written without zero padding
                // becomes the padded form and merges with the same day already in the set. A
                // single bad day aborts the whole entry through the catches below.
                for (const Json::Value& day : days)
                    entry.errorDays.insert(DateText(ParseDate(day.asString())));
            }
            if (element["lastKnownDevice"].isObject())
                entry.lastKnownDevice = element["lastKnownDevice"];
            addresses.push_back(entry);
        } catch (int code) {
            results.Record(code, "Error while parsing auto IPs");
        } catch (const std::out_of_range&) {
            results.Record(DQXE_ADDRESS_FILE_PARSE_FAILED, "Out of range error");
        } catch (const Json::Exception&) {
            // A member of the wrong JSON type.
            results.Record(DQXE_ADDRESS_FILE_PARSE_FAILED, "Error while parsing auto IPs");
        }
    }
    return addresses;
}

int AutoIPsStore::ReadDocument(const std::string& path, Json::Value* document, std::string* text) {
    text->clear();
    std::string contents;
    // ENOENT is told apart from every other read error, because only a missing file may be treated
    // as empty.
    const int error = RegularFile::Read(path, &contents);
    if (error == ENOENT) {
        // No file yet (the first search on this machine, or a new setting):
        // nothing is remembered, which is no failure. The save creates it.
        *document = Json::Value(Json::objectValue);
        (*document)["autoIPs"] = Json::Value(Json::arrayValue);
        return 0;
    }
    if (error != 0) {
        *text = kFileOpenFailure;
        return DQXE_ADDRESS_FILE_OPEN_FAILED;
    }
    std::istringstream file(contents);
    Json::CharReaderBuilder builder;
    // Comments in the file are accepted, so a hand-edited file that contains them still parses.
    builder["allowComments"] = true;
    std::string errors;
    try {
        // On a parse failure, the reader's message becomes the failure text shown in the record.
        if (!Json::parseFromStream(builder, file, document, &errors)) {
            *text = errors;
            return DQXE_ADDRESS_FILE_PARSE_FAILED;
        }
    } catch (const Json::Exception& e) {
        // The reader gives up on documents nested too deeply by throwing; the
        // save then goes on with what this process knows.
        *text = e.what();
        return DQXE_ADDRESS_FILE_PARSE_FAILED;
    }
    return 0;
}

void AutoIPsStore::RemoveLeftoverTemporaries(const std::string& target) {
    const std::filesystem::path path(target);
    const std::string prefix = path.filename().string() + ".tmp.";
    std::error_code error;
    std::filesystem::directory_iterator it(
        path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), error);
    // An error opening or advancing the directory ends the sweep silently; the save goes on
    // regardless.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // "<file>.tmp.<pid>.<n>" of a writer that no longer runs.
        const std::string rest = name.substr(prefix.size());
        const size_t dot = rest.find('.');
        if (dot == std::string::npos) continue;
        const std::string pidText = rest.substr(0, dot);
        const std::string countText = rest.substr(dot + 1);
        auto number = [](const std::string& text) {
            // At most nine digits, so std::stol cannot overflow and the value fits a pid_t.
            return !text.empty() && text.size() <= 9 &&
                   text.find_first_not_of("0123456789") == std::string::npos;
        };
        if (!number(pidText) || !number(countText)) continue;
        const pid_t writer = static_cast<pid_t>(std::stol(pidText));
        // kill with signal 0 only probes for the process. Only ESRCH, meaning no such process,
        // removes the file; EPERM means it exists under another user, so its file is kept.
        if (writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

int AutoIPsStore::WriteAtomically(const std::string& path, const std::string& contents,
                                  std::string* text) {
    // Shared by every call in this process, so two threads saving at once never try the same
    // temporary name.
    static std::atomic<unsigned> counter{0};
    text->clear();
    // The file itself is replaced, never what a symbolic link at its name
    // points to: whoever can write the directory could otherwise have the
    // save overwrite any file this process may write.
    const std::string& target = path;
    // Writers killed half-way leave their temporary files behind.
    RemoveLeftoverTemporaries(target);
    // A fresh name of this process's, created here and nowhere else: a file
    // or link someone planted at the name is never opened.
    int fd = -1;
    std::string temporary;
    // Up to kTemporaryAttempts names are tried. Only EEXIST moves on to the next name; any other
    // open error stops at once.
    for (int attempt = 0; fd < 0 && attempt < kTemporaryAttempts; ++attempt) {
        temporary = target + ".tmp." + std::to_string(getpid()) + "." +
                    std::to_string(counter.fetch_add(1));
        // The mode 0666 is reduced by the process umask; fchmod below then applies the old file's
        // mode when there is one.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *text = kFileOpenFailure;
        return DQXE_ADDRESS_FILE_OPEN_FAILED;
    }
    // The replacement keeps the permissions the file had.
    struct stat old;
    // lstat does not follow links, so a symbolic link at the target's name supplies no
    // permissions, and the new file keeps its umask-derived mode.
    if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    bool ok = true;
    size_t written = 0;
    // Short writes resume at the byte offset reached, and EINTR retries. A zero-byte write or any
    // other error stops the loop with ok false.
    while (ok && written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n > 0)
            written += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    // On disk before it replaces the old file: a crash leaves one or the other.
    ok = ok && ::fsync(fd) == 0;
    // close runs before ok is tested, so the descriptor is released even after a failed write or
    // fsync.
    ok = ::close(fd) == 0 && ok;
    // rename replaces the name in one step, so readers of the path see either the whole old file
    // or the whole new one.
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        *text = kFileOpenFailure;
        return DQXE_ADDRESS_FILE_OPEN_FAILED;
    }
    return 0;
}

// Keys already in the list are seeded first. Inserting each candidate's key then also drops
// duplicates among the candidates, and the original order is kept.
void AutoIPsStore::MergeNewAddressesLocked() {
    std::unordered_set<uint64_t> known;
    for (const DeviceAddress& address : remembered_) known.insert(AddressKey(address));
    for (const DeviceAddress& candidate : newAddresses_)
        if (known.insert(AddressKey(candidate)).second) remembered_.push_back(candidate);
}

// Walks remembered_ once and builds a new list. Each entry is dropped if its device turned up
// elsewhere, or if it then has more than kMaxErrorDays failure days.
void AutoIPsStore::UpdateRememberedLocked(const std::string& today) {
    std::vector<DeviceAddress> kept;
    for (DeviceAddress& address : remembered_) {
        const Key key = KeyOf(address);
        const Json::Value& known = address.lastKnownDevice;
        // Only entries that have already failed and carry a known device are tested for a move.
        if (!address.errorDays.empty() && HasDevice(known)) {
            // The device last seen here turned up again (anywhere) on the same
            // medium: this address no longer leads to it.
            const int medium = MediumOfConnectionType(known["dqxConnectionType"]);
            bool moved = false;
            // Every success of the run is compared, on the same medium and with the same non-null
            // serial number. A medium of -1 skips the comparison entirely.
            for (const auto& found : succeededDevices_) {
                const Json::Value& device = found.second;
                if (!HasDevice(device) || medium < 0) continue;
                if (MediumOfConnectionType(device["dqxConnectionType"]) == medium &&
                    !device["serialNumber"].isNull() &&
                    device["serialNumber"] == known["serialNumber"])
                    moved = true;
            }
            if (moved) continue;
        }
        // errorDays is a set of day texts, so several failures on one day count once.
        if (failed_.count(key)) address.errorDays.insert(today);
        // If the address both failed and succeeded in this run, the day just inserted is cleared
        // here, so the success wins.
        if (succeeded_.count(key)) {
            address.errorDays.clear();
            auto device = succeededDevices_.find(key);
            if (device != succeededDevices_.end()) address.lastKnownDevice = device->second;
        }
        // With kMaxErrorDays at 10, an entry is kept through its tenth distinct failure day and
        // dropped on the eleventh.
        if (address.errorDays.size() > kMaxErrorDays) continue;
        kept.push_back(std::move(address));
    }
    remembered_ = std::move(kept);
}

// Called only after a successful write, so the news of a failed save stay for the next one.
void AutoIPsStore::ClearRunLocked() {
    newAddresses_.clear();
    failed_.clear();
    succeeded_.clear();
    succeededDevices_.clear();
}

void AutoIPsStore::GetAutoIPs(const ListParams& params, std::vector<DeviceAddress>& addresses,
                              DiscoveryResults& results) {
    // A disabled store, or one with no path, leaves addresses and results untouched.
    if (!Ready()) return;
    std::string path;
    try {
        Json::Value document;
        int read;
        {
            // The named lock serialises this read with other processes' saves, so the file is
            // never read in the middle of a rename sequence. If acquiring it throws, the catches
            // below record it and nothing is added.
            std::lock_guard<std::mutex> store(storeMutex_);
            path = path_;
            NamedMutexLock named(lockName_, kLockTimeoutMs);
            std::string text;
            read = ReadDocument(path, &document, &text);
            // A failed read is recorded, but the listing goes on with whatever remembered_ already
            // held in this process.
            if (read != 0)
                RecordFailure(results, read, text,
                              "Error while loading state from file to retrieve auto IPs", path);
        }
        // The store and named locks are already released here, so parsing and listing do not hold
        // up other processes.
        std::lock_guard<std::mutex> run(runMutex_);
        if (read == 0) remembered_ = FromDocument(document, results);
        MergeNewAddressesLocked();
        std::unordered_set<uint64_t> listed;
        for (const DeviceAddress& existing : addresses) listed.insert(AddressKey(existing));
        for (const DeviceAddress& address : remembered_) {
            if (!Applies(address, params)) continue;
            // listed prevents duplicates of addresses the caller already had. The special-address
            // record is still added for those, once per address.
            if (listed.insert(AddressKey(address)).second) addresses.push_back(address);
            results.AddSpecialAddressOnce(SpecialAddressRecord(address));
        }
    } catch (int code) {
        results.Record(code, "Error while getting auto IPs");
    } catch (...) {
        results.Record(DQXE_UNKNOWN_ERROR, "Error while getting auto IPs");
    }
}

void AutoIPsStore::SaveAutoIPs(DiscoveryResults& results) {
    if (!Ready()) return;
    try {
        // Both locks are held from the read through the write, so no other thread or process can
        // save between them and have its changes overwritten.
        std::lock_guard<std::mutex> store(storeMutex_);
        NamedMutexLock named(lockName_, kLockTimeoutMs);
        Json::Value document;
        std::string text;
        // The file is read again rather than trusting remembered_, so other processes' saves since
        // the last read are merged in.
        const int read = ReadDocument(path_, &document, &text);
        if (read != 0)
            RecordFailure(results, read, text,
                          "Error while loading state in preparation to save auto IPs file", path_);
        std::lock_guard<std::mutex> run(runMutex_);
        if (read == 0) {
            try {
                // A parse failure leaves remembered_ as this process last had it, and the save
                // writes that state together with the run's news.
                remembered_ = FromDocument(document, results);
            } catch (int code) {
                results.Record(code, "Error while parsing auto IP information");
            }
        }
        MergeNewAddressesLocked();
        // today_ is called once per save, so every failure of this run is stamped with the same
        // day.
        UpdateRememberedLocked(DateText(today_()));
        const int written = WriteAtomically(path_, ToText(remembered_), &text);
        if (written != 0) {
            RecordFailure(results, written, text, "Error while saving auto IP information to file",
                          path_);
            return;  // the run's news wait for the next save
        }
        ClearRunLocked();
    } catch (...) {
        results.Record(DQXE_UNKNOWN_ERROR, "Error while updating auto IPs");
    }
}

}  // namespace dqx
