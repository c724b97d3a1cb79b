#ifndef DQX_TRANSPORT_UDPDISCOVERY_H
#define DQX_TRANSPORT_UDPDISCOVERY_H

#include <cstdint>
#include <vector>

namespace dqx::udp {

constexpr int kDiscoveryReplyBytes = 10;

// An IPv4 datagram socket; raises DQXE_NETWORK_ERROR.
// The product ID a discovery reply announces, or -1 when the datagram is no
// reply: exactly kDiscoveryReplyBytes long, no exception bit in its function
// byte.
int DiscoveryReplyProduct(const uint8_t* datagram, long length);

int CreateUdpSocket();
// The UDP port of a device's interface: 52362 Ethernet, 502 WiFi; other media
// raise DQXE_UNKNOWN_ERROR.
int UdpPort(int medium);
// The discovery request: a feedback read of the product ID register.
std::vector<uint8_t> DiscoveryRequest();
// Sends a discovery request to address:port (address in network order).
void SendDiscoveryRequest(int socket, int port, uint32_t address);
// Waits up to timeoutMs for a 10-byte discovery reply from source (network
// order) carrying the expected product ID; datagrams from anyone else and
// other replies are ignored until the time is up. Raises DQXE_NETWORK_ERROR
// when waiting fails.
bool ReceiveUDPResponse(int socket, int timeoutMs, int expectedProductId, uint32_t source);

}  // namespace dqx::udp

#endif
