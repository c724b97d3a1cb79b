#include "devices/NixDeviceFactory.h"

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "log/Logger.h"
#include "transport/NixTCPAutoResponseConnection.h"
#include "transport/NixTCPConnection.h"
#include "transport/TcpSocket.h"

namespace dqx {

NixDeviceFactory::~NixDeviceFactory() {
    // The signal thread uses this registry: it ends before anything goes.
    signals_.Stop();
}

void NixDeviceFactory::InstallSignalHandling() {
    signals_.Install([this](int signal) { OnSignal(signal); });
}

void NixDeviceFactory::StopSignalHandling() {
    signals_.Stop();
}

void NixDeviceFactory::OnSignal(int signal) {
    try {
        CloseEverything();
    } catch (...) {
    }
    try {
        std::shared_ptr<Logger> logger = Logger::GetInstance();
        logger->Log(DQX_FATAL,
                    "Caught signal: " + std::to_string(signal) + ", all devices have been closed");
        // The process ends with the signal: the line must be in the file first.
        logger->Flush();
    } catch (...) {
    }
    // The dispositions are the default ones again, so this ends the process
    // (or stops it, for a terminal stop).
    const int result = kill(getpid(), signal);
    if (result != 0)
        std::fprintf(stderr, "Could not send signal %d to self process %d, kill failed with: %d\n",
                     signal, static_cast<int>(getpid()), result);
}

std::shared_ptr<Connection> NixDeviceFactory::OpenTcpLowLevel(uint32_t ip, int port, int timeoutMs,
                                                              int handle) {
    // A lost link to the same endpoint would otherwise keep its socket.
    for (int registered : GetHandles()) {
        std::shared_ptr<DQXDev> device;
        try {
            device = GetDevice(registered);
        } catch (int) {
            continue;
        }
        std::shared_ptr<Connection> old = device->GetConnection();
        if (old->GetProtocol() == kProtocolTcp && old->GetIdentifier() == ip &&
            old->GetPort() == port && old->GetState() == kLost)
            old->CloseLowLevel();
    }
    in_addr address;
    address.s_addr = ip;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    int socket = tcp::ConnectWithTimeout(text, port, timeoutMs, 0);
    return std::make_shared<NixTCPConnection>(port, ip, socket, handle);
}

std::unique_ptr<AutoResponseConnection> NixDeviceFactory::MakeStreamConnection(
    const std::shared_ptr<DQXDev>& device) {
    std::shared_ptr<Connection> command = device->GetConnection();
    // USB devices push on their stream endpoint, which this build does not drive.
    if (!command->IsNetwork()) throw static_cast<int>(DQXE_INVALID_CONNECTION_TYPE);
    const int medium = command->GetMedium();
    const int receiveBuffer =
        LibraryConfigurations::GetInstance()->GetInt("DQX_STREAM_TCP_RECEIVE_BUFFER_SIZE");
    const int socket =
        tcp::ConnectWithTimeout(command->GetIdentifierString(), device->GetStreamPort(),
                                OpenTimeoutForMedium(medium), receiveBuffer);
    auto connection =
        std::make_unique<NixTCPAutoResponseConnection>(socket, device->GetUserHandle());
    connection->SetTimeout(SendReceiveTimeoutForMedium(medium));
    return connection;
}

}  // namespace dqx
