/*
 * Applies the entries of a parsed configuration document to the settings registry one at a time
 * and collects the ones it rejects. Apply finds the values array and hands each entry's key to
 * ApplyEntry. Rejected values and raised int codes both become ConfigEntryError records, while
 * accepted entries are written at once and are not undone. The finished list replaces errors_
 * under mutex_ only at the end. A non-empty list is then formatted by Report, recorded in the
 * registry, logged and raised.
 */
#include "config/ConfigFileApplier.h"

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "config/TextRules.h"
#include "log/Logger.h"

namespace dqx {

namespace {
ConfigEntryError MessageError(const std::string& key, const Json::Value& value,
                              const std::string& message) {
    ConfigEntryError e;
    e.kind = ConfigEntryError::kMessage;
    e.message = message;
    e.key = key;
    e.valueText = ConfigFileApplier::ValueText(value);
    return e;
}

ConfigEntryError CodeError(const std::string& key, const Json::Value& value, int code) {
    ConfigEntryError e;
    e.kind = ConfigEntryError::kCode;
    e.code = code;
    e.key = key;
    e.valueText = ConfigFileApplier::ValueText(value);
    return e;
}

// The text of a file key's value: strings as they are, numbers and booleans as
// their plain text; anything else has no text.
bool ValueAsText(const Json::Value& value, std::string* text) {
    // Arrays, objects and null give no text, so a file key set to one of them is rejected.
    if (value.isString() || value.isNumeric() || value.isBool()) {
        *text = value.asString();
        return true;
    }
    return false;
}
}  // namespace

std::string ConfigFileApplier::ValueText(const Json::Value& value) {
    // toStyledString ends with a newline, so 5 becomes "5\n" and is cut back to "5"; objects keep
    // their inner line breaks.
    std::string text = value.toStyledString();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string ConfigFileApplier::Report(const std::vector<ConfigEntryError>& errors) {
    std::string report = "Errors loading config file: ";
    for (const ConfigEntryError& e : errors) {
        report += "\n  - problem parsing key: '" + e.key + "' with value: '" + e.valueText + "'. ";
        if (e.kind == ConfigEntryError::kCode)
            report += " Error: " + std::to_string(e.code);
        else
            report += e.message + ".";
    }
    return report;
}

std::vector<ConfigEntryError> ConfigFileApplier::Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

void ConfigFileApplier::Apply(const Json::Value& document, LibraryConfigurations& registry) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared first, so a document without the values member leaves an empty list rather than
        // the previous document's errors.
        errors_.clear();
    }

    bool found = false;
    if (document.isObject()) {
        for (const std::string& member : document.getMemberNames()) {
            // Presence is checked ignoring case, but only an exact match is read below.
            if (EqualsIgnoreCase(member, kValuesKey)) found = true;
        }
    }
    if (!found) {
        Logger::GetInstance()->Log(
            DQX_ERROR, "Invalid constants .json - expected top level key \"DQX_CONFIG_VALUES\"");
        throw static_cast<int>(DQXE_CONFIG_PARSE_FAILED);
    }

    // A member that matched only ignoring case is absent under its exact name and
    // so yields no entries.
    std::vector<ConfigEntryError> errors;
    const Json::Value& values =
        document.isMember(kValuesKey) ? document[kValuesKey] : Json::Value::nullSingleton();
    if (values.isArray()) {
        for (Json::ArrayIndex i = 0; i < values.size(); ++i) {
            const Json::Value& entry = values[i];
            // An entry with no members has no key to apply, so its error carries an empty key.
            if (!entry.isObject() || entry.empty()) {
                errors.push_back(MessageError("", entry, "Entry is not an object with a key"));
                continue;
            }
            // Only the first member name is applied; any further members of the same entry are
            // ignored.
            std::string key = entry.getMemberNames().front();
            try {
                ApplyEntry(key, entry[key], registry, errors);
            } catch (int code) {
                errors.push_back(CodeError(key, entry[key], code));
            }
        }
    } else if (!values.isNull()) {
        errors.push_back(MessageError(kValuesKey, values, "Expected an array of entries"));
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_ = errors;
    }
    if (!errors.empty()) {
        std::string report = Report(errors);
        registry.RecordErrorDetail(DQXE_CONFIG_PARSE_FAILED, report);
        Logger::GetInstance()->Log(DQX_ERROR, report);
        throw static_cast<int>(DQXE_CONFIG_PARSE_FAILED);
    }
}

void ConfigFileApplier::ApplyEntry(const std::string& key, const Json::Value& value,
                                   LibraryConfigurations& registry,
                                   std::vector<ConfigEntryError>& errors) {
    // Entries named description are skipped whatever their value.
    if (EqualsIgnoreCase(key, "description")) return;

    std::string text;
    bool hasText = ValueAsText(value, &text);
    // File keys bypass the stored settings and go to ApplyFileKey, which may load a file at once.
    if (LibraryConfigurations::IsFileKey(key)) {
        if (!hasText) {
            errors.push_back(MessageError(key, value, "Could not update key"));
            return;
        }
        registry.ApplyFileKey(key, text);
        return;
    }

    if (!registry.IsRegistered(key)) {
        errors.push_back(MessageError(key, value, "Unrecognized key"));
        return;
    }

    // The default word restores the built-in value, which is looked up by the key exactly as
    // written.
    if (value.isString() && IsDefaultWord(value.asString())) {
        if (const LibraryConfigurations::Default* d = registry.FindDefault(key)) {
            registry.ApplyJsonValue(key, d->value);
            return;
        }
        errors.push_back(MessageError(key, value, "Key does not have default"));
    }

    if (value.isString()) {
        // Symbols are looked up as key=value; for example, DQX_DEBUG_LOG_LEVEL=ERROR maps to 10 in
        // the registry's table.
        if (const Json::Value* mapped = registry.FindSymbol(key + "=" + value.asString())) {
            registry.ApplyJsonValue(key, *mapped);
            return;
        }
    }

    // Anything left is converted by the setting's kind; a value that no kind accepts, or a
    // non-positive time-out, is reported.
    if (!registry.ApplyJsonValue(key, value))
        errors.push_back(MessageError(key, value, "Could not update key"));
}

}  // namespace dqx
