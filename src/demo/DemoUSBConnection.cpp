/*
 * Defines the demo link's raw transfers. The constructor marks it a connected USB link with fixed
 * -2 values. Each raw write or read prints a trace line and then raises DQXE_UNKNOWN_ERROR.
 */
#include "demo/DemoUSBConnection.h"

#include <cstdio>

#include "api/TevorakM.h"

namespace dqx {

DemoUSBConnection::DemoUSBConnection(int pipe, int userHandle)
    : Connection(kMediumUsb, kProtocolUsb, pipe, kConnected, static_cast<uint32_t>(-2), -2,
                 userHandle) {}

int DemoUSBConnection::WriteBytes(const uint8_t*, int, int) {
    std::printf("DemoUSBConnectionm WriteBytes\n");
    throw static_cast<int>(DQXE_UNKNOWN_ERROR);
}

void DemoUSBConnection::ReadBytes(uint8_t*, int, int* received, int) {
    // Zeroed before the throw, so a caller that inspects it sees no bytes received.
    if (received) *received = 0;
    std::printf("DemoUSBConnectionm ReadBytes\n");
    throw static_cast<int>(DQXE_UNKNOWN_ERROR);
}

}  // namespace dqx
