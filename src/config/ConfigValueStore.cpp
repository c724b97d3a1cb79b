/*
 * Holds the current setting values in four name-keyed maps, one per kind. Its typed readers fall
 * back to a zero value, and a process-wide counter records every change.
 */
#include "config/ConfigValueStore.h"

#include "api/TevorakM.h"

namespace dqx {

// Starts at 1, so a cached copy whose generation is still zero never matches.
std::atomic<uint64_t> ConfigValueStore::generation_{1};

namespace {
template <class Map>
typename Map::mapped_type Find(const Map& map, const std::string& name) {
    auto it = map.find(name);
    // A missing name yields a value-initialised result: 0, 0.0, false or an empty string.
    return it == map.end() ? typename Map::mapped_type() : it->second;
}
}  // namespace

bool ConfigValueStore::Has(int kind, const std::string& name) const {
    switch (kind) {
        case ConfigTypeString:
            return strings_.count(name) != 0;
        case ConfigTypeInt:
            return ints_.count(name) != 0;
        case ConfigTypeDouble:
            return doubles_.count(name) != 0;
        case ConfigTypeBool:
            return bools_.count(name) != 0;
        default:
            throw static_cast<int>(DQXE_INVALID_DATA_TYPE);
    }
}

int ConfigValueStore::KindOf(const std::string& name) const {
    // A name held in more than one map reports the first kind in this order.
    for (int kind : {ConfigTypeInt, ConfigTypeDouble, ConfigTypeBool, ConfigTypeString}) {
        if (Has(kind, name)) return kind;
    }
    return -1;
}

int32_t ConfigValueStore::GetInt(const std::string& name) const {
    return Find(ints_, name);
}
double ConfigValueStore::GetDouble(const std::string& name) const {
    return Find(doubles_, name);
}
bool ConfigValueStore::GetBool(const std::string& name) const {
    return Find(bools_, name);
}
std::string ConfigValueStore::GetString(const std::string& name) const {
    return Find(strings_, name);
}

}  // namespace dqx
