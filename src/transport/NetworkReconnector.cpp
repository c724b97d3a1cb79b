/*
 * Recovers a TCP command link: counts stale-byte reads and reconnect attempts, decides when a
 * reconnect is due, and reconnects only after the device answers a UDP discovery probe. A TCP
 * connect still under way is kept in pendingSocket_ across calls and closed on destruction if
 * never handed out. A successful stale read or reconnect resets the counters and the
 * transfer-failed flag.
 */
#include "transport/NetworkReconnector.h"

#include <unistd.h>

#include <vector>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "transport/NixTCPConnection.h"
#include "transport/TcpSocket.h"
#include "transport/UdpDiscovery.h"

namespace dqx {

NetworkReconnector::~NetworkReconnector() {
    if (pendingSocket_ > 0) ::close(pendingSocket_);
}

bool NetworkReconnector::ReadStaleBytes() {
    ++staleReads_;
    std::vector<uint8_t> scratch(NixTCPConnection::kScratchBytes);
    int received = 0;
    try {
        // A 10 ms read into scratch space; a short read that got some bytes still counts as
        // success.
        connection_.ReadBytes(scratch.data(), static_cast<int>(scratch.size()), &received, 10);
    } catch (int code) {
        // Any other error, or no bytes, leaves staleReads_ raised.
        if (code != DQXE_INCORRECT_NUM_RESPONSE_BYTES || received <= 0) return false;
    }
    staleReads_.store(0);
    transferFailed_.store(false);
    return true;
}

bool NetworkReconnector::ShouldReconnect() {
    if (!transferFailed_.load()) return false;
    // The fourth consecutive unsuccessful stale read forces a reconnect.
    if (staleReads_.load() > 3) return true;
    const DevAttributes& attributes = connection_.GetAttributes();
    // Otherwise only DQX_dtK5 devices above that firmware version reconnect.
    return attributes.GetDeviceType() == DQX_dtK5 && attributes.GetFirmwareVersion() > 1.0148f;
}

bool NetworkReconnector::Reconnect(int* socket) {
    ++reconnects_;
    const int timeoutMs =
        LibraryConfigurations::GetInstance()->GetInt("DQX_ETHERNET_OPEN_TIMEOUT_MS");

    // Only a device that answers a probe is worth a new TCP connection.
    try {
        int probe = udp::CreateUdpSocket();
        bool answered = false;
        try {
            udp::SendDiscoveryRequest(probe, udp::UdpPort(connection_.GetMedium()),
                                      connection_.GetIdentifier());
            answered = udp::ReceiveUDPResponse(probe, timeoutMs,
                                               connection_.GetAttributes().GetDeviceType(),
                                               connection_.GetIdentifier());
        } catch (int) {
        }
        ::close(probe);
        if (!answered) return false;
    } catch (int) {
        return false;
    }

    // The old low-level link is closed before a new socket is opened.
    connection_.CloseLowLevel();
    bool connectedAtOnce = false;
    // A socket left pending by an earlier attempt is reused rather than opened again.
    if (pendingSocket_ <= 0) {
        int fd = -1;
        try {
            connectedAtOnce =
                tcp::TcpConnect(connection_.GetIdentifierString(), connection_.GetPort(), &fd, 0);
        } catch (int) {
            pendingSocket_ = 0;
            return false;
        }
        pendingSocket_ = fd;
    }
    // A connect still under way gets up to the open time-out; on failure the socket is closed and
    // forgotten.
    if (!connectedAtOnce && tcp::WaitForConnect(pendingSocket_, timeoutMs) != 0) {
        ::close(pendingSocket_);
        pendingSocket_ = 0;
        return false;
    }
    *socket = pendingSocket_;
    // Ownership passes to the caller, so the destructor will not close it.
    pendingSocket_ = 0;
    reconnects_.store(0);
    transferFailed_.store(false);
    return true;
}

}  // namespace dqx
