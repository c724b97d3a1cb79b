/*
 * Loads the register map from the "registers" arrays of a constants file or JSON string into a
 * table of RegisterEntry objects, indexed by address and by name. It answers name, address, type,
 * buffer, constant and firmware queries against that table. A file load runs on a thread started
 * by Load; loading_, status_ and the idle_ condition make queries wait for it and raise its
 * failure code. RunLoad builds a new Map and swaps it in only on success, so after a failed reload
 * the old map stays but its status makes queries raise. Problems with the file also go to the
 * ErrorInterpreter, so its text for the code explains them.
 */
#include "constants/ModbusInterpreter.h"

#include <sys/stat.h>

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "api/DecoratedAPI.h"
#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "config/TextRules.h"
#include "constants/ErrorInterpreter.h"
#include "log/Logger.h"
#include "modbus/ModbusFraming.h"
#include "modbus/TVPipeline.h"
#include "modbus/UserIntent.h"
#include "platform/ForkSafety.h"
#include "platform/Platform.h"
#include "platform/RegularFile.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
std::mutex g_configuredMutex;
[[maybe_unused]] const bool g_configuredMutexRenewed = ForkSafety::RenewInChild(g_configuredMutex);
// Set by SetConfiguredPath and read by ResolveSource for the path "any"; empty means the default
// path.
std::string* g_configuredPath = new std::string();  // never destroyed: used during unload

// Errors travel as plain int codes, which the load paths here catch as int.
[[noreturn]] void Raise(int code) {
    throw code;
}

// A looked-up name as the map keys it: blanks around it dropped, upper case;
// one string built in one pass.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The map key of a caller's name (blanks trimmed, upper case), built in key,
// whose storage a thread reuses from one lookup to the next.
void LookupKey(const char* text, std::string& key) {
    // Skips leading blanks, then moves the end back over trailing ones; an all-blank name gives an
    // empty key. For example, "  temp1 \t" becomes "TEMP1".
    const char* first = text;
    while (IsBlank(*first)) ++first;
    const char* end = first + std::strlen(first);
    while (end > first && IsBlank(end[-1])) --end;
    key.assign(first, end);
    // AsciiUpper works in place and ignores the locale.
    for (char& c : key) c = AsciiUpper(c);
}

std::string Trim(const std::string& text) {
    // An empty or all-blank text gives an empty string.
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

int DeviceCode(const std::string& upperName) {
    // Matched against a name that is already upper-cased; an unknown name gives -1.
    static const std::pair<const char*, int> kNames[] = {
        {"V1", 3},  {"V2", 6},        {"K2", 4},      {"K5", 7},
        {"VE5", 9}, {"BRIDGE", 1000}, {"GAUGE", 200}, {"PXR", 204}};
    for (const auto& n : kNames) {
        if (upperName == n.first) return n.second;
    }
    return -1;
}

// "DEVICE:REGISTER" or "REGISTER": the register part, with the device code
// (0 for none) stored in device.
std::string SplitScope(const std::string& scope, int* device) {
    // Only the first colon splits, so "V1:A:B" gives the register part "A:B". Without a colon,
    // device keeps the caller's value.
    const size_t colon = scope.find(':');
    if (colon == std::string::npos) return scope;
    *device = DeviceCode(scope.substr(0, colon));
    // An unknown device prefix is logged and raised instead of being ignored.
    if (*device < 0) {
        Logger::GetInstance()->Log(DQX_ERROR, "Could not parse device type " +
                                                  scope.substr(0, colon) + " from string " + scope);
        Raise(DQXE_INVALID_DEVICE_TYPE);
    }
    return scope.substr(colon + 1);
}

int TypeCode(const std::string& upperType) {
    // Matched against an upper-cased type; any other text gives -1, which AddRegister raises as an
    // unknown type.
    static const std::pair<const char*, int> kTypes[] = {
        {"UINT16", 0}, {"UINT32", 1}, {"INT32", 2}, {"FLOAT32", 3}, {"STRING", 98}, {"BYTE", 99}};
    for (const auto& t : kTypes) {
        if (upperType == t.first) return t.second;
    }
    return -1;
}

void Problem(const std::string& text) {
    // A failure to reach the error interpreter is swallowed, so it cannot replace the code the
    // caller is about to raise.
    try {
        ErrorInterpreter::GetInstance()->SetConstantsFileProblem(text);
    } catch (...) {
    }
}

// Hooks through which the rest of the library reaches the map.
bool LookupForLog(int address, std::string* name, int* type) {
    // Used by the logger to name an address. Any failure, such as an unknown address or a failed
    // load, returns false instead of throwing into the logger.
    try {
        std::shared_ptr<ModbusInterpreter> map = ModbusInterpreter::GetInstance();
        *type = map->GetTypeByAddress(address);
        *name = map->GetNameByAddress(address);
        return true;
    } catch (...) {
        return false;
    }
}

bool IsBuffer(int address) {
    // Unlike the other hooks, this one lets IsBufferAddress's raised code through.
    return ModbusInterpreter::GetInstance()->IsBufferAddress(address);
}

void CheckFirmware(const UserIntent& request) {
    // Requests never load the map (no thread, no file on a request's way):
    // opening a device starts the load; until a map is there, nothing to check.
    std::shared_ptr<ModbusInterpreter> map = ModbusInterpreter::Existing();
    // IsReady waits for a running load, so a check can block until that load ends; after a failed
    // load nothing is checked.
    if (map && map->IsReady()) map->CheckOldFirmware(request);
}

void RecordMissingAddress(int address) {
    ErrorInterpreter::GetInstance()->SetMissingAddress(address);
}

void LoadMapNow(const std::string& path) {
    // LoadNow waits for the load and raises its failure code to the caller.
    ModbusInterpreter::GetInstance(ModbusInterpreter::LoadNow, path);
}
void LoadErrorsNow(const std::string& path) {
    // A load failure of the error constants is not raised here; it shows in the error texts.
    ErrorInterpreter::GetInstance(ErrorInterpreter::LoadNow, path);
}
// One file into both tables: read and parsed once.
void LoadConstantsNow(const std::string& path) {
    // The guard lives across both loads. LoadNow waits for the map's loader thread, so its parse
    // is cached before the error constants parse the same text. If the map load raises, the error
    // constants are not reloaded.
    ErrorInterpreter::SharedParses share;
    LoadMapNow(path);
    LoadErrorsNow(path);
}
std::string MapPath() {
    ModbusInterpreter::GetInstance();
    // GetSourcePath waits for a running load, so the path is the one in effect once that load is
    // done.
    return ModbusInterpreter::GetInstance()->GetSourcePath();
}
std::string ErrorsPath() {
    return ErrorInterpreter::GetInstance()->GetSourcePath();
}

}  // namespace

void InstallRegisterMapHooks() {
    {
        // Copies the current targets, sets the map and error-constants entries, and writes them
        // back, leaving the other targets as they were. The calls after it register the lookups
        // used by logging, the request pipeline and the Modbus layers.
        ConfigTargets targets = LibraryConfigurations::Targets();
        targets.loadModbusMapNow = &LoadMapNow;
        targets.setModbusMapPath = &ModbusInterpreter::SetConfiguredPath;
        targets.modbusMapPathInEffect = &MapPath;
        targets.loadErrorConstantsNow = &LoadErrorsNow;
        targets.loadConstantsNow = &LoadConstantsNow;
        targets.setErrorConstantsPath = &ErrorInterpreter::SetConfiguredPath;
        targets.errorConstantsPathInEffect = &ErrorsPath;
        targets.setErrorDetail = &ErrorInterpreter::SetErrorDetail;
        LibraryConfigurations::SetTargets(targets);
        Logger::SetRegisterLookup(&LookupForLog);
        TVPipeline::SetOldFirmwareChecker(&CheckFirmware);
        regs::SetBufferAddressCheck(&IsBuffer);
        modbus::SetLastErrorAddressRecorder(&RecordMissingAddress);
    }
}

std::shared_ptr<ModbusInterpreter> ModbusInterpreter::GetInstance(LoadOption option,
                                                                  const std::string& path) {
    // An existing map goes straight to Load without touching the settings again.
    std::shared_ptr<ModbusInterpreter> map = Existing();
    if (map) {
        map->Load(option, path);
        return map;
    }
    // The settings come first: they may name the file.
    LibraryConfigurations::GetInstance();
    // The default path is the platform's constants path; the release callback does nothing.
    map = GetOrCreate<ModbusInterpreter>(
        Slot::ModbusInterpreter,
        [] {
            return std::make_shared<ModbusInterpreter>(Platform::GetInstance()->GetConstantsPath());
        },
        [](const std::shared_ptr<ModbusInterpreter>&) {});
    // For LoadIfNeeded this may only start a thread and return while the load is still running.
    map->Load(option, path);
    return map;
}

std::shared_ptr<ModbusInterpreter> ModbusInterpreter::GetInstance() {
    std::shared_ptr<ModbusInterpreter> map = Existing();
    // When settled_ is set, the map is returned without calling Load; otherwise this is
    // GetInstance(LoadIfNeeded, "any").
    if (map && map->settled_.load(std::memory_order_acquire)) return map;
    return GetInstance(LoadIfNeeded, "any");
}

std::shared_ptr<ModbusInterpreter> ModbusInterpreter::Existing() {
    // Only asks the registry: it never creates the map or starts a load.
    return std::static_pointer_cast<ModbusInterpreter>(
        SingletonRegistry::Instance().Get(Slot::ModbusInterpreter));
}

bool ModbusInterpreter::IsReady() const {
    std::unique_lock<std::mutex> lock(mutex_);
    // True only when the last load has ended and succeeded.
    WaitIdle(lock);
    return status_ == 0;
}

void ModbusInterpreter::SetConfiguredPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_configuredMutex);
    *g_configuredPath = path;
}

std::string ModbusInterpreter::ConfiguredPath() {
    std::lock_guard<std::mutex> lock(g_configuredMutex);
    return *g_configuredPath;
}

ModbusInterpreter::ModbusInterpreter(std::string defaultPath)
    : status_(DQXE_CONSTANTS_FILE_NOT_FOUND), defaultPath_(std::move(defaultPath)) {}

ModbusInterpreter::~ModbusInterpreter() {
    // The loader thread captures this, so it is joined here before the object goes away.
    if (loader_.joinable()) loader_.join();
}

ModbusInterpreter::FileStamp ModbusInterpreter::FileStamp::Of(const std::string& path) {
    FileStamp stamp;
    struct stat info;
    // A path that stat cannot read gives a stamp with exists false. Otherwise device, inode, size
    // and the modification time in nanoseconds are stored; for example, 5 s and 200 ns give
    // 5000000200.
    if (::stat(path.c_str(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.modifiedNs =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

std::string ModbusInterpreter::ResolveSource(const std::string& path) const {
    std::string source = path;
    // "any" means the configured path, or the default when none is set. Only the exact lower-case
    // "default" maps to the default path, and an empty path stays empty.
    if (path == "any") {
        std::string configured = ConfiguredPath();
        source = configured.empty() ? defaultPath_ : configured;
    }
    if (source == "default") source = defaultPath_;
    return source;
}

bool ModbusInterpreter::LoadNeeded(LoadOption option, const std::string& path) const {
    // LoadNow always reloads, and so does a map that has never had a load.
    if (option == LoadNow || sourcePath_.empty()) return true;
    if (status_ != 0) {
        // The same file as the failed load, unchanged: it would fail again.
        // Retried only when the path or the file changed (a stat, no thread).
        const std::string source = ResolveSource(path);
        // For example, a failed "any" load of /a.json is retried once the configured path changes
        // or /a.json is edited, and skipped while both stay the same.
        return source != sourcePath_ || !(FileStamp::Of(source) == failedStamp_);
    }
    // After a success, "any" keeps the loaded map even if the configured path has changed since.
    if (path == "any") return false;
    auto isDefault = [this](const std::string& p) { return p == "default" || p == defaultPath_; };
    if (isDefault(path) && isDefault(sourcePath_)) return false;
    return path != sourcePath_;
}

void ModbusInterpreter::WaitIdle(std::unique_lock<std::mutex>& lock) const {
    // The wait releases mutex_ while loading_ is set, so RunLoad can take it to publish its
    // result.
    idle_.wait(lock, [this] { return !loading_; });
}

void ModbusInterpreter::Load(LoadOption option, const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    if (LoadNeeded(option, path)) {
        // Claimed under the lock: one loader at a time, and lookups wait for it.
        loading_ = true;
        UpdateSettled();
        // loading_ is already set, so other callers keep waiting while the lock is dropped for the
        // join.
        std::thread previous = std::move(loader_);
        loader_ = std::thread([this, option, path] { RunLoad(option, path); });
        lock.unlock();
        if (previous.joinable()) previous.join();  // it had finished its load already
        lock.lock();
    }
    // LoadNow waits for the load started above and raises its status if it failed; LoadIfNeeded
    // returns without waiting.
    if (option == LoadNow) {
        WaitIdle(lock);
        if (status_ != 0) Raise(status_);
    }
}

void ModbusInterpreter::RunLoad(LoadOption option, std::string path) {
    (void)option;
    // Resolved on the loader thread, so a configured path set after Load was called is still seen.
    const std::string source = ResolveSource(path);
    // Taken before reading, so that a change made during the load counts.
    const FileStamp stamp = FileStamp::Of(source);
    int status = 0;
    // Built apart from map_ and swapped in under the lock only on success, so queries never see a
    // half-built map.
    Map map;
    try {
        std::string text;
        if (RegularFile::Read(source, &text) != 0) {
            Logger::GetInstance()->Log(DQX_ERROR, "Failed to open file: " + source);
            throw static_cast<int>(DQXE_CONSTANTS_FILE_NOT_FOUND);
        }
        std::string errors;
        const std::shared_ptr<const Json::Value> root =
            ErrorInterpreter::ParseShared(text, &errors);
        if (!root) {
            Logger::GetInstance()->Log(DQX_ERROR, "Error parsing constants file: " + errors);
            Problem(errors);
            throw static_cast<int>(DQXE_INVALID_CONSTANTS_FILE);
        }
        // "registers_beta" entries join the same map after "registers"; an address repeated across
        // the two arrays refuses the file.
        if (root->isObject()) {
            AddRegisters((*root)["registers"], map);
            AddRegisters((*root)["registers_beta"], map);
        }
        FinishNames(map);
    } catch (int code) {
        status = code;
    } catch (...) {
        // Any other exception, for example one from jsoncpp, counts as an invalid file.
        status = DQXE_INVALID_CONSTANTS_FILE;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The path that was tried is recorded even on failure, so LoadNeeded compares the next
        // request with it.
        sourcePath_ = source;
        if (status == 0) map_ = std::move(map);
        // Only a failed load keeps a stamp; a success resets it.
        failedStamp_ = status == 0 ? FileStamp() : stamp;
        status_ = status;
        loading_ = false;
        UpdateSettled();
    }
    // Notified after the lock is released; waiters recheck loading_ before going on.
    idle_.notify_all();
}

void ModbusInterpreter::LoadFromString(const std::string& json, const Json::Value* parsed) {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    struct Settle {
        ModbusInterpreter* map;
        ~Settle() { map->UpdateSettled(); }
    } settle{this};  // on every way out, while the lock is held
    // Recorded before parsing, so a failed string load still reports the string as its source.
    sourcePath_ = kStringSource;
    Json::Value own;
    std::string errors;
    if (!parsed && !ErrorInterpreter::ParseConstantsText(json, &own, &errors)) {
        Logger::GetInstance()->Log(DQX_ERROR, "Error parsing constants string: " + errors);
        Problem(errors);
        status_ = DQXE_INVALID_CONSTANTS_FILE;
        Raise(status_);
    }
    try {
        Map map;
        const Json::Value& root = parsed ? *parsed : own;
        // Unlike RunLoad, only "registers" is read here, not "registers_beta", and failures are
        // raised to the caller.
        if (root.isObject()) AddRegisters(root["registers"], map);
        FinishNames(map);
        // map_ is replaced only after the whole map is built. A raise keeps the old map but leaves
        // a nonzero status_, so queries raise.
        map_ = std::move(map);
        status_ = 0;
    } catch (int code) {
        status_ = code;
        // The code is recorded as the status and rethrown unchanged.
        throw;
    } catch (...) {
        status_ = DQXE_INVALID_CONSTANTS_FILE;
        Raise(status_);
    }
}

std::string ModbusInterpreter::GetSourcePath() const {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    return sourcePath_;
}

int ModbusInterpreter::GetStatus() const {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    return status_;
}

void ModbusInterpreter::AddRegisters(const Json::Value& array, Map& map) const {
    if (!array.isArray()) return;
    map.registers.reserve(map.registers.size() + array.size());
    for (const Json::Value& element : array) {
        try {
            AddRegister(element, map);
        } catch (int code) {
            // Unknown types and devices raise their own codes and drop only this register.
            // DQXE_INVALID_CONSTANTS_FILE refuses the whole map after recording which entry
            // failed.
            if (code != DQXE_INVALID_CONSTANTS_FILE)
                continue;  // an unknown type or device skips the register
            std::string text = "Failed to add register: ";
            const bool hasName = element.isObject() && element.isMember("name");
            const bool hasAddress = element.isObject() && element.isMember("address");
            if (hasName)
                text += "\"name\":\"" +
                        (element["name"].isString() ? element["name"].asString() : "?") + "\"";
            if (hasAddress) {
                if (hasName) text += ", ";
                text += "\"address\":\"" +
                        (element["address"].isInt() ? std::to_string(element["address"].asInt())
                                                    : "?") +
                        "\"";
            }
            if (!hasName && !hasAddress) text += "unknown Json::Value";
            Problem(text);
            // Rethrows the same code, so RunLoad or LoadFromString records it as the status.
            throw;
        }
    }
}

void ModbusInterpreter::AddRegister(const Json::Value& element, Map& map) const {
    // address, type and name are required with these JSON types; type and name are then
    // upper-cased.
    if (!element.isObject() || !element["address"].isInt() || !element["type"].isString() ||
        !element["name"].isString())
        Raise(DQXE_INVALID_CONSTANTS_FILE);
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    RegisterEntry entry;
    entry.address = element["address"].asInt();
    const std::string type = Upper(element["type"].asString());
    entry.dataType = TypeCode(type);
    if (entry.dataType < 0) {
        logger->Log(DQX_WARNING, "Unknown type in " + sourcePath_ + ": " + type);
        Raise(DQXE_INVALID_DATA_TYPE);
    }
    entry.name = Upper(element["name"].asString());
    // A name longer than 4 * DQX_MAX_NAME_SIZE bytes refuses the file.
    if (entry.name.size() > 4 * DQX_MAX_NAME_SIZE) Raise(DQXE_INVALID_CONSTANTS_FILE);
    entry.pattern = RangedName::Parse(entry.name);
    // A second register at an address already in this map refuses the whole file and records the
    // problem text.
    if (map.byAddress.count(entry.address)) {
        const std::string text =
            "Duplicate register address in " + sourcePath_ + ": " + std::to_string(entry.address);
        logger->Log(DQX_ERROR, text);
        Problem(text);
        Raise(DQXE_INVALID_CONSTANTS_FILE);
    }
    const Json::Value& devices = element["devices"];
    // A missing "devices" is null and gives no loop passes; any other non-array value refuses the
    // file.
    if (!devices.isNull() && !devices.isArray()) Raise(DQXE_INVALID_CONSTANTS_FILE);
    std::vector<std::pair<int, const Json::Value*>> deviceConstants;
    for (const Json::Value& device : devices) {
        // Without numeric fwmin or fwmax, the firmware range keeps these starting values.
        DeviceSupport support{0, 0, 9999};
        std::string deviceName;
        if (device.isString()) {
            deviceName = device.asString();
        } else if (device.isObject()) {
            if (!device["device"].isString()) {
                Problem("\"device\" not what it was expected to be. Register name: " + entry.name);
                Raise(DQXE_INVALID_CONSTANTS_FILE);
            }
            deviceName = device["device"].asString();
            if (device["fwmin"].isNumeric()) support.firmwareMin = device["fwmin"].asDouble();
            if (device["fwmax"].isNumeric()) support.firmwareMax = device["fwmax"].asDouble();
        } else {
            logger->Log(DQX_ERROR, "parsing device: not string or object");
            Raise(DQXE_INVALID_CONSTANTS_FILE);
        }
        support.deviceType = DeviceCode(Upper(deviceName));
        if (support.deviceType < 0) {
            logger->Log(DQX_WARNING,
                        "Unknown device type in " + sourcePath_ + ": " + Upper(deviceName));
            // Raised with its own code, which AddRegisters turns into skipping this register.
            Raise(DQXE_INVALID_DEVICE_TYPE);
        }
        entry.devices.push_back(support);
        if (device.isObject() && device.isMember("constants"))
            deviceConstants.emplace_back(support.deviceType, &device["constants"]);
    }
    const Json::Value& altnames = element["altnames"];
    // An absent "altnames" is null and loops zero times. Each altname must be a string and is
    // stored upper-cased with its parsed pattern.
    for (const Json::Value& alt : altnames) {
        if (!alt.isString()) Raise(DQXE_INVALID_CONSTANTS_FILE);
        entry.altnames.push_back(Upper(alt.asString()));
        entry.altPatterns.push_back(RangedName::Parse(entry.altnames.back()));
    }
    // False unless the member is the boolean true.
    entry.isBuffer = element["isBuffer"].isBool() && element["isBuffer"].asBool();
    // Register-level constants first: a device's own default may then sit beside
    // the register's default, which does not apply to a query for that device.
    if (element.isMember("constants")) AddConstants(element["constants"], 0, entry);
    for (const auto& d : deviceConstants) AddConstants(*d.second, d.first, entry);

    // Entries are kept by index rather than by pointer, so they stay valid when later push_backs
    // grow the vector.
    const size_t index = map.registers.size();
    map.registers.push_back(entry);
    map.byAddress[entry.address] = index;
    auto enter = [&](const std::string& name, const RangedName& pattern, bool own) {
        // A plain name maps straight to the register's index.
        if (!pattern.ranged) {
            map.byName.AddPlain(name, index);
            return;
        }
        // A name holds at most nine digits of index, so a range beyond them
        // could never be looked up.
        if (pattern.last - pattern.first > 100000 || pattern.last > RangedName::kMaxIndex)
            Raise(DQXE_INVALID_CONSTANTS_FILE);
        // The register's own ranged name gives its address directly; an
        // altname leaves it to the register (its own name is tried first).
        int stride = 0;
        if (own) {
            try {
                // A type for which Stride raises gets stride 0, the same as an altname.
                stride = RegisterEntry::Stride(entry.dataType);
            } catch (int) {
                stride = 0;
            }
        }
        map.byName.AddRanged(pattern, index, entry.address, stride);
    };
    // The register's own name is entered before its altnames.
    enter(entry.name, entry.pattern, true);
    for (size_t i = 0; i < entry.altnames.size(); ++i)
        enter(entry.altnames[i], entry.altPatterns[i], false);
}

void ModbusInterpreter::FinishNames(Map& map) {
    // Runs once every register is in the map; the callback works out a register's address for a
    // name through AddressOf.
    map.byName.Finish([&map](size_t index, const std::string& name) {
        try {
            return map.registers[index].AddressOf(name);
        } catch (int) {
            return -1;  // the lookup raises what AddressOf raises
        }
    });
}

void ModbusInterpreter::AddConstants(const Json::Value& array, int device,
                                     RegisterEntry& entry) const {
    // A "constants" member that is not an array refuses the file; an empty array adds nothing.
    if (!array.isArray()) Raise(DQXE_INVALID_CONSTANTS_FILE);
    for (const Json::Value& element : array) {
        std::string refusal;
        // Checks run in order and the first failure gives the refusal text. Any refusal refuses
        // the whole file, and the offending constant is written to the log.
        if (entry.dataType == DQX_STRING) {
            refusal = "Error: Register has non-integer type of STRING.";
        } else if (!element.isObject()) {
            refusal = "Error: constant was not a JSON object.";
        } else if (element["name"].isNull()) {
            refusal = "Error: Constant does not have name.";
        } else if (element["name"].isNumeric()) {
            refusal = "Error: Constant does not have alphabet characters in its name.";
        } else if (!element["name"].isString()) {
            refusal = "Error: Constant does not have name.";
        } else if (element["name"].asString().size() > DQX_MAX_NAME_SIZE) {
            refusal = "Constant named '" + element["name"].asString() + "'(" +
                      std::to_string(element["name"].asString().size()) +
                      " characters) name size exceeds DQX_MAX_NAME_SIZE (256 characters).";
        } else if (element["value"].isNull()) {
            refusal = "Error: Constant does not have value.";
        } else if (!element["value"].isNumeric()) {
            refusal = "Error: Constant value is not numeric.";
        }
        // "altnames" is optional. A non-array "altnames" or any non-string element refuses the
        // constant.
        if (refusal.empty() && element.isMember("altnames")) {
            if (!element["altnames"].isArray()) refusal = "Error: altnames is not array.";
            for (const Json::Value& alt : element["altnames"]) {
                if (refusal.empty() && !alt.isString()) refusal = "Error: altname is not string.";
            }
        }
        if (!refusal.empty()) {
            Logger::GetInstance()->Log(
                DQX_ERROR, refusal + "\n\nConstant must be a JSON object of the form:\n" +
                               "\t{\"name\":\"<NAME>\", \"value\":<value> <options>}\n" +
                               "\n\twhere:\n" +
                               "\t\t<NAME>     is a string of size DQX_MAX_NAME_SIZE or less.\n" +
                               "\t\t<value>    is a numerical value.\n" +
                               "\t\t<options>  is optional and is a coma-separated list including "
                               "'\"default\":true'\n" +
                               "Register name: " + entry.name + "\n" +
                               "Invalid constant: " + element.toStyledString());
            Raise(DQXE_INVALID_CONSTANTS_FILE);
        }
        NamedConstant constant;
        constant.deviceType = device;
        constant.name = element["name"].asString();
        // Values are kept as double, integers included.
        constant.value = element["value"].asDouble();
        // True only for the boolean true.
        constant.isDefault = element["default"].isBool() && element["default"].asBool();
        for (const Json::Value& alt : element["altnames"])
            constant.altnames.push_back(alt.asString());
        // If AddConstant refuses the constant, the whole file is refused.
        if (!entry.AddConstant(constant)) Raise(DQXE_INVALID_CONSTANTS_FILE);
    }
}

// A linear scan in map order; the first register whose Covers accepts the address wins.
const RegisterEntry* ModbusInterpreter::FindByAddress(int address) const {
    for (const RegisterEntry& entry : map_.registers) {
        if (entry.Covers(address)) return &entry;
    }
    return nullptr;
}

const RegisterEntry& ModbusInterpreter::RequireAddress(std::unique_lock<std::mutex>& lock,
                                                       int address) const {
    // Waits for a running load and raises a failed load's status before searching.
    WaitIdle(lock);
    if (status_ != 0) Raise(status_);
    const RegisterEntry* entry = FindByAddress(address);
    if (!entry) {
        // The lock is dropped before the error interpreter is called, so mutex_ is not held while
        // its lock is taken.
        lock.unlock();
        ErrorInterpreter::GetInstance()->SetMissingAddress(address);
        Raise(DQXE_INVALID_ADDRESS);
    }
    return *entry;
}

int ModbusInterpreter::GetTypeByAddress(int address) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const RegisterEntry* entry = &RequireAddress(lock, address);
    return entry->dataType;
}

std::string ModbusInterpreter::GetNameByAddress(int address) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const RegisterEntry* entry = &RequireAddress(lock, address);
    if (!entry->pattern.ranged) return entry->name;
    // For example, a ranged name starting at 1, at address 100 with stride 2: address 104 gives
    // (104-100)/2+1 = 3, and the name is prefix + "3" + suffix.
    const int index =
        (address - entry->address) / RegisterEntry::Stride(entry->dataType) + entry->pattern.first;
    return entry->pattern.prefix + std::to_string(index) + entry->pattern.suffix;
}

bool ModbusInterpreter::IsBufferAddress(int address) const {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    if (status_ != 0) Raise(status_);
    const RegisterEntry* entry = FindByAddress(address);
    // An address that is not in the map counts as a buffer.
    return entry == nullptr || entry->isBuffer;
}

void ModbusInterpreter::NamesToAddresses(int count, const char* const* names, int* addresses,
                                         int* types) const {
    for (int i = 0; i < count; ++i) {
        // Every name is length-checked before the lock is taken. One overlong name raises, with a
        // fixed text in place of the unmatched list.
        if (std::strlen(names[i]) > DQX_MAX_NAME_SIZE) {
            std::shared_ptr<ErrorInterpreter> errors = ErrorInterpreter::GetInstance();
            errors->ClearUnmatchedNames();
            errors->AddUnmatchedName(
                "Name exceeds the max size of DQX_MAX_NAME_SIZE (which is 256).");
            Raise(DQXE_INVALID_NAME);
        }
    }
    std::vector<std::string> unmatched;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        WaitIdle(lock);
        if (status_ != 0) Raise(status_);
        // thread_local keeps the key's storage between calls on this thread, which LookupKey
        // relies on.
        thread_local std::string name;
        for (int i = 0; i < count; ++i) {
            LookupKey(names[i], name);
            RegisterNameIndex::Target target;
            int address = -1, type = -1;
            if (map_.byName.Find(name, &target)) {
                const RegisterEntry& entry = map_.registers[target.index];
                // A negative target address means the register works the address out from the name
                // through AddressOf.
                address = target.address >= 0 ? target.address : entry.AddressOf(name);
                type = entry.dataType;
            } else {
                // Unmatched names leave -1 in both outputs, and the loop goes on so every
                // unmatched name is reported at once.
                unmatched.push_back(names[i]);
            }
            // Either output array may be null.
            if (addresses) addresses[i] = address;
            if (types) types[i] = type;
        }
    }
    // Reported after the lock is released. The names go to the error interpreter for the text of
    // DQXE_INVALID_NAME, then the call raises.
    if (!unmatched.empty()) {
        std::shared_ptr<ErrorInterpreter> errors = ErrorInterpreter::GetInstance();
        errors->ClearUnmatchedNames();
        std::string line = "Unmatched name(s): ";
        for (const std::string& name : unmatched) {
            errors->AddUnmatchedName(name);
            line += name + " ";
        }
        Logger::GetInstance()->Log(DQX_ERROR, line);
        Raise(DQXE_INVALID_NAME);
    }
}

// Collects the registers that match a name, without duplicates and in this order: plain own names,
// ranged own names, plain altnames, ranged altnames. Callers treat more than one match as
// ambiguous.
std::vector<const RegisterEntry*> ModbusInterpreter::ScopeMatches(
    const std::string& registerName) const {
    std::vector<const RegisterEntry*> found;
    auto add = [&found](const RegisterEntry* e) {
        if (std::find(found.begin(), found.end(), e) == found.end()) found.push_back(e);
    };
    for (const RegisterEntry& e : map_.registers)
        if (!e.pattern.ranged && e.name == registerName) add(&e);
    for (const RegisterEntry& e : map_.registers)
        if (e.pattern.Match(registerName) >= 0) add(&e);
    for (const RegisterEntry& e : map_.registers)
        for (size_t i = 0; i < e.altnames.size(); ++i)
            if (!e.altPatterns[i].ranged && e.altnames[i] == registerName) add(&e);
    for (const RegisterEntry& e : map_.registers)
        for (const RangedName& p : e.altPatterns)
            if (p.Match(registerName) >= 0) add(&e);
    return found;
}

double ModbusInterpreter::LookupConstantValue(const std::string& scopeText,
                                              const std::string& constantName) const {
    // Scope and constant name are trimmed and upper-cased. For example, " v1:Mode " gives V1's
    // device code and the register name "MODE".
    std::string scope = Trim(Upper(scopeText));
    int device = 0;
    // An unknown device prefix raises here, before the lock is taken.
    const std::string registerName = SplitScope(scope, &device);
    const std::string name = Trim(Upper(constantName));
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    if (status_ != 0) Raise(status_);
    std::vector<const RegisterEntry*> found = ScopeMatches(registerName);
    // No match or several matches raise DQXE_INVALID_NAME; with several, the candidates are named
    // in the log.
    if (found.size() != 1) {
        std::string text =
            "Constant name '" + name + "' could not be looked up because scope '" + scope + "' ";
        if (found.empty()) {
            text +=
                "was not found. Check the spelling of the register or other scope you are "
                "searching.";
        } else {
            text += "had multiple matches for register name: ";
            for (const RegisterEntry* e : found) text += e->name + " ";
        }
        Logger::GetInstance()->Log(DQX_ERROR, text);
        Raise(DQXE_INVALID_NAME);
    }
    const NamedConstant* constant = found.front()->ConstantByName(name, device);
    // A constant name the register does not know raises DQXE_INVALID_NAME.
    if (!constant) Raise(DQXE_INVALID_NAME);
    return constant->value;
}

std::string ModbusInterpreter::LookupConstantName(const std::string& scope, double value) const {
    int device = 0;
    // The scope is compared as given, without the trimming and upper-casing LookupConstantValue
    // applies; the map's names are upper case.
    const std::string registerName = SplitScope(scope, &device);
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    if (status_ != 0) Raise(status_);
    std::vector<const RegisterEntry*> found = ScopeMatches(registerName);
    if (found.size() != 1) {
        char shown[64];
        // %g keeps the value short: 2.5 shows as "2.5" and 1e20 as "1e+20".
        std::snprintf(shown, sizeof(shown), "%g", value);
        std::string text = std::string("Constant value '") + shown +
                           "' could not be looked up because scope '" + scope + "' ";
        text += found.empty() ? "was not found. Check the spelling of the register or other scope "
                                "you are searching."
                              : "had multiple matches for register name: ";
        for (const RegisterEntry* e : found) text += e->name + " ";
        Logger::GetInstance()->Log(DQX_ERROR, text);
        Raise(DQXE_INVALID_NAME);
    }
    const NamedConstant* constant = found.front()->ConstantByValue(value, device);
    // A value with no matching constant raises DQXE_VALUE_NOT_ALLOWED rather than a name error.
    if (!constant) Raise(DQXE_VALUE_NOT_ALLOWED);
    return constant->name;
}

void ModbusInterpreter::CheckOldFirmware(const UserIntent& request) const {
    std::shared_ptr<Connection> connection = request.GetConnection();
    // Device type and firmware are read before mutex_ is taken.
    const int type = connection->GetAttributes().GetDeviceType();
    const float firmware = connection->GetAttributes().GetFirmwareVersion();
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    if (status_ != 0) Raise(status_);
    for (const Frame& frame : request.Frames()) {
        const RegisterEntry* entry = nullptr;
        try {
            // Frames whose address is not in the map, or whose register has no entry for this
            // device type, are not checked.
            entry = FindByAddress(frame.GetAddress());
        } catch (int) {
            continue;
        }
        if (!entry) continue;
        const DeviceSupport* support = entry->Support(type);
        if (!support) continue;
        // The 0.00001 margin keeps a float firmware just below the minimum from failing: a minimum
        // of 2.1 against the float 2.0999999 passes.
        if (support->firmwareMin > static_cast<double>(firmware) + 0.00001) {
            char text[200];
            std::snprintf(text, sizeof(text),
                          "DQXE_OLD_FIRMWARE detected for address: %d, where the constants file "
                          "minimum firmware is "
                          "%g and the device firmware is %g",
                          frame.GetAddress(), support->firmwareMin, static_cast<double>(firmware));
            Logger::GetInstance()->LogForDevice(DQX_ERROR, text, connection->GetUserHandle());
            // The first frame below its minimum raises, and later frames are not checked.
            Raise(DQXE_OLD_FIRMWARE);
        }
    }
}

}  // namespace dqx
