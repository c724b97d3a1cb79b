// Feeds arbitrary datagrams to the reading of discovery replies, which any
// host on the network may send: only a datagram of exactly a reply's length
// without the exception bit announces a product, and nothing outside the
// datagram is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/UdpDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the datagram's size, so that a read past it is caught.
    std::vector<uint8_t> datagram(data, data + size);
    const int product =
        dqx::udp::DiscoveryReplyProduct(datagram.data(), static_cast<long>(datagram.size()));
    const bool reply =
        size == static_cast<size_t>(dqx::udp::kDiscoveryReplyBytes) && (datagram[7] & 0x80) == 0;
    if (reply != (product >= 0)) std::abort();
    if (product > 0xFFFF) std::abort();
    return 0;
}
