#ifndef DQX_CONSTANTS_ERRORINTERPRETER_H
#define DQX_CONSTANTS_ERRORINTERPRETER_H

#include <json/value.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dqx {

// Error names from the "errors" array of the constants file, and the details
// that other parts recorded when an error arose.
class ErrorInterpreter {
public:
    enum LoadOption { LoadNow = 0, LoadIfNeeded = 1 };
    static constexpr const char* kStringSource =
        "A JSON string has been loaded as the error constants via DQX_LoadConstantsFromString.";
    static constexpr const char* kFallback =
        "Unknown error occurred while trying to interpret error code";

    // Never raises a load failure: it shows in the texts.
    static std::shared_ptr<ErrorInterpreter> GetInstance(LoadOption option = LoadIfNeeded,
                                                         const std::string& path = "any");
    static void SetConfiguredPath(const std::string& path);
    // Parses the text of a constants file; false with the reader's complaint.
    static bool ParseConstantsText(const std::string& text, Json::Value* root, std::string* errors);
    // The same, as a document to share; null when the text does not parse. While
    // a SharedParses lives, parsing the same text again gives the same document:
    // one file loaded into both tables is parsed once.
    static std::shared_ptr<const Json::Value> ParseShared(const std::string& text,
                                                          std::string* errors);
    class SharedParses {
    public:
        SharedParses();
        ~SharedParses();
        SharedParses(const SharedParses&) = delete;
        SharedParses& operator=(const SharedParses&) = delete;
    };
    // Details kept outside the object, shown once with their code.
    static void SetErrorDetail(int code, const std::string& text);

    explicit ErrorInterpreter(std::string defaultPath);

    void Load(LoadOption option, const std::string& path);
    // parsed, when given, is json already parsed by the caller.
    void LoadFromString(const std::string& json, const Json::Value* parsed = nullptr);
    std::string GetErrorText(int code);
    std::string GetSourcePath() const;

    void SetConstantsFileProblem(const std::string& text);
    void SetMissingAddress(int address);
    void ClearUnmatchedNames();
    void AddUnmatchedName(const std::string& name);
    void SetCalibrationReason(int reason);

private:
    void LoadFile(const std::string& path);
    int AddEntries(const Json::Value& errors);
    std::string NameLocked(int code) const;

    mutable std::mutex mutex_;
    bool failedLookup_ = false;
    bool fileLoaded_ = false;
    std::string sourcePath_;
    std::string loadProblem_;
    std::map<int, std::string> table_;
    mutable std::mutex problemMutex_;
    std::string constantsFileProblem_;
    std::vector<std::string> unmatched_;
    bool hasMissingAddress_ = false;
    int missingAddress_ = 0;
    int calibrationReason_ = 0;
    const std::string defaultPath_;
};

}  // namespace dqx

#endif
