// Feeds arbitrary text to the settings registry as a configuration file (the
// start-up file's format): whatever it holds, the answer is an error code and
// error records, never a crash, an out-of-bounds access or a hang.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "config/LibraryConfigurations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &document, &errors)) return 0;
    // A registry of its own per input, so that no input sees another's values.
    auto settings = std::make_shared<dqx::LibraryConfigurations>();
    try {
        settings->ApplyConfigDocument(document);
    } catch (int) {
    }
    settings->GetEntryErrors();
    settings->GetLastErrorDetail();
    return 0;
}
