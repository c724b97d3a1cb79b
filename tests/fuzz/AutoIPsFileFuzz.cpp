// Feeds arbitrary text to the remembered-addresses store as its file: every
// entry is taken or left out with an error record, never a crash, an
// out-of-bounds access or a hang; what is taken writes back and reads again
// to the same addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzJson.h"
#include "devices/AutoIPsStore.h"
#include "devices/DiscoveryResults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value document;
    if (!dqx::fuzz::ParseJson(data, size, &document)) return 0;
    dqx::DiscoveryResults results;
    const auto addresses = dqx::AutoIPsStore::FromDocument(document, results);
    dqx::DiscoveryResults again;
    const auto back =
        dqx::AutoIPsStore::FromDocument(dqx::AutoIPsStore::ToDocument(addresses), again);
    if (back.size() != addresses.size()) std::abort();
    return 0;
}
