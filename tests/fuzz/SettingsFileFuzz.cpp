// Feeds arbitrary text to the settings registry as a configuration file (the
// start-up file's format): whatever it holds, the answer is an error code and
// error records, never a crash, an out-of-bounds access or a hang.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzJson.h"
#include "config/LibraryConfigurations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value document;
    if (!dqx::fuzz::ParseJson(data, size, &document)) return 0;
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
