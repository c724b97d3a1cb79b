/*
 * Keeps the library's settings: a fixed table of named int, bool and double settings with built-in
 * defaults, symbolic values for some of them, and the paths and address lists of data files. Reads
 * lock mutex_ briefly. Changes first take the recursive changeMutex_, so a whole change including
 * its hooks is serialised, and post hooks can re-enter the registry once mutex_ is released.
 * Configuration files are parsed here and handed to a ConfigFileApplier, which calls back into
 * ApplyFileKey, IsRegistered and ApplyJsonValue. File loading and error reporting go through the
 * global ConfigTargets callbacks.
 */
#include "config/LibraryConfigurations.h"

#include <json/reader.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"
#include "constants/ModbusInterpreter.h"
#include "devices/AddressFileLoader.h"
#include "log/Logger.h"
#include "platform/ForkSafety.h"
#include "platform/Platform.h"
#include "platform/RegularFile.h"

namespace dqx {

namespace {

// One setting's name, kind and default, held as a double; int and bool values are converted from
// it when the registry is built.
struct SettingRow {
    const char* name;
    ConfigType kind;
    double value;
};

// Every setting with its kind and built-in default.
constexpr SettingRow kSettings[] = {
    {"DQX_OPEN_TCP_DEVICE_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_SEND_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 4000},
    {"DQX_ALLOWS_AUTO_CONDENSE_ADDRESSES", ConfigTypeBool, true},
    {"DQX_ALLOWS_AUTO_MULTIPLE_FEEDBACKS", ConfigTypeBool, true},
    {"DQX_AUTO_IPS", ConfigTypeBool, true},
    {"DQX_AUTO_RECONNECT_STICKY_CONNECTION", ConfigTypeBool, true},
    {"DQX_AUTO_RECONNECT_STICKY_SERIAL", ConfigTypeBool, true},
    {"DQX_AUTO_RECONNECT_WAIT_MS", ConfigTypeInt, 500},
    {"DQX_DEBUG_LOG_BUFFER_MAX_SIZE", ConfigTypeInt, 4000},
    {"DQX_DEBUG_LOG_FILE_MAX_SIZE", ConfigTypeInt, 50000},
    {"DQX_DEBUG_LOG_LEVEL", ConfigTypeInt, 6},
    {"DQX_DEBUG_LOG_MODE", ConfigTypeInt, 1},
    {"DQX_DEBUG_LOG_SHOULD_INTERPRET_PACKETS", ConfigTypeBool, true},
    {"DQX_DEBUG_LOG_SLEEP_TIME_MS", ConfigTypeInt, 20},
    {"DQX_DEEP_SEARCH_ENABLED", ConfigTypeBool, true},
    {"DQX_ETHERNET_OPEN_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 2600},
    {"DQX_INTERVAL_CLOCK_TYPE", ConfigTypeInt, 1},
    {"DQX_LISTALL_NUM_ATTEMPTS_ETHERNET", ConfigTypeInt, 2},
    {"DQX_LISTALL_NUM_ATTEMPTS_WIFI", ConfigTypeInt, 2},
    {"DQX_LISTALL_THREADED_ETHERNET", ConfigTypeBool, true},
    {"DQX_LISTALL_THREADED_USB", ConfigTypeBool, true},
    {"DQX_LISTALL_THREADED_WIFI", ConfigTypeBool, true},
    {"DQX_LISTALL_TIMEOUT_MS_ETHERNET", ConfigTypeInt, 900},
    {"DQX_LISTALL_TIMEOUT_MS_WIFI", ConfigTypeInt, 1000},
    {"DQX_LISTALL_UDP_ETHERNET", ConfigTypeBool, true},
    {"DQX_LISTALL_UDP_WIFI", ConfigTypeBool, true},
    {"DQX_LIMIT_NUM_BYTES_PER_PACKET", ConfigTypeInt, 2147483647},
    {"DQX_OLD_FIRMWARE_CHECK", ConfigTypeBool, true},
    {"DQX_RETRY_ON_TRANSACTION_ID_MISMATCH", ConfigTypeBool, true},
    {"DQX_RPC_HEARTBEAT_PORT", ConfigTypeInt, 50051},
    {"DQX_RPC_ENABLE", ConfigTypeBool, true},
    {"DQX_RPC_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_SCAN_INADDR_BROADCAST_ENABLED", ConfigTypeBool, true},
    {"DQX_STREAM_AIN_BINARY", ConfigTypeBool, false},
    {"DQX_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED", ConfigTypeBool, false},
    {"DQX_STREAM_AUTO_RECOVERY", ConfigTypeBool, true},
    {"DQX_STREAM_BUFFER_MAX_NUM_SECONDS", ConfigTypeInt, 20},
    {"DQX_STREAM_OUT_BUFFER_MAX_NUM_SECONDS", ConfigTypeInt, 20},
    {"DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES", ConfigTypeInt, 16384},
    {"DQX_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS", ConfigTypeInt, 10},
    {"DQX_STREAM_CONVERT_AIN14", ConfigTypeBool, false},
    {"DQX_STREAM_BYTES_WAIT_INCREMENT", ConfigTypeInt, 0},
    {"DQX_STREAM_MINIMAL_US_PER_READ", ConfigTypeInt, 0},
    {"DQX_STREAM_PORT", ConfigTypeInt, 702},
    {"DQX_STREAM_TCP_RECEIVE_BUFFER_SIZE", ConfigTypeInt, 0},
    {"DQX_STREAM_RECEIVE_TIMEOUT_MODE", ConfigTypeInt, 1},
    {"DQX_STREAM_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 20000},
    {"DQX_STREAM_SCANS_RETURN", ConfigTypeInt, 1},
    {"DQX_STREAM_SLEEP_FACTOR", ConfigTypeDouble, 1.0005},
    {"DQX_STREAM_TRANSFERS_PER_SECOND", ConfigTypeInt, 25},
    {"DQX_STREAM_THREADS_PRIORITY_MODE", ConfigTypeInt, 1},
    {"DQX_STREAM_PROCESS_PRIORITY_MODE", ConfigTypeInt, 1},
    {"DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP", ConfigTypeBool, true},
    {"DQX_USB_OPEN_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_USB_SEND_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 2600},
    {"DQX_WIFI_OPEN_TIMEOUT_MS", ConfigTypeInt, 1000},
    {"DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS", ConfigTypeInt, 4000},
    {"DQX_ZERO_LENGTH_ARRAY_MODE", ConfigTypeInt, 1},
};

// kNumber rows use value, while kTrue and kFalse rows store that boolean and ignore value.
struct SymbolRow {
    const char* key;  // setting name "=" symbol
    enum { kNumber, kTrue, kFalse } type;
    int value;
};

// Symbolic values a caller or a configuration file may give instead of numbers.
constexpr SymbolRow kSymbols[] = {
    {"DQX_INTERVAL_CLOCK_TYPE=DQX_INTERVAL_CLOCK_TYPE_STEADY", SymbolRow::kNumber, 1},
    {"DQX_INTERVAL_CLOCK_TYPE=STEADY", SymbolRow::kNumber, 1},
    {"DQX_INTERVAL_CLOCK_TYPE=DQX_INTERVAL_CLOCK_TYPE_SYSTEM", SymbolRow::kNumber, 2},
    {"DQX_INTERVAL_CLOCK_TYPE=SYSTEM", SymbolRow::kNumber, 2},
    {"DQX_DEBUG_LOG_LEVEL=DQX_STREAM_PACKET", SymbolRow::kNumber, 1},
    {"DQX_DEBUG_LOG_LEVEL=STREAM_PACKET", SymbolRow::kNumber, 1},
    {"DQX_DEBUG_LOG_LEVEL=DQX_TRACE", SymbolRow::kNumber, 2},
    {"DQX_DEBUG_LOG_LEVEL=TRACE", SymbolRow::kNumber, 2},
    {"DQX_DEBUG_LOG_LEVEL=DQX_DEBUG", SymbolRow::kNumber, 4},
    {"DQX_DEBUG_LOG_LEVEL=DEBUG", SymbolRow::kNumber, 4},
    {"DQX_DEBUG_LOG_LEVEL=DQX_INFO", SymbolRow::kNumber, 6},
    {"DQX_DEBUG_LOG_LEVEL=INFO", SymbolRow::kNumber, 6},
    {"DQX_DEBUG_LOG_LEVEL=DQX_PACKET", SymbolRow::kNumber, 7},
    {"DQX_DEBUG_LOG_LEVEL=PACKET", SymbolRow::kNumber, 7},
    {"DQX_DEBUG_LOG_LEVEL=DQX_WARNING", SymbolRow::kNumber, 8},
    {"DQX_DEBUG_LOG_LEVEL=WARNING", SymbolRow::kNumber, 8},
    {"DQX_DEBUG_LOG_LEVEL=DQX_USER", SymbolRow::kNumber, 9},
    {"DQX_DEBUG_LOG_LEVEL=USER", SymbolRow::kNumber, 9},
    {"DQX_DEBUG_LOG_LEVEL=DQX_ERROR", SymbolRow::kNumber, 10},
    {"DQX_DEBUG_LOG_LEVEL=ERROR", SymbolRow::kNumber, 10},
    {"DQX_DEBUG_LOG_LEVEL=DQX_FATAL", SymbolRow::kNumber, 12},
    {"DQX_DEBUG_LOG_LEVEL=FATAL", SymbolRow::kNumber, 12},
    {"DQX_DEBUG_LOG_MODE=DQX_DEBUG_LOG_MODE_NEVER", SymbolRow::kNumber, 1},
    {"DQX_DEBUG_LOG_MODE=NEVER", SymbolRow::kNumber, 1},
    {"DQX_DEBUG_LOG_MODE=DQX_DEBUG_LOG_MODE_CONTINUOUS", SymbolRow::kNumber, 2},
    {"DQX_DEBUG_LOG_MODE=CONTINUOUS", SymbolRow::kNumber, 2},
    {"DQX_DEBUG_LOG_MODE=DQX_DEBUG_LOG_MODE_ON_ERROR", SymbolRow::kNumber, 3},
    {"DQX_DEBUG_LOG_MODE=ON_ERROR", SymbolRow::kNumber, 3},
    {"DQX_STREAM_RECEIVE_TIMEOUT_MODE=DQX_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED",
     SymbolRow::kNumber, 1},
    {"DQX_STREAM_RECEIVE_TIMEOUT_MODE=CALCULATED", SymbolRow::kNumber, 1},
    {"DQX_STREAM_RECEIVE_TIMEOUT_MODE=DQX_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL", SymbolRow::kNumber,
     2},
    {"DQX_STREAM_RECEIVE_TIMEOUT_MODE=MANUAL", SymbolRow::kNumber, 2},
    {"DQX_STREAM_SCANS_RETURN=DQX_STREAM_SCANS_RETURN_ALL", SymbolRow::kNumber, 1},
    {"DQX_STREAM_SCANS_RETURN=ALL", SymbolRow::kNumber, 1},
    {"DQX_STREAM_SCANS_RETURN=DQX_STREAM_SCANS_RETURN_ALL_OR_NONE", SymbolRow::kNumber, 2},
    {"DQX_STREAM_SCANS_RETURN=ALL_OR_NONE", SymbolRow::kNumber, 2},
    {"DQX_STREAM_THREADS_PRIORITY_MODE=DQX_STREAM_THREADS_PRIORITY_AUTO_ELEVATED",
     SymbolRow::kNumber, 1},
    {"DQX_STREAM_THREADS_PRIORITY_MODE=STREAM_THREADS_PRIORITY_AUTO_ELEVATED", SymbolRow::kNumber,
     1},
    {"DQX_STREAM_PROCESS_PRIORITY_MODE=DQX_STREAM_PROCESS_PRIORITY_ELEVATED", SymbolRow::kNumber,
     1},
    {"DQX_STREAM_PROCESS_PRIORITY_MODE=STREAM_PROCESS_PRIORITY_ELEVATED", SymbolRow::kNumber, 1},
    {"DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP=TCP", SymbolRow::kTrue, 0},
    {"DQX_USE_TCP_INIT_FOR_K5_WIFI_TCP=UDP", SymbolRow::kFalse, 0},
    {"DQX_ZERO_LENGTH_ARRAY_MODE=DQX_ZERO_LENGTH_ARRAY_ERROR", SymbolRow::kNumber, 1},
    {"DQX_ZERO_LENGTH_ARRAY_MODE=DQX_ZERO_LENGTH_ARRAY_IGNORE_OPERATION", SymbolRow::kNumber, 2},
};

// Guards g_targets; callers copy the callbacks out under it and call them without it.
std::mutex g_targetsMutex;
[[maybe_unused]] const bool g_targetsMutexRenewed = ForkSafety::RenewInChild(g_targetsMutex);
// Callbacks through which the registry loads files and reports errors; any of them may be empty,
// and the code below checks before calling.
ConfigTargets g_targets;

// Keys that name files rather than stored settings; configuration files route them to
// ApplyFileKey, matched ignoring case.
const char* const kFileKeys[] = {
    "DQX_MODBUS_MAP_CONSTANTS_FILE",
    "DQX_ERROR_CONSTANTS_FILE",
    "DQX_CONSTANTS_FILE",
    "DQX_DEBUG_LOG_FILE",
    "DQX_SPECIAL_ADDRESSES_FILE",
    "DQX_SPECIFIC_IPS_FILE",
    "DQX_DEEP_SEARCH_FILE",
    "DQX_AUTO_IPS_FILE",
};

// Int rows become JSON ints and bool rows JSON booleans; any other kind keeps the double, so
// DQX_STREAM_SLEEP_FACTOR gives 1.0005.
Json::Value DefaultValue(const SettingRow& row) {
    switch (row.kind) {
        case ConfigTypeInt:
            return Json::Value(static_cast<Json::Int>(row.value));
        case ConfigTypeBool:
            return Json::Value(row.value != 0.0);
        default:
            return Json::Value(row.value);
    }
}

// Marked noreturn, so callers such as ReadNumeric may end on it without a return value.
[[noreturn]] void Raise(int code) {
    throw code;
}

// Settings that only make sense above zero. A time-out of 0 would reach the
// kernel as "no time-out" (TCP waits forever, UDP returns at once), and a
// log buffer of 0 or less loses every record; such values are refused from
// the settings calls and from configuration files alike.
bool MustBePositive(const std::string& name) {
    static const char* const kPositive[] = {
        "DQX_SEND_RECEIVE_TIMEOUT_MS",          "DQX_USB_SEND_RECEIVE_TIMEOUT_MS",
        "DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS", "DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS",
        "DQX_OPEN_TCP_DEVICE_TIMEOUT_MS",       "DQX_USB_OPEN_TIMEOUT_MS",
        "DQX_ETHERNET_OPEN_TIMEOUT_MS",         "DQX_WIFI_OPEN_TIMEOUT_MS",
        "DQX_DEBUG_LOG_BUFFER_MAX_SIZE",        "DQX_STREAM_TRANSFERS_PER_SECOND",
    };
    // Compared ignoring case, so dqx_usb_open_timeout_ms counts too.
    for (const char* positive : kPositive)
        if (EqualsIgnoreCase(name, positive)) return true;
    return false;
}

}  // namespace

// Replaces all callbacks at once; later calls copy the whole set, so a change takes effect on the
// next use.
void LibraryConfigurations::SetTargets(const ConfigTargets& targets) {
    std::lock_guard<std::mutex> lock(g_targetsMutex);
    g_targets = targets;
}

ConfigTargets LibraryConfigurations::Targets() {
    std::lock_guard<std::mutex> lock(g_targetsMutex);
    return g_targets;
}

// The register-map and address-file hooks are installed once per process before any registry is
// requested. The callback handed to GetOrCreate applies the startup file and keeps its error code
// in warning rather than letting it escape.
std::shared_ptr<LibraryConfigurations> LibraryConfigurations::GetInstance() {
    static std::once_flag hooks;
    std::call_once(hooks, [] {
        InstallRegisterMapHooks();
        AddressFileLoader::Install();
    });
    int warning = 0;
    std::shared_ptr<LibraryConfigurations> registry = GetOrCreate<LibraryConfigurations>(
        Slot::LibraryConfigurations, [] { return std::make_shared<LibraryConfigurations>(); },
        [&warning](const std::shared_ptr<LibraryConfigurations>& created) {
            std::shared_ptr<Platform> platform = Platform::GetInstance();
            warning = created->ApplyStartup(platform->GetDataDirectory() + kStartupFileName,
                                            platform->GetAutoIPsPath());
        });
    // A non-zero code means ApplyStartup caught a failure; the registry is still returned with
    // whatever had been applied.
    if (warning != 0) {
        Logger::GetInstance()->Log(DQX_WARNING, "Warning: " + std::to_string(warning) +
                                                    " - LibraryConfigurations could not load "
                                                    "the default config file.");
    }
    return registry;
}

LibraryConfigurations::LibraryConfigurations() {
    // Three passes over the tables fill, in order, the defaults, the symbols and then the live
    // values, which start equal to the defaults.
    for (const SettingRow& row : kSettings) {
        if (row.kind == ConfigTypeString) {
            std::printf("ConfigTypeString not implemented\n");
            Raise(DQXE_UNEXPECTED_CASE);
        }
        defaults_[row.name] = Default{row.kind, DefaultValue(row)};
    }
    for (const SymbolRow& row : kSymbols) {
        // Symbols become JSON ints or booleans so they go through the same conversion as file
        // values.
        symbols_[row.key] = row.type == SymbolRow::kNumber
                                ? Json::Value(row.value)
                                : Json::Value(row.type == SymbolRow::kTrue);
    }
    for (const SettingRow& row : kSettings) {
        switch (row.kind) {
            case ConfigTypeInt:
                // 2147483647 for DQX_LIMIT_NUM_BYTES_PER_PACKET is exact in a double, so the cast
                // gives it back unchanged.
                store_.SetInt(row.name, static_cast<int32_t>(row.value));
                break;
            case ConfigTypeDouble:
                store_.SetDouble(row.name, row.value);
                break;
            default:
                // Only bool rows reach here, since string rows raised in the first pass.
                store_.SetBool(row.name, row.value != 0.0);
                break;
        }
    }

    // Settings whose change the registry itself acts on.
    intPost_["DQX_STREAM_RECEIVE_TIMEOUT_MS"] = [this](int32_t) {
        // Any explicit stream receive time-out switches the time-out mode to manual, whatever the
        // value.
        StoreIntDirect("DQX_STREAM_RECEIVE_TIMEOUT_MODE", DQX_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL);
    };
    intPost_["DQX_SEND_RECEIVE_TIMEOUT_MS"] = [this](int32_t value) {
        // The general time-out is copied to each connection type; each per-type setting can still
        // be changed on its own later.
        StoreIntDirect("DQX_USB_SEND_RECEIVE_TIMEOUT_MS", value);
        StoreIntDirect("DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS", value);
        StoreIntDirect("DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS", value);
    };
    intPost_["DQX_OPEN_TCP_DEVICE_TIMEOUT_MS"] = [this](int32_t value) {
        // The TCP open time-out covers Ethernet and WiFi; the USB open time-out is left alone.
        StoreIntDirect("DQX_ETHERNET_OPEN_TIMEOUT_MS", value);
        StoreIntDirect("DQX_WIFI_OPEN_TIMEOUT_MS", value);
    };
    // Checked before it is stored: a refused clock type leaves the setting, and
    // so the clock of intervals started later, as it was.
    intPre_["DQX_INTERVAL_CLOCK_TYPE"] = [](int32_t value) {
        // Only 1 and 2 pass, matching the STEADY and SYSTEM symbols; 0 or 3 raise
        // DQXE_INVALID_VALUE.
        if (value != 1 && value != 2) Raise(DQXE_INVALID_VALUE);
    };

    // The counter starts somewhere unpredictable so that two processes, or two
    // runs, do not start on the same transaction IDs.
    std::minstd_rand generator(static_cast<unsigned>(std::time(nullptr)));
    // The modulo keeps the starting value within 0 to 65534.
    transactionCounter_.store(static_cast<uint16_t>(generator() % 65535u));
}

// Loads the startup file, then falls back to the default address files and auto-IPs path where the
// file set none. Any raised code is returned instead of thrown, so a failing startup file also
// skips these fallbacks.
int LibraryConfigurations::ApplyStartup(const std::string& startupPath,
                                        const std::string& defaultAutoIPsPath) {
    try {
        LoadConfigurationFile(startupPath);
        ConfigTargets targets = Targets();
        // changeMutex_ is taken before mutex_, the order every change path uses; the Locked
        // loaders need mutex_ held.
        std::lock_guard<std::recursive_mutex> change(changeMutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        // Each load is attempted only when its loader is set, so the DQXE_UNEXPECTED_CASE raise
        // inside it is not reached here; the loader is handed the text "default".
        if (specificIPsFile_.empty() && targets.loadSpecificIPs) LoadSpecificIPsLocked("default");
        if (deepSearchFile_.empty() && targets.loadDeepSearch) LoadDeepSearchLocked("default");
        if (autoIPsFile_.empty()) autoIPsFile_ = defaultAutoIPsPath;
    } catch (int code) {
        return code;
    }
    return 0;
}

// Writes without hooks or checks; the built-in post hooks use it because they run after mutex_ is
// released.
void LibraryConfigurations::StoreIntDirect(const std::string& name, int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.SetInt(name, value);
}

bool LibraryConfigurations::GetBool(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.GetBool(name);
}

int32_t LibraryConfigurations::GetInt(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.GetInt(name);
}

double LibraryConfigurations::GetDouble(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.GetDouble(name);
}

// Checks int, then double, then bool; a bool reads as 1.0 or 0.0, and an unknown name raises
// DQXE_UNKNOWN_CONFIG_NAME.
double LibraryConfigurations::ReadNumeric(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (store_.Has(ConfigTypeInt, name)) return store_.GetInt(name);
    if (store_.Has(ConfigTypeDouble, name)) return store_.GetDouble(name);
    if (store_.Has(ConfigTypeBool, name)) return store_.GetBool(name) ? 1.0 : 0.0;
    Raise(DQXE_UNKNOWN_CONFIG_NAME);
}

// Tries the kinds from widest to narrowest: a double setting takes the value whole. Otherwise the
// value passes through TruncateToInt32 to WriteInt, which in turn falls back to WriteBool, so a
// name of no numeric kind ends there and returns false.
bool LibraryConfigurations::WriteNumeric(const std::string& name, double value) {
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (store_.Has(ConfigTypeDouble, name)) {
            auto pre = doublePre_.find(name);
            // The double hooks run with mutex_ held, unlike the int and bool post hooks.
            if (pre != doublePre_.end()) pre->second(value);
            store_.SetDouble(name, value);
            auto post = doublePost_.find(name);
            if (post != doublePost_.end()) post->second(value);
            return true;
        }
    }
    // The lock above is released before WriteInt, which takes mutex_ itself.
    return WriteInt(name, TruncateToInt32(value));
}

// The kind lookup and the write happen in two lock scopes; changeMutex_ is held throughout and
// serialises this with other writers that take it.
bool LibraryConfigurations::WriteInt(const std::string& name, int32_t value) {
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    IntHook post;
    bool isInt = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isInt = store_.Has(ConfigTypeInt, name);
    }
    // A name that is not an int setting is treated as a bool, where any non-zero value means true.
    if (!isInt) return WriteBool(name, value != 0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // For example, 0 for DQX_USB_OPEN_TIMEOUT_MS raises DQXE_VALUE_NOT_ALLOWED before any hook
        // runs, and nothing is stored.
        if (value <= 0 && MustBePositive(name)) Raise(DQXE_VALUE_NOT_ALLOWED);
        auto pre = intPre_.find(name);
        // A pre hook that raises stops the write, as the clock-type check does.
        if (pre != intPre_.end()) pre->second(value);
        store_.SetInt(name, value);
        auto hook = intPost_.find(name);
        // The hook is copied so it can run after the lock is released; the built-in ones call
        // StoreIntDirect, which would block on mutex_ if it were still held.
        if (hook != intPost_.end()) post = hook->second;
    }
    // Post-change hooks run outside the lock: they may use the registry.
    if (post) post(value);
    return true;
}

bool LibraryConfigurations::WriteBool(const std::string& name, bool value) {
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    BoolHook post;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns false for names of no bool kind, which is how WriteInt and WriteNumeric report
        // unknown names.
        if (!store_.Has(ConfigTypeBool, name)) return false;
        auto pre = boolPre_.find(name);
        if (pre != boolPre_.end()) pre->second(value);
        store_.SetBool(name, value);
        auto hook = boolPost_.find(name);
        if (hook != boolPost_.end()) post = hook->second;
    }
    if (post) post(value);
    return true;
}

// Tries, in order: a string setting, a symbol for name=text, the default word, and finally the
// text read as a number. Symbols are applied without change hooks, while defaults and numbers go
// through the typed writers and their hooks.
bool LibraryConfigurations::WriteFromText(const std::string& name, const std::string& text) {
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (store_.Has(ConfigTypeString, name)) {
            store_.SetString(name, text);
            return true;
        }
        // For example, DQX_DEBUG_LOG_MODE with the text ON_ERROR finds the symbol for 3.
        auto symbol = symbols_.find(name + "=" + text);
        if (symbol != symbols_.end()) {
            ApplyJsonValueLocked(name, symbol->second);
            return true;
        }
    }
    if (IsDefaultWord(text)) {
        // If the name has no default entry, the setting stays unchanged and the call returns
        // false.
        const Default* d = FindDefault(name);
        if (!d) return false;
        switch (d->kind) {
            case ConfigTypeInt:
                WriteInt(name, d->value.asInt());
                break;
            case ConfigTypeDouble:
                WriteNumeric(name, d->value.asDouble());
                break;
            case ConfigTypeBool:
                WriteBool(name, d->value.asBool());
                break;
            default:
                std::printf("ConfigTypeString not implemented\n");
                Raise(DQXE_UNEXPECTED_CASE);
        }
        return true;
    }
    double number = 0.0;
    // Text that is neither a symbol, the default word nor a number is refused with false.
    if (!ParseStrictDouble(text, &number)) return false;
    return WriteNumeric(name, number);
}

// Takes mutex_ only; the applier uses it for plain values and symbols.
bool LibraryConfigurations::ApplyJsonValue(const std::string& name, const Json::Value& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ApplyJsonValueLocked(name, value);
}

// Converts a JSON value by the setting's kind, trying bool, int and double in that order, then a
// string holding an integer for bool or int settings, and returns false when nothing fits. It
// changes the store directly and runs no change hooks; the caller holds mutex_.
bool LibraryConfigurations::ApplyJsonValueLocked(const std::string& name, const Json::Value& v) {
    if (store_.Has(ConfigTypeBool, name)) {
        if (v.isBool() || v.isNumeric() || v.isNull()) {
            store_.SetBool(name,
                           v.isNull() ? false : (v.isBool() ? v.asBool() : v.asDouble() != 0.0));
            return true;
        }
        // Only the words true and false, in any case, are accepted as strings here; other strings
        // fall through to the integer parse below.
        if (v.isString() &&
            (EqualsIgnoreCase(v.asString(), "true") || EqualsIgnoreCase(v.asString(), "false"))) {
            store_.SetBool(name, EqualsIgnoreCase(v.asString(), "true"));
            return true;
        }
    }
    if (store_.Has(ConfigTypeInt, name)) {
        bool valid = false;
        int32_t value = 0;
        if (v.isNull() || v.isBool()) {
            value = v.isBool() && v.asBool() ? 1 : 0;
            valid = true;
        } else if (v.isInt()) {
            value = v.asInt();
            valid = true;
        } else if (v.isDouble() && !v.isUInt64() && !v.isInt64()) {
            double d = v.asDouble();
            // The bounds admit every double whose whole part fits in int32, from just above
            // -2147483649 to just below 2147483648.
            if (d > -2147483649.0 && d < 2147483648.0) {
                value = TruncateToInt32(d);
                valid = true;
            }
        }
        // A non-positive time-out is refused here without trying the other kinds.
        if (valid && value <= 0 && MustBePositive(name)) return false;
        if (valid) {
            store_.SetInt(name, value);
            return true;
        }
    }
    if (store_.Has(ConfigTypeDouble, name)) {
        if (v.isNumeric() || v.isBool() || v.isNull()) {
            store_.SetDouble(
                name, v.isNull() ? 0.0 : (v.isBool() ? (v.asBool() ? 1.0 : 0.0) : v.asDouble()));
            return true;
        }
    }
    int32_t integer = 0;
    // Strings such as "25" for an int setting land here.
    if (v.isString() && ParseCanonicalInt32(v.asString(), &integer)) {
        if (store_.Has(ConfigTypeBool, name)) {
            store_.SetBool(name, integer != 0);
            return true;
        }
        if (store_.Has(ConfigTypeInt, name)) {
            store_.SetInt(name, integer);
            return true;
        }
    }
    return false;
}

int32_t LibraryConfigurations::GetSendReceiveTimeout(int connectionType) const {
    // Connection types above 4 raise; USB and Ethernet have their own settings, and every other
    // type reads the WiFi one.
    if (connectionType > 4) Raise(DQXE_INVALID_CONNECTION_TYPE);
    if (connectionType == DQX_ctUSB) return GetInt("DQX_USB_SEND_RECEIVE_TIMEOUT_MS");
    if (connectionType == DQX_ctETHERNET) return GetInt("DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS");
    return GetInt("DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS");
}

// Uses the same type mapping as GetSendReceiveTimeout, for the open time-outs.
int32_t LibraryConfigurations::GetOpenTimeout(int connectionType) const {
    if (connectionType > 4) Raise(DQXE_INVALID_CONNECTION_TYPE);
    if (connectionType == DQX_ctUSB) return GetInt("DQX_USB_OPEN_TIMEOUT_MS");
    if (connectionType == DQX_ctETHERNET) return GetInt("DQX_ETHERNET_OPEN_TIMEOUT_MS");
    return GetInt("DQX_WIFI_OPEN_TIMEOUT_MS");
}

// Uses the same mapping as GetSendReceiveTimeout but reads the copied values, with no lock.
int32_t RequestSettings::SendReceiveTimeout(int connectionType) const {
    if (connectionType > 4) Raise(DQXE_INVALID_CONNECTION_TYPE);
    if (connectionType == DQX_ctUSB) return usbTimeoutMs;
    if (connectionType == DQX_ctETHERNET) return ethernetTimeoutMs;
    return wifiTimeoutMs;
}

// Returns a per-thread copy of the settings that requests need, rebuilt only when the store
// generation or the registry changes. Because Generation() counts changes to every store, any
// setting change forces the next call on each thread to take mutex_ and reread all seven values.
RequestSettings LibraryConfigurations::ForRequests() const {
    struct Copy {
        const LibraryConfigurations* owner = nullptr;
        uint64_t generation = 0;
        RequestSettings values;
    };
    thread_local Copy copy;
    // The owner check stops a copy made from one registry from being returned for another.
    if (copy.owner == this && copy.generation == ConfigValueStore::Generation()) return copy.values;

    // Every change to the store happens under mutex_, so the values read here
    // belong to the generation read here.
    std::lock_guard<std::mutex> lock(mutex_);
    copy.owner = this;
    copy.generation = ConfigValueStore::Generation();
    RequestSettings& values = copy.values;
    values.retryOnMismatch = store_.GetBool("DQX_RETRY_ON_TRANSACTION_ID_MISMATCH");
    values.oldFirmwareCheck = store_.GetBool("DQX_OLD_FIRMWARE_CHECK");
    values.autoCondense = store_.GetBool("DQX_ALLOWS_AUTO_CONDENSE_ADDRESSES");
    values.zeroLengthArrayMode = store_.GetInt("DQX_ZERO_LENGTH_ARRAY_MODE");
    values.usbTimeoutMs = store_.GetInt("DQX_USB_SEND_RECEIVE_TIMEOUT_MS");
    values.ethernetTimeoutMs = store_.GetInt("DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS");
    values.wifiTimeoutMs = store_.GetInt("DQX_WIFI_SEND_RECEIVE_TIMEOUT_MS");
    return values;
}

// Mode 0 returns 0 and leaves the counter alone; otherwise the counter advances atomically and the
// new value is returned, so a counter at 10 yields 11.
uint16_t LibraryConfigurations::NextTransactionID(int mode) {
    if (mode == 0) return 0;
    // 65535 wraps to 0.
    return static_cast<uint16_t>(transactionCounter_.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Each Add call replaces any hook already set for that name, including the built-in ones from the
// constructor.
void LibraryConfigurations::AddIntPreChangeHook(const std::string& name, IntHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    intPre_[name] = std::move(hook);
}
void LibraryConfigurations::AddIntPostChangeHook(const std::string& name, IntHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    intPost_[name] = std::move(hook);
}
void LibraryConfigurations::AddDoublePreChangeHook(const std::string& name, DoubleHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    doublePre_[name] = std::move(hook);
}
void LibraryConfigurations::AddDoublePostChangeHook(const std::string& name, DoubleHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    doublePost_[name] = std::move(hook);
}
void LibraryConfigurations::AddBoolPreChangeHook(const std::string& name, BoolHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    boolPre_[name] = std::move(hook);
}
void LibraryConfigurations::AddBoolPostChangeHook(const std::string& name, BoolHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    boolPost_[name] = std::move(hook);
}
void LibraryConfigurations::AddAutoIPsFilePostChangeHook(TextHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    autoIPsFilePost_ = std::move(hook);
}
// Keeps one hook per owner; adding again under the same owner replaces it.
void LibraryConfigurations::AddFileAppliedHook(const std::string& owner,
                                               std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    fileAppliedHooks_[owner] = std::move(hook);
}

// Hooks are copied under the lock and run outside it, so they may use the registry.
void LibraryConfigurations::RunFileAppliedHooks() {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : fileAppliedHooks_) hooks.push_back(entry.second);
    }
    for (const auto& hook : hooks) hook();
}

// The default word selects the startup file in the data directory. A file that cannot be read
// raises DQXE_FILE_OPEN_FAILED; a parse failure is logged, recorded as the last error detail and
// raised as DQXE_CONFIG_PARSE_FAILED before any entry is applied.
void LibraryConfigurations::LoadConfigurationFile(const std::string& requestedPath) {
    std::string path = requestedPath;
    if (IsDefaultWord(path)) path = Platform::GetInstance()->GetDataDirectory() + kStartupFileName;

    std::string contents;
    if (RegularFile::Read(path, &contents) != 0) Raise(DQXE_FILE_OPEN_FAILED);
    std::istringstream file(contents);

    Json::CharReaderBuilder builder;
    // Comments are read past but not kept in the document.
    builder["collectComments"] = false;
    Json::Value document;
    std::string errors;
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, file, &document, &errors);
    } catch (const Json::Exception& e) {
        // The reader gives up on documents nested too deeply by throwing.
        errors = e.what();
    }
    if (!parsed) {
        std::string text = "Error parsing config file: " + errors;
        Logger::GetInstance()->Log(DQX_ERROR, text);
        RecordErrorDetail(DQXE_CONFIG_PARSE_FAILED, text);
        Raise(DQXE_CONFIG_PARSE_FAILED);
    }
    ApplyConfigDocument(document);
}

// File-applied hooks run whether or not some entries were rejected, since the accepted ones stay
// applied; the error is then rethrown.
void LibraryConfigurations::ApplyConfigDocument(const Json::Value& document) {
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    try {
        applier_.Apply(document, *this);
    } catch (...) {
        RunFileAppliedHooks();
        throw;
    }
    RunFileAppliedHooks();
}

std::vector<ConfigEntryError> LibraryConfigurations::GetEntryErrors() const {
    return applier_.Errors();
}

std::string LibraryConfigurations::GetLastErrorDetail() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastErrorDetail_;
}

// The detail is kept for GetLastErrorDetail and also passed to the setErrorDetail callback, when
// one is set, after mutex_ is released.
void LibraryConfigurations::RecordErrorDetail(int code, const std::string& detail) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastErrorDetail_ = detail;
    }
    ConfigTargets targets = Targets();
    if (targets.setErrorDetail) targets.setErrorDetail(code, detail);
}

// A name of any kind counts, strings included.
bool LibraryConfigurations::IsRegistered(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.KindOf(name) >= 0;
}

// Looks the name up as given; an unknown name returns null.
const LibraryConfigurations::Default* LibraryConfigurations::FindDefault(
    const std::string& exactName) const {
    // The tables are filled by the constructor and never change afterwards.
    auto it = defaults_.find(exactName);
    return it == defaults_.end() ? nullptr : &it->second;
}

const Json::Value* LibraryConfigurations::FindSymbol(const std::string& key) const {
    auto it = symbols_.find(key);
    return it == symbols_.end() ? nullptr : &it->second;
}

bool LibraryConfigurations::IsFileKey(const std::string& key) {
    for (const char* fileKey : kFileKeys) {
        if (EqualsIgnoreCase(key, fileKey)) return true;
    }
    return false;
}

// DQX_CONSTANTS_FILE sets both constants paths; the address-file keys load at once under mutex_
// and may raise; an unlisted key does nothing.
void LibraryConfigurations::ApplyFileKey(const std::string& key, const std::string& text) {
    if (EqualsIgnoreCase(key, "DQX_MODBUS_MAP_CONSTANTS_FILE")) {
        SetModbusMapPath(text);
    } else if (EqualsIgnoreCase(key, "DQX_ERROR_CONSTANTS_FILE")) {
        SetErrorConstantsPath(text);
    } else if (EqualsIgnoreCase(key, "DQX_CONSTANTS_FILE")) {
        SetErrorConstantsPath(text);
        SetModbusMapPath(text);
    } else if (EqualsIgnoreCase(key, "DQX_DEBUG_LOG_FILE")) {
        Logger::GetInstance()->SetFilePath(text);
    } else if (EqualsIgnoreCase(key, "DQX_SPECIAL_ADDRESSES_FILE") ||
               EqualsIgnoreCase(key, "DQX_SPECIFIC_IPS_FILE")) {
        std::lock_guard<std::mutex> lock(mutex_);
        LoadSpecificIPsLocked(text);
    } else if (EqualsIgnoreCase(key, "DQX_DEEP_SEARCH_FILE")) {
        std::lock_guard<std::mutex> lock(mutex_);
        LoadDeepSearchLocked(text);
    } else if (EqualsIgnoreCase(key, "DQX_AUTO_IPS_FILE")) {
        SetAutoIPsFile(text);
    }
}

// The caller holds mutex_. The loader's file, status and addresses are stored even when it reports
// an error, and its code is raised afterwards.
void LibraryConfigurations::LoadSpecificIPsLocked(const std::string& path) {
    ConfigTargets targets = Targets();
    // With no loader callback set there is nothing to load, so DQXE_UNEXPECTED_CASE is raised.
    if (!targets.loadSpecificIPs) Raise(DQXE_UNEXPECTED_CASE);
    AddressFileResult result = targets.loadSpecificIPs(path);
    specificIPsFile_ = result.file;
    specificIPsStatus_ = result.status;
    specificIPs_ = result.addresses;
    if (result.code != 0) Raise(result.code);
}

void LibraryConfigurations::LoadDeepSearchLocked(const std::string& path) {
    ConfigTargets targets = Targets();
    if (!targets.loadDeepSearch) Raise(DQXE_UNEXPECTED_CASE);
    AddressFileResult result = targets.loadDeepSearch(path);
    deepSearchFile_ = result.file;
    deepSearchStatus_ = result.status;
    deepSearchIPs_ = result.addresses;
    if (result.code != 0) Raise(result.code);
}

// A setModbusMapPath callback, when set, takes the path instead of modbusMapPath_;
// ModbusMapPathInEffect asks the matching callback first in the same way.
void LibraryConfigurations::SetModbusMapPath(const std::string& path) {
    ConfigTargets targets = Targets();
    if (targets.setModbusMapPath) {
        targets.setModbusMapPath(path);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    modbusMapPath_ = path;
}

void LibraryConfigurations::SetErrorConstantsPath(const std::string& path) {
    ConfigTargets targets = Targets();
    if (targets.setErrorConstantsPath) {
        targets.setErrorConstantsPath(path);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    errorConstantsPath_ = path;
}

// The callback's answer wins; otherwise a stored path counts unless it is empty or the default
// word, in which case the platform's constants path is used.
std::string LibraryConfigurations::ModbusMapPathInEffect() const {
    ConfigTargets targets = Targets();
    if (targets.modbusMapPathInEffect) return targets.modbusMapPathInEffect();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!modbusMapPath_.empty() && !IsDefaultWord(modbusMapPath_)) return modbusMapPath_;
    return Platform::GetInstance()->GetConstantsPath();
}

std::string LibraryConfigurations::ErrorConstantsPathInEffect() const {
    ConfigTargets targets = Targets();
    if (targets.errorConstantsPathInEffect) return targets.errorConstantsPathInEffect();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!errorConstantsPath_.empty() && !IsDefaultWord(errorConstantsPath_))
        return errorConstantsPath_;
    return Platform::GetInstance()->GetErrorConstantsPath();
}

// Answers only the names listed; any other name, including DQX_CONSTANTS_FILE and
// DQX_DEEP_SEARCH_FILE, returns false and leaves text unchanged.
bool LibraryConfigurations::ReadTextItem(const std::string& name, std::string* text) {
    if (EqualsIgnoreCase(name, "DQX_MODBUS_MAP_CONSTANTS_FILE")) {
        *text = ModbusMapPathInEffect();
    } else if (EqualsIgnoreCase(name, "DQX_ERROR_CONSTANTS_FILE")) {
        *text = ErrorConstantsPathInEffect();
    } else if (EqualsIgnoreCase(name, "DQX_DEBUG_LOG_FILE")) {
        *text = Logger::GetInstance()->GetFilePath();
    } else if (EqualsIgnoreCase(name, "DQX_SPECIAL_ADDRESSES_FILE") ||
               EqualsIgnoreCase(name, "DQX_SPECIFIC_IPS_FILE")) {
        *text = GetSpecificIPsFile();
    } else if (EqualsIgnoreCase(name, "DQX_SPECIAL_ADDRESSES_STATUS")) {
        *text = GetSpecificIPsStatus();
    } else if (EqualsIgnoreCase(name, "DQX_AUTO_IPS_FILE")) {
        *text = GetAutoIPsFile();
    } else {
        return false;
    }
    return true;
}

// Unlike ApplyFileKey, a change here loads the constants at once. DQX_CONSTANTS_FILE uses the
// combined loader when it is set, or else loads the map and then the error table. The path is set
// before each load, so it stays in effect even when the load raises.
bool LibraryConfigurations::WriteTextItem(const std::string& name, const std::string& text) {
    std::lock_guard<std::recursive_mutex> change(changeMutex_);
    ConfigTargets targets = Targets();
    auto loadMapNow = [&] {
        if (!targets.loadModbusMapNow) Raise(DQXE_UNEXPECTED_CASE);
        targets.loadModbusMapNow(text);
    };
    auto loadErrorsNow = [&] {
        if (!targets.loadErrorConstantsNow) Raise(DQXE_UNEXPECTED_CASE);
        targets.loadErrorConstantsNow(text);
    };
    // A file loaded now is also the file in effect from now on: a later reload
    // (an error table asked for a code it lacks, say) must read it, not the
    // default.
    if (EqualsIgnoreCase(name, "DQX_MODBUS_MAP_CONSTANTS_FILE")) {
        SetModbusMapPath(text);
        loadMapNow();
    } else if (EqualsIgnoreCase(name, "DQX_ERROR_CONSTANTS_FILE")) {
        SetErrorConstantsPath(text);
        loadErrorsNow();
    } else if (EqualsIgnoreCase(name, "DQX_CONSTANTS_FILE")) {
        SetErrorConstantsPath(text);
        SetModbusMapPath(text);
        if (targets.loadConstantsNow) {
            targets.loadConstantsNow(text);
        } else {
            loadMapNow();
            loadErrorsNow();
        }
    } else if (EqualsIgnoreCase(name, "DQX_DEBUG_LOG_FILE")) {
        Logger::GetInstance()->SetFilePath(text);
    } else if (EqualsIgnoreCase(name, "DQX_SPECIAL_ADDRESSES_FILE") ||
               EqualsIgnoreCase(name, "DQX_SPECIFIC_IPS_FILE")) {
        std::lock_guard<std::mutex> lock(mutex_);
        LoadSpecificIPsLocked(text);
    } else if (EqualsIgnoreCase(name, "DQX_AUTO_IPS_FILE")) {
        SetAutoIPsFile(text);
    } else {
        return false;
    }
    return true;
}

std::string LibraryConfigurations::GetSpecificIPsFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return specificIPsFile_;
}
std::string LibraryConfigurations::GetSpecificIPsStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return specificIPsStatus_;
}
std::vector<std::string> LibraryConfigurations::GetSpecificIPs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return specificIPs_;
}
std::string LibraryConfigurations::GetDeepSearchFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deepSearchFile_;
}
std::string LibraryConfigurations::GetDeepSearchStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deepSearchStatus_;
}
std::vector<std::string> LibraryConfigurations::GetDeepSearchIPs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deepSearchIPs_;
}
// Appends to the list from the last load; the next file load replaces the whole list.
void LibraryConfigurations::AppendSpecificIP(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    specificIPs_.push_back(address);
}
void LibraryConfigurations::ClearSpecificIPs() {
    std::lock_guard<std::mutex> lock(mutex_);
    specificIPs_.clear();
}
void LibraryConfigurations::AppendDeepSearchIP(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    deepSearchIPs_.push_back(address);
}
void LibraryConfigurations::ClearDeepSearchIPs() {
    std::lock_guard<std::mutex> lock(mutex_);
    deepSearchIPs_.clear();
}
std::string LibraryConfigurations::GetAutoIPsFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return autoIPsFile_;
}
// The post hook runs with mutex_ held, so it must not call registry members that take mutex_.
void LibraryConfigurations::SetAutoIPsFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    autoIPsFile_ = path;
    if (autoIPsFilePost_) autoIPsFilePost_(path);
}

}  // namespace dqx
