// Small IPv4 socket helpers shared by the simulator's endpoints.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <netinet/in.h>

#include "UniqueFd.h"

namespace dqxsim {
namespace net {

// Binds a listening TCP socket; port 0 lets the system choose. boundPort
// receives the port actually bound.
bool OpenTcpListener(const std::string& address, int port, UniqueFd& socket, int& boundPort,
                     std::string& error);
bool OpenUdpSocket(const std::string& address, int port, UniqueFd& socket, int& boundPort,
                   std::string& error);

// Waits up to timeoutMs for events; returns the events seen, 0 on time-out,
// -1 on failure. EINTR counts as a time-out.
int Wait(int fd, short events, int timeoutMs);
// Sends everything with as few writes as the kernel allows (one for a
// packet that fits the send buffer); false when the peer is gone.
bool SendAll(int fd, const uint8_t* data, size_t length);
std::string AddressText(const sockaddr_in& address);
// Sleeps in short slices, returning early once stop is set.
void SleepUnlessStopped(const std::atomic<bool>& stop, int milliseconds);

}  // namespace net
}  // namespace dqxsim
