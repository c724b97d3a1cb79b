/*
 * Maps error codes to names read from the "errors" array of a constants file or a JSON string, and
 * builds the text shown for a code. That text can carry one-shot details that other parts record:
 * a missing address, unmatched names, a calibration reason, or per-code texts from SetErrorDetail.
 * GetInstance creates the registry singleton and calls Load, which decides from the path and the
 * last outcome whether to reread. LoadFile then resolves the path, reads the file, parses it
 * through ParseShared and fills the table through AddEntries. File load failures are kept as texts
 * (loadProblem_, constantsFileProblem_) instead of being raised, and GetErrorText reports them.
 */
#include "constants/ErrorInterpreter.h"

#include <json/reader.h>
#include <json/writer.h>

#include <sstream>

#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "config/TextRules.h"
#include "log/Logger.h"
#include "platform/ForkSafety.h"
#include "platform/Platform.h"
#include "platform/RegularFile.h"

namespace dqx {

namespace {
std::mutex g_configuredMutex;
[[maybe_unused]] const bool g_configuredMutexRenewed = ForkSafety::RenewInChild(g_configuredMutex);
// Set by SetConfiguredPath and read by LoadFile only for the path "any"; empty means the default
// path.
std::string* g_configuredPath = new std::string();  // never destroyed: used during unload
std::mutex g_detailMutex;
[[maybe_unused]] const bool g_detailMutexRenewed = ForkSafety::RenewInChild(g_detailMutex);
// Per-code detail texts in insertion order. SetErrorDetail keeps at most one per code,
// GetErrorText takes and erases it, and a LoadFromString that adds codes clears them all.
std::vector<std::pair<int, std::string>>* g_details =
    new std::vector<std::pair<int, std::string>>();

// A member of a refused entry as it goes into the problem text: what jsoncpp
// can give as text (strings, numbers, true, false, null) as that text, an
// array or an object as compact JSON, which it cannot give as text.
std::string MemberText(const Json::Value& value) {
    if (value.isConvertibleTo(Json::stringValue)) return value.asString();
    Json::StreamWriterBuilder writer;
    // An empty indentation puts the whole array or object on one line.
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// Only the first "%1%" is replaced; a text without the marker comes back unchanged.
std::string Replace(std::string text, const std::string& path) {
    size_t at = text.find("%1%");
    if (at != std::string::npos) text.replace(at, 3, path);
    return text;
}

}  // namespace

std::shared_ptr<ErrorInterpreter> ErrorInterpreter::GetInstance(LoadOption option,
                                                                const std::string& path) {
    // Makes sure the library settings exist before the interpreter is created and loaded.
    LibraryConfigurations::GetInstance();
    std::shared_ptr<ErrorInterpreter> interpreter = GetOrCreate<ErrorInterpreter>(
        Slot::ErrorInterpreter,
        [] {
            // Created once for its registry slot, with the platform's error-constants path as its
            // default; the release callback does nothing.
            return std::make_shared<ErrorInterpreter>(
                Platform::GetInstance()->GetErrorConstantsPath());
        },
        [](const std::shared_ptr<ErrorInterpreter>&) {});
    // Every call runs Load, including one that finds an existing instance; Load itself decides
    // whether to reread.
    interpreter->Load(option, path);
    return interpreter;
}

namespace {
// The last text parsed while sharing is on, and its document.
std::mutex g_sharedMutex;
[[maybe_unused]] const bool g_sharedMutexRenewed = ForkSafety::RenewInChild(g_sharedMutex);
// Count of live SharedParses objects; the cache is filled and used only while it is above zero.
int g_sharing = 0;
std::string* g_sharedText = new std::string();  // never freed: used until exit
std::shared_ptr<const Json::Value>* g_sharedRoot = new std::shared_ptr<const Json::Value>();
}  // namespace

ErrorInterpreter::SharedParses::SharedParses() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    ++g_sharing;
}

ErrorInterpreter::SharedParses::~SharedParses() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    // Only the last SharedParses to end drops the cached text and document; shrink_to_fit also
    // asks to give back the text's memory.
    if (--g_sharing > 0) return;
    g_sharedText->clear();
    g_sharedText->shrink_to_fit();
    g_sharedRoot->reset();
}

std::shared_ptr<const Json::Value> ErrorInterpreter::ParseShared(const std::string& text,
                                                                 std::string* errors) {
    {
        std::lock_guard<std::mutex> lock(g_sharedMutex);
        // A hit needs sharing on, a cached document and a byte-equal text; the comparison reads
        // the whole text.
        if (g_sharing > 0 && *g_sharedRoot && *g_sharedText == text) return *g_sharedRoot;
    }
    // Parsing runs outside the lock so other threads are not held up. A failed parse is never
    // cached.
    auto root = std::make_shared<Json::Value>();
    if (!ParseConstantsText(text, root.get(), errors)) return nullptr;
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    // Cached only if sharing is still on after the parse; if two threads parse at once, the later
    // one's document stays.
    if (g_sharing > 0) {
        *g_sharedText = text;
        *g_sharedRoot = root;
    }
    return root;
}

bool ErrorInterpreter::ParseConstantsText(const std::string& text, Json::Value* root,
                                          std::string* errors) {
    Json::CharReaderBuilder builder;
    // Comments in the file are dropped instead of being attached to the values.
    builder["collectComments"] = false;
    try {
        // Parsed in place: no copy of the text through a stream.
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // A Json::Exception thrown while building the reader or parsing becomes false, with its
        // message in errors.
        return reader->parse(text.data(), text.data() + text.size(), root, errors);
    } catch (const Json::Exception& e) {
        *errors = e.what();
        return false;
    }
}

void ErrorInterpreter::SetConfiguredPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_configuredMutex);
    *g_configuredPath = path;
}

void ErrorInterpreter::SetErrorDetail(int code, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_detailMutex);
    // Any earlier detail for this code is dropped first, so only the newest one is shown.
    for (auto it = g_details->begin(); it != g_details->end();) {
        if (it->first == code)
            it = g_details->erase(it);
        else
            ++it;
    }
    g_details->emplace_back(code, text);
}

ErrorInterpreter::ErrorInterpreter(std::string defaultPath)
    : defaultPath_(std::move(defaultPath)) {}

void ErrorInterpreter::Load(LoadOption option, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A reread is forced by LoadNow, by a lookup that missed since the last good load, by a file
    // that failed to load, or when nothing was loaded yet.
    bool needed = option == LoadNow || failedLookup_ || !fileLoaded_ || sourcePath_.empty();
    if (!needed) {
        auto isDefault = [this](const std::string& p) {
            return p.empty() || p == "default" || p == defaultPath_;
        };
        // Otherwise "any" keeps what is loaded, as does a default spelling (empty, "default" or
        // the default path) when the loaded path is also one. Any other path rereads only if it
        // differs from the loaded one: loaded from the default path, "default" gives false and
        // "/x.json" gives true.
        needed =
            !(path == "any" || (isDefault(path) && isDefault(sourcePath_))) && path != sourcePath_;
    }
    if (!needed) return;
    // LoadFile throws an int only after it has recorded the problem text; the throw is swallowed
    // here so that loading never raises.
    try {
        LoadFile(path);
    } catch (int) {
    }
    // Added after every reread, even a failed one, so the two load-error codes still have names;
    // emplace keeps a name that came from the file.
    table_.emplace(DQXE_INVALID_CONSTANTS_FILE, "DQXE_INVALID_CONSTANTS_FILE");
    table_.emplace(DQXE_CONSTANTS_FILE_NOT_FOUND, "DQXE_CONSTANTS_FILE_NOT_FOUND");
}

void ErrorInterpreter::LoadFile(const std::string& path) {
    // Emptied before reading, so a failed read leaves only the two names Load adds.
    table_.clear();
    std::string source = path;
    if (path == "any") {
        std::lock_guard<std::mutex> lock(g_configuredMutex);
        // "any" means the configured path, or the default path when none is set.
        source = g_configuredPath->empty() ? defaultPath_ : *g_configuredPath;
    }
    // Empty text and "default" in any letter case also mean the default path.
    if (source.empty() || IsDefaultWord(source)) source = defaultPath_;
    // Recorded before reading so that Load compares later requests against this path even when the
    // read fails.
    sourcePath_ = source;
    std::string text;
    // An unreadable file is not raised. With fileLoaded_ false, GetErrorText shows loadProblem_
    // for unknown codes, and the next Load rereads.
    if (RegularFile::Read(source, &text) != 0) {
        loadProblem_ = Replace("The error constants file '%1%' could not be opened.", sourcePath_);
        fileLoaded_ = false;
        return;
    }
    fileLoaded_ = true;
    std::string errors;
    const std::shared_ptr<const Json::Value> root = ParseShared(text, &errors);
    if (!root) {
        Logger::GetInstance()->Log(DQX_ERROR, "Error message from jsoncpp: " + errors);
        fileLoaded_ = false;
        loadProblem_ =
            Replace("The error constants file '%1%' did not contain valid JSON.", sourcePath_);
        SetConstantsFileProblem(errors);
        // Caught in Load.
        throw static_cast<int>(DQXE_INVALID_CONSTANTS_FILE);
    }
    // A root that is not an object gives a null value, which AddEntries treats as no entries.
    // failedLookup_ is cleared only when at least one code was newly added, so otherwise the next
    // Load still rereads.
    if (AddEntries(root->isObject() ? (*root)["errors"] : Json::Value()) > 0) failedLookup_ = false;
}

// Returns how many codes were newly added. A code already in the table keeps its first name and
// does not count.
int ErrorInterpreter::AddEntries(const Json::Value& errors) {
    int added = 0;
    if (!errors.isArray()) return 0;
    for (const Json::Value& element : errors) {
        // Each entry needs to be an object with a string "string" and an int "error". One bad
        // entry stops the load by throwing, and the entries added before it stay in the table.
        if (!element.isObject() || !element["string"].isString() || !element["error"].isInt()) {
            std::string text = "Failed to add errorcode: ";
            if (element.isObject() && element.isMember("string")) {
                text += "\"string\":\"" + MemberText(element["string"]) + "\"";
            }
            if (element.isObject() && element.isMember("error")) {
                if (element.isMember("string")) text += ", ";
                text += "\"error\":\"" +
                        (element["error"].isInt() ? std::to_string(element["error"].asInt())
                                                  : std::string("?")) +
                        "\"";
            }
            // With neither member, or with a non-object, the text reads "Failed to add errorcode:
            // unknown Json::Value".
            if (!element.isObject() || (!element.isMember("string") && !element.isMember("error")))
                text += "unknown Json::Value";
            SetConstantsFileProblem(text);
            throw static_cast<int>(DQXE_INVALID_CONSTANTS_FILE);
        }
        // Names are stored upper-cased.
        if (table_.emplace(element["error"].asInt(), Upper(element["string"].asString())).second)
            ++added;
    }
    // Getting through every entry clears any earlier refusal text.
    std::lock_guard<std::mutex> lock(problemMutex_);
    constantsFileProblem_.clear();
    return added;
}

void ErrorInterpreter::LoadFromString(const std::string& json, const Json::Value* parsed) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded as the source even if the parse below fails.
    sourcePath_ = kStringSource;
    Json::Value own;
    std::string errors;
    // A document the caller already parsed is used as given. Otherwise the string is parsed here,
    // and unlike a file load, a parse failure is thrown to the caller.
    if (!parsed && !ParseConstantsText(json, &own, &errors)) {
        Logger::GetInstance()->Log(DQX_ERROR, "Error message from jsoncpp: " + errors);
        fileLoaded_ = false;
        loadProblem_ =
            Replace("The error constants file '%1%' did not contain valid JSON.", sourcePath_);
        SetConstantsFileProblem(errors);
        throw static_cast<int>(DQXE_INVALID_CONSTANTS_FILE);
    }
    const Json::Value& root = parsed ? *parsed : own;
    const Json::Value& entries = root.isObject() ? root["errors"] : Json::Value::nullSingleton();
    // An absent, non-array or empty "errors" leaves the current table and state as they were.
    if (entries.isArray() && !entries.empty()) {
        table_.clear();
        if (AddEntries(entries) > 0) {
            failedLookup_ = false;
            fileLoaded_ = true;
            // g_detailMutex is taken while mutex_ is held, the same order GetErrorText uses.
            std::lock_guard<std::mutex> details(g_detailMutex);
            g_details->clear();
        }
    }
}

std::string ErrorInterpreter::GetSourcePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sourcePath_;
}

// Callers hold mutex_. An unknown code gives an empty name.
std::string ErrorInterpreter::NameLocked(int code) const {
    auto it = table_.find(code);
    return it == table_.end() ? std::string() : it->second;
}

void ErrorInterpreter::SetConstantsFileProblem(const std::string& text) {
    // The name part comes from the table without its lock: loads call this holding it.
    auto it = table_.find(DQXE_INVALID_CONSTANTS_FILE);
    // Falls back to the literal name when the table has none, for example before any load.
    const std::string name = it == table_.end() ? "DQXE_INVALID_CONSTANTS_FILE" : it->second;
    std::lock_guard<std::mutex> lock(problemMutex_);
    // Only the latest problem is kept, prefixed with the name, as in "DQXE_INVALID_CONSTANTS_FILE:
    // <reader message>".
    constantsFileProblem_ = name + ": " + text;
}

void ErrorInterpreter::SetMissingAddress(int address) {
    std::lock_guard<std::mutex> lock(mutex_);
    hasMissingAddress_ = true;
    // Kept until GetErrorText shows it once with an address error code.
    missingAddress_ = address;
}

void ErrorInterpreter::ClearUnmatchedNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Callers clear the list before adding a new batch, so it holds the names of one failed call.
    unmatched_.clear();
}

void ErrorInterpreter::AddUnmatchedName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    unmatched_.push_back(name);
}

void ErrorInterpreter::SetCalibrationReason(int reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    calibrationReason_ = reason;
}

// A named code gets its special text or a recorded detail. A code unknown while no file is loaded
// gets the load problem. Any other unknown code sets failedLookup_, so the next Load rereads.
std::string ErrorInterpreter::GetErrorText(int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    const std::string name = NameLocked(code);
    if (!name.empty()) {
        // The stored refusal already starts with the name. If none is stored, the text is empty
        // and falls through to the plain name below.
        if (code == DQXE_INVALID_CONSTANTS_FILE) {
            std::lock_guard<std::mutex> problem(problemMutex_);
            text = constantsFileProblem_;
        } else if (code == DQXE_INVALID_NAME && !unmatched_.empty()) {
            text = name + ": [";
            for (size_t i = 0; i < unmatched_.size(); ++i) text += (i ? ", " : "") + unmatched_[i];
            text += "]";
        } else if ((code == DQXE_INVALID_ADDRESS || code == DQXE_MB_ILLEGAL_DATA_ADDRESS) &&
                   hasMissingAddress_) {
            text = name + ": " + std::to_string(missingAddress_);
            // Shown once: the flag is cleared after use.
            hasMissingAddress_ = false;
        } else if (code == DQXE_USING_DEFAULT_CALIBRATION && calibrationReason_ != 0) {
            text = name + " (reason: " + std::to_string(calibrationReason_) + ")";
            // Also shown once: the reason is reset to 0.
            calibrationReason_ = 0;
        } else if (code == DQXE_V1_NOT_SUPPORTED_BY_DQX || code == DQXE_V2_NOT_SUPPORTED_BY_DQX ||
                   code == DQXE_VE5NOT_SUPPORTED_BY_DQX) {
            const char* model = code == DQXE_V1_NOT_SUPPORTED_BY_DQX   ? "V1"
                                : code == DQXE_V2_NOT_SUPPORTED_BY_DQX ? "V2"
                                                                       : "VE5";
            text = name + " - reason: DQX does not support " + model +
                   " devices. Use the maker's separate driver for " + model +
                   " devices; its support pages explain where to get it.";
        }
        // Codes without a special text take the first stored detail for the code and erase it, so
        // each detail appears once; otherwise the text is the bare name.
        if (text.empty()) {
            std::lock_guard<std::mutex> details(g_detailMutex);
            text = name;
            for (auto it = g_details->begin(); it != g_details->end(); ++it) {
                if (it->first == code) {
                    text = name + ": " + it->second;
                    g_details->erase(it);
                    break;
                }
            }
        }
    } else if (!fileLoaded_) {
        text = loadProblem_;
    } else {
        text = "Error code '" + std::to_string(code) + "' not found in constants file";
        failedLookup_ = true;
    }
    // Every text is capped at 255 bytes.
    if (text.size() > 255) text.resize(255);
    return text;
}

}  // namespace dqx
