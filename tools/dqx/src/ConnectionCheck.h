// What the tool can find out on its own when an open over the network fails:
// whether the address refuses connections on the port, does not answer in
// time, cannot be reached, or accepts a connection (so the trouble lies in
// what answered). The result is a sentence telling the user what to check.
#pragma once

#include <string>

namespace dqxcli {

// An IPv4 address with an optional ":port", as the tool's DEVICE takes it.
struct NetworkAddress {
    std::string ip;
    int port = 502;  // the devices' Modbus TCP port
};

// True when identifier is such an address; fills address.
bool ParseNetworkAddress(const std::string& identifier, NetworkAddress* address);

// Tries one TCP connection to address, waiting at most timeoutMs, and says
// what became of it; the connection is closed at once.
std::string CheckTcpConnection(const NetworkAddress& address, int timeoutMs);

}  // namespace dqxcli
