#ifndef DQX_CONSTANTS_MODBUSINTERPRETER_H
#define DQX_CONSTANTS_MODBUSINTERPRETER_H

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "constants/RegisterEntry.h"
#include "constants/RegisterNameIndex.h"

namespace dqx {

class UserIntent;

// Connects the register map and the error constants to the parts that consult
// them (settings, packet log, pipeline, register routines). Called when the
// settings are first created.
void InstallRegisterMapHooks();

// The register map: names, addresses, types, buffers, named constants and
// firmware minimums, loaded from a JSON constants file (or string) on a
// background thread. Lookups wait while a load runs and raise the map's status
// while it is not loaded.
class ModbusInterpreter {
public:
    enum LoadOption { LoadNow = 0, LoadIfNeeded = 1 };
    static constexpr const char* kStringSource =
        "A JSON string has been loaded as the Modbus constants via DQX_LoadConstantsFromString.";

    static std::shared_ptr<ModbusInterpreter> GetInstance(LoadOption option,
                                                          const std::string& path);
    // GetInstance(LoadIfNeeded, "any"), without taking the map's lock once a
    // map is loaded and no load runs: the way of every lookup.
    static std::shared_ptr<ModbusInterpreter> GetInstance();
    static void SetConfiguredPath(const std::string& path);
    // The map if one was created, without loading anything.
    static std::shared_ptr<ModbusInterpreter> Existing();
    // Whether a load finished and succeeded (waits for one that runs).
    bool IsReady() const;
    static std::string ConfiguredPath();

    explicit ModbusInterpreter(std::string defaultPath);
    ~ModbusInterpreter();
    ModbusInterpreter(const ModbusInterpreter&) = delete;
    ModbusInterpreter& operator=(const ModbusInterpreter&) = delete;

    // Starts a load when one is needed; with LoadNow waits for it and raises its code.
    void Load(LoadOption option, const std::string& path);
    // parsed, when given, is json already parsed by the caller.
    void LoadFromString(const std::string& json, const Json::Value* parsed = nullptr);
    std::string GetSourcePath() const;
    int GetStatus() const;

    int GetTypeByAddress(int address) const;
    std::string GetNameByAddress(int address) const;
    bool IsBufferAddress(int address) const;
    // addresses and types may be null. Unknown names give -1 and DQXE_INVALID_NAME.
    void NamesToAddresses(int count, const char* const* names, int* addresses, int* types) const;
    double LookupConstantValue(const std::string& scope, const std::string& constantName) const;
    std::string LookupConstantName(const std::string& scope, double value) const;
    // Raises DQXE_OLD_FIRMWARE for a frame whose register is newer than the device.
    void CheckOldFirmware(const UserIntent& request) const;

private:
    struct Map {
        std::vector<RegisterEntry> registers;
        std::unordered_map<int, size_t> byAddress;
        RegisterNameIndex byName;
    };
    // Settles the names once every register is in.
    static void FinishNames(Map& map);

    // What identifies a file's contents cheaply: a failed load is tried
    // again on its own only once this changes.
    struct FileStamp {
        bool exists = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const FileStamp& o) const {
            return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
                   modifiedNs == o.modifiedNs;
        }
        static FileStamp Of(const std::string& path);
    };

    bool LoadNeeded(LoadOption option, const std::string& path) const;
    std::string ResolveSource(const std::string& path) const;
    void RunLoad(LoadOption option, std::string path);
    // Waits for a running load; the caller holds the lock.
    void WaitIdle(std::unique_lock<std::mutex>& lock) const;
    const RegisterEntry* FindByAddress(int address) const;
    // The entry covering address once the map is ready; records the address
    // and raises DQXE_INVALID_ADDRESS when there is none.
    const RegisterEntry& RequireAddress(std::unique_lock<std::mutex>& lock, int address) const;
    std::vector<const RegisterEntry*> ScopeMatches(const std::string& registerName) const;
    void AddRegisters(const Json::Value& array, Map& map) const;
    void AddRegister(const Json::Value& element, Map& map) const;
    void AddConstants(const Json::Value& array, int device, RegisterEntry& entry) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    bool loading_ = false;
    // !loading_ && status_ == 0 && a source is set; written under mutex_.
    std::atomic<bool> settled_{false};
    void UpdateSettled() { settled_.store(!loading_ && status_ == 0 && !sourcePath_.empty()); }
    int status_;
    std::string sourcePath_;
    FileStamp failedStamp_;  // of sourcePath_ when its load failed
    const std::string defaultPath_;
    Map map_;
    std::thread loader_;
};

}  // namespace dqx

#endif
