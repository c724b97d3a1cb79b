#ifndef DQX_CONFIG_CONFIGFILEAPPLIER_H
#define DQX_CONFIG_CONFIGFILEAPPLIER_H

#include <json/value.h>

#include <mutex>
#include <string>
#include <vector>

namespace dqx {

class LibraryConfigurations;

// One entry of a configuration file that could not be applied.
struct ConfigEntryError {
    enum Kind { kCode = 0, kMessage = 1 };
    int code = 0;
    std::string message;
    Kind kind = kCode;
    std::string key;
    std::string valueText;  // the entry's value as indented JSON text
};

// Applies the "DQX_CONFIG_VALUES" entries of a configuration document to the
// settings registry, entry by entry, and keeps the errors of the last document.
class ConfigFileApplier {
public:
    static constexpr const char* kValuesKey = "DQX_CONFIG_VALUES";

    // Raises DQXE_CONFIG_PARSE_FAILED when the document has no values member or
    // some entries were rejected; the accepted entries stay applied.
    void Apply(const Json::Value& document, LibraryConfigurations& registry);

    std::vector<ConfigEntryError> Errors() const;

    // "Errors loading config file: ..." for a list of entry errors.
    static std::string Report(const std::vector<ConfigEntryError>& errors);
    static std::string ValueText(const Json::Value& value);

private:
    void ApplyEntry(const std::string& key, const Json::Value& value,
                    LibraryConfigurations& registry, std::vector<ConfigEntryError>& errors);

    mutable std::mutex mutex_;
    std::vector<ConfigEntryError> errors_;
};

}  // namespace dqx

#endif
