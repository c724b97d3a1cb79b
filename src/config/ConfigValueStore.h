#ifndef DQX_CONFIG_CONFIGVALUESTORE_H
#define DQX_CONFIG_CONFIGVALUESTORE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "config/TextRules.h"

namespace dqx {

// The kind of an ordinary setting; also the index of its map in the store.
enum ConfigType : int {
    ConfigTypeString = 0,
    ConfigTypeInt = 1,
    ConfigTypeDouble = 2,
    ConfigTypeBool = 3,
};

// Current setting values, one map per kind, keyed by name ignoring case. Not
// synchronised: the settings registry guards it with its lock.
class ConfigValueStore {
public:
    // Whether the map of that kind holds the name. A kind outside 0 to 3 raises
    // DQXE_INVALID_DATA_TYPE.
    bool Has(int kind, const std::string& name) const;

    // The kind of a registered setting, or -1. Numeric kinds are looked at first.
    int KindOf(const std::string& name) const;

    // Missing names read as false, 0, 0.0 or empty.
    int32_t GetInt(const std::string& name) const;
    double GetDouble(const std::string& name) const;
    bool GetBool(const std::string& name) const;
    std::string GetString(const std::string& name) const;

    void SetInt(const std::string& name, int32_t value) {
        ints_[name] = value;
        Changed();
    }
    void SetDouble(const std::string& name, double value) {
        doubles_[name] = value;
        Changed();
    }
    void SetBool(const std::string& name, bool value) {
        bools_[name] = value;
        Changed();
    }
    void SetString(const std::string& name, const std::string& value) {
        strings_[name] = value;
        Changed();
    }

    // A number that grows with every change to any store in the process, so
    // that a copy taken at one number is current while the number stays the same.
    static uint64_t Generation() { return generation_.load(std::memory_order_acquire); }

private:
    static void Changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }

    static std::atomic<uint64_t> generation_;
    std::map<std::string, int32_t, CaseInsensitiveLess> ints_;
    std::map<std::string, double, CaseInsensitiveLess> doubles_;
    std::map<std::string, std::string, CaseInsensitiveLess> strings_;
    std::map<std::string, bool, CaseInsensitiveLess> bools_;
};

}  // namespace dqx

#endif
