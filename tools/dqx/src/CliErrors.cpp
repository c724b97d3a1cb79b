/*
 * Turns library result codes into text: the name and detail come from DQX_ErrorToString, and the
 * description comes from the JSON error table of the file that the library's error-constants
 * setting names. Check decides what each call result does: success passes, 201 to 204 are printed
 * as warnings, and any other code throws a LibraryError whose message joins what, ErrorText and
 * hint.
 */
#include "CliErrors.h"

#include <json/json.h>

#include <cstdio>
#include <map>

#include "Constants.h"
#include "Json.h"
#include "TevorakM.h"

namespace dqxcli {

namespace {
// The descriptions of the error table of file, read once per file.
const std::map<int, std::string>& Descriptions(const std::string& file) {
    // Only the last file's table is cached; a different name reloads, and a file that cannot be
    // read caches an empty table until another file is asked for.
    static std::string loadedFrom;
    static std::map<int, std::string> descriptions;
    if (file == loadedFrom) return descriptions;
    loadedFrom = file;
    descriptions.clear();
    Json::Value root;
    try {
        if (!ReadJsonObjectFile(file, root)) return descriptions;
        const Json::Value& errors = root["errors"];
        if (!errors.isArray()) return descriptions;
        for (const Json::Value& entry : errors) {
            // Entries without an int error and a string description are skipped; a repeated code
            // keeps its last description.
            if (entry.isObject() && entry["error"].isInt() && entry["description"].isString())
                descriptions[entry["error"].asInt()] = entry["description"].asString();
        }
    } catch (const Json::Exception&) {
        descriptions.clear();  // a file the library would refuse as well
    }
    return descriptions;
}

bool StartsWithName(const std::string& text) {
    // Longer than five so that a bare "DQXE_" is not taken as a name.
    return text.size() > 5 && text.compare(0, 5, "DQXE_") == 0;
}
}  // namespace

LibraryError::LibraryError(int code, const std::string& what, const std::string& hint)
    : std::runtime_error(what + ": " + ErrorText(code) + (hint.empty() ? "" : " " + hint)),
      code_(code) {}

std::string ErrorDescription(int code) {
    EnsureConstants("");
    char file[DQX_CONFIG_STRING_SIZE] = {0};
    // Without the setting there is no table to read, so there is no description.
    if (DQX_ReadLibraryConfigStringS(DQX_ERROR_CONSTANTS_FILE, file) != DQXE_SUCCESS) return "";
    const std::map<int, std::string>& descriptions = Descriptions(file);
    const auto found = descriptions.find(code);
    return found == descriptions.end() ? "" : found->second;
}

std::string ErrorName(int code) {
    EnsureConstants("");
    char name[DQX_MAX_NAME_SIZE] = {0};
    DQX_ErrorToString(code, name);
    const std::string text = name;
    // Only the name before ": " is kept: "DQXE_X: detail" gives "DQXE_X"; otherwise code 7 gives
    // "error 7".
    return StartsWithName(text) ? text.substr(0, text.find(": ")) : "error " + std::to_string(code);
}

std::string ErrorText(int code) {
    EnsureConstants("");
    char name[DQX_MAX_NAME_SIZE] = {0};
    DQX_ErrorToString(code, name);
    // The library's text is the name, then any detail after ": "; without a
    // constants file it says that instead of a name.
    const std::string library = name;
    std::string text, detail;
    if (StartsWithName(library)) {
        const size_t colon = library.find(": ");
        // For code 7, library text "DQXE_X: port busy" and description "Failed", the result is
        // "DQXE_X (7): Failed. (port busy)".
        text = library.substr(0, colon) + " (" + std::to_string(code) + ")";
        if (colon != std::string::npos) detail = library.substr(colon + 2);
    } else {
        text = "error " + std::to_string(code) + " (no constants file names it)";
    }
    std::string description = ErrorDescription(code);
    if (!description.empty()) {
        if (description.back() != '.') description += '.';
        text += ": " + description;
    }
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

void Check(int code, const std::string& what, const std::string& hint) {
    if (code == DQXE_SUCCESS) return;
    if (code >= 201 && code <= 204) {
        std::fprintf(stderr, "dqx: warning: %s: %s\n", what.c_str(), ErrorText(code).c_str());
        return;
    }
    throw LibraryError(code, what, hint);
}

}  // namespace dqxcli
