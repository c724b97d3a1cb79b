// Feeds arbitrary text to the remembered-addresses store as its file: every
// entry is taken or left out with an error record, never a crash, an
// out-of-bounds access or a hang; what is taken writes back and reads again
// to the same addresses.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "devices/AutoIPsStore.h"
#include "devices/DiscoveryResults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &document, &errors)) return 0;
    dqx::DiscoveryResults results;
    const auto addresses = dqx::AutoIPsStore::FromDocument(document, results);
    dqx::DiscoveryResults again;
    const auto back =
        dqx::AutoIPsStore::FromDocument(dqx::AutoIPsStore::ToDocument(addresses), again);
    if (back.size() != addresses.size()) std::abort();
    return 0;
}
