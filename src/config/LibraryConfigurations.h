#ifndef DQX_CONFIG_LIBRARYCONFIGURATIONS_H
#define DQX_CONFIG_LIBRARYCONFIGURATIONS_H

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "config/ConfigFileApplier.h"
#include "config/ConfigValueStore.h"
#include "config/TextRules.h"

namespace dqx {

// What an address file (specific IPs, deep search) yielded when it was loaded.
struct AddressFileResult {
    std::string file;
    std::string status;
    std::vector<std::string> addresses;
    // Raised by the registry once the three items above are stored; 0 for none.
    int code = 0;
};

// Work the settings registry hands to other parts of the library: the register
// map, the error constants, the error detail record and the address files. A
// part that exists registers its functions once, at load time; where none is
// registered the registry keeps the paths itself and refuses immediate loads
// with DQXE_UNEXPECTED_CASE.
struct ConfigTargets {
    void (*loadModbusMapNow)(const std::string& path) = nullptr;
    void (*setModbusMapPath)(const std::string& path) = nullptr;
    std::string (*modbusMapPathInEffect)() = nullptr;
    void (*loadErrorConstantsNow)(const std::string& path) = nullptr;
    // Both of the above from one file, which it reads once.
    void (*loadConstantsNow)(const std::string& path) = nullptr;
    void (*setErrorConstantsPath)(const std::string& path) = nullptr;
    std::string (*errorConstantsPathInEffect)() = nullptr;
    void (*setErrorDetail)(int code, const std::string& detail) = nullptr;
    AddressFileResult (*loadSpecificIPs)(const std::string& path) = nullptr;
    AddressFileResult (*loadDeepSearch)(const std::string& path) = nullptr;
};

// The settings every register request reads, taken together.
struct RequestSettings {
    bool retryOnMismatch = false;
    bool oldFirmwareCheck = false;
    bool autoCondense = false;
    int32_t zeroLengthArrayMode = 0;
    int32_t usbTimeoutMs = 0;
    int32_t ethernetTimeoutMs = 0;
    int32_t wifiTimeoutMs = 0;

    // As LibraryConfigurations::GetSendReceiveTimeout.
    int32_t SendReceiveTimeout(int connectionType) const;
};

// The process-wide registry of named library settings, the text-valued items
// (file paths and their status) and the Modbus transaction counter.
class LibraryConfigurations {
public:
    using IntHook = std::function<void(int32_t)>;
    using DoubleHook = std::function<void(double)>;
    using BoolHook = std::function<void(bool)>;
    using TextHook = std::function<void(const std::string&)>;

    static constexpr double kLibraryVersion = DQX_VERSION;
    static constexpr const char* kStartupFileName = "dqx_startup_configs.json";

    // The registry, created on first use; the start-up file is applied then.
    static std::shared_ptr<LibraryConfigurations> GetInstance();

    static void SetTargets(const ConfigTargets& targets);
    static ConfigTargets Targets();

    LibraryConfigurations();
    LibraryConfigurations(const LibraryConfigurations&) = delete;
    LibraryConfigurations& operator=(const LibraryConfigurations&) = delete;

    // First-use work: applies the start-up file at startupPath and fills in the
    // default address files. Returns 0, or the code that stopped it (the
    // registry stays usable with what was applied).
    int ApplyStartup(const std::string& startupPath, const std::string& defaultAutoIPsPath);

    bool GetBool(const std::string& name) const;
    int32_t GetInt(const std::string& name) const;
    double GetDouble(const std::string& name) const;

    // Integer, then double, then boolean setting as a double; DQXE_UNKNOWN_CONFIG_NAME otherwise.
    double ReadNumeric(const std::string& name) const;

    // Each returns false when the name is no setting of a kind it can write;
    // hooks may raise error codes, which stop the write.
    bool WriteNumeric(const std::string& name, double value);
    bool WriteInt(const std::string& name, int32_t value);
    bool WriteBool(const std::string& name, bool value);
    bool WriteFromText(const std::string& name, const std::string& text);

    // Time-outs by connection type: 1 USB, 3 Ethernet, 0/2/4 WiFi; above 4 raises
    // DQXE_INVALID_CONNECTION_TYPE.
    int32_t GetSendReceiveTimeout(int connectionType) const;
    int32_t GetOpenTimeout(int connectionType) const;

    // The request settings as they are now. Each thread keeps a copy that it
    // refreshes only after a change, so requests on different threads neither
    // take the registry lock nor look names up.
    RequestSettings ForRequests() const;

    // Mode 0 gives 0 and leaves the counter; any other mode advances it. Lock-free.
    uint16_t NextTransactionID(int mode);

    // Pre-change hooks may refuse a value by raising a code. Double and
    // pre-change hooks run under the registry lock and must not call back into
    // it; integer and bool post-change hooks run after it is released (writes
    // stay serialised), so they may read settings, log and start threads.
    void AddIntPreChangeHook(const std::string& name, IntHook hook);
    void AddIntPostChangeHook(const std::string& name, IntHook hook);
    void AddDoublePreChangeHook(const std::string& name, DoubleHook hook);
    void AddDoublePostChangeHook(const std::string& name, DoubleHook hook);
    void AddBoolPreChangeHook(const std::string& name, BoolHook hook);
    void AddBoolPostChangeHook(const std::string& name, BoolHook hook);
    void AddAutoIPsFilePostChangeHook(TextHook hook);
    // Runs after every configuration file was applied (whether or not entries
    // failed), outside every lock, so that parts keeping copies of settings
    // can read them again.
    void AddFileAppliedHook(const std::string& owner, std::function<void()> hook);

    // Applies a configuration file ("default": the start-up file). Raises
    // DQXE_FILE_OPEN_FAILED or DQXE_CONFIG_PARSE_FAILED.
    void LoadConfigurationFile(const std::string& path);
    // Applies a parsed configuration document; raises DQXE_CONFIG_PARSE_FAILED.
    void ApplyConfigDocument(const Json::Value& document);
    std::vector<ConfigEntryError> GetEntryErrors() const;
    // The detail text of the last configuration failure (also handed to the
    // error constants when they are present).
    std::string GetLastErrorDetail() const;

    // The text-valued items of the string read and write calls. Each returns
    // false for a name it does not handle.
    bool ReadTextItem(const std::string& name, std::string* text);
    bool WriteTextItem(const std::string& name, const std::string& text);

    std::string GetSpecificIPsFile() const;
    std::string GetSpecificIPsStatus() const;
    std::vector<std::string> GetSpecificIPs() const;
    std::string GetDeepSearchFile() const;
    std::string GetDeepSearchStatus() const;
    std::vector<std::string> GetDeepSearchIPs() const;
    void AppendSpecificIP(const std::string& address);
    void ClearSpecificIPs();
    void AppendDeepSearchIP(const std::string& address);
    void ClearDeepSearchIPs();
    std::string GetAutoIPsFile() const;
    // Stores the path and runs its post-change hook, under the registry lock.
    void SetAutoIPsFile(const std::string& path);

private:
    friend class ConfigFileApplier;

    struct Default {
        ConfigType kind;
        Json::Value value;
    };

    bool IsRegistered(const std::string& name) const;
    const Default* FindDefault(const std::string& exactName) const;
    const Json::Value* FindSymbol(const std::string& key) const;
    // Stores a JSON value by the setting's kind, without hooks; the caller holds
    // the registry lock. Returns whether anything was stored.
    bool ApplyJsonValueLocked(const std::string& name, const Json::Value& value);
    bool ApplyJsonValue(const std::string& name, const Json::Value& value);
    // The file keys of configuration documents, and what each does.
    static bool IsFileKey(const std::string& key);
    void ApplyFileKey(const std::string& key, const std::string& text);
    void LoadSpecificIPsLocked(const std::string& path);
    void LoadDeepSearchLocked(const std::string& path);
    void RecordErrorDetail(int code, const std::string& detail);
    void RunFileAppliedHooks();
    void SetModbusMapPath(const std::string& path);
    void SetErrorConstantsPath(const std::string& path);
    std::string ModbusMapPathInEffect() const;
    std::string ErrorConstantsPathInEffect() const;
    void StoreIntDirect(const std::string& name, int32_t value);

    // Serialises every change, and the application of a whole file, against
    // each other; recursive so that a post-change hook may write a setting.
    mutable std::recursive_mutex changeMutex_;
    // Guards all state below; never held while logging.
    mutable std::mutex mutex_;

    std::map<std::string, Default> defaults_;
    std::map<std::string, Json::Value> symbols_;
    ConfigValueStore store_;

    std::map<std::string, IntHook, CaseInsensitiveLess> intPre_, intPost_;
    std::map<std::string, DoubleHook, CaseInsensitiveLess> doublePre_, doublePost_;
    std::map<std::string, BoolHook, CaseInsensitiveLess> boolPre_, boolPost_;
    TextHook autoIPsFilePost_;
    std::map<std::string, std::function<void()>> fileAppliedHooks_;

    std::string specificIPsFile_, specificIPsStatus_;
    std::vector<std::string> specificIPs_;
    std::string deepSearchFile_, deepSearchStatus_;
    std::vector<std::string> deepSearchIPs_;
    std::string autoIPsFile_;
    std::string modbusMapPath_, errorConstantsPath_;
    std::string lastErrorDetail_;

    std::atomic<uint16_t> transactionCounter_{0};

    ConfigFileApplier applier_;
};

}  // namespace dqx

#endif
