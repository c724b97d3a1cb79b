// Feeds arbitrary text to the readers of the specific-IPs file (one address
// a line) and the deep-search file (one range a line): every line is taken or
// rejected, never a crash, an out-of-bounds access, a hang or an address list
// out of proportion to the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "devices/AddressFileLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(text);
        const auto entries = dqx::AddressFileLoader::ReadSpecificIPs(in);
        // At most one address per line.
        if (entries.accepted.size() > size + 1) std::abort();
    }
    {
        std::istringstream in(text);
        const auto entries = dqx::AddressFileLoader::ReadDeepSearch(in);
        // A range line names at most 256 addresses.
        if (entries.accepted.size() > 256 * (size + 1)) std::abort();
    }
    return 0;
}
