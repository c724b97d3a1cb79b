// A small network of a test's own inside a fresh network namespace: a veth
// pair with the library's side at 10.78.0.1 and the device's side at
// 10.78.0.11, and a simulated K5 on the device's side on the standard ports,
// answering broadcasts to 10.78.0.255.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/SimHarness.h"

namespace dqx::test {

class TempDir;

constexpr uint32_t kNetworkSerial = 470000041u;

// Makes the pair (run inside the namespace); false when it cannot be made.
bool MakeTestNetwork();

// A K5 with serial kNetworkSerial at address (an address of the device's side).
std::unique_ptr<simtest::SimHarness> StartNetworkDevice(const std::string& address);

// Short time-outs and waits, so that lost devices are noticed and searched
// for quickly; the remembered addresses go to a file in dir.
void QuickReconnectSettings(const TempDir& dir);

// A dotted IPv4 address as a number, first octet most significant.
uint32_t Ipv4(const std::string& dotted);

}  // namespace dqx::test
