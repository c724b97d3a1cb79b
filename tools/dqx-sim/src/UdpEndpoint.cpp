/*
 * Serves one device's UDP requests: each datagram is one request, answered with one or more
 * datagrams. Open binds the main socket and, when a broadcast address is given, a second socket on
 * the same port; Run polls both every 50 ms and passes each readable socket to Serve. Serve checks
 * the framing, applies the fault plan's reply action, lets the device handle the packet over this
 * medium's link and sends the shaped reply from the main socket.
 */
#include "UdpEndpoint.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "NetUtil.h"
#include "ReplyShaper.h"
#include "SimLog.h"
#include "WireFormat.h"

namespace dqxsim {

UdpEndpoint::~UdpEndpoint() {
    Join();
}

bool UdpEndpoint::Open(const std::string& address, int port, const std::string& broadcastAddress,
                       std::string& error) {
    if (!net::OpenUdpSocket(address, port, socket_, port_, error)) return false;
    if (broadcastAddress.empty()) return true;
    int boundPort = 0;
    // Binds to port_, the port the main socket actually got, so both sockets share one port even
    // when port 0 asked for any.
    if (!net::OpenUdpSocket(broadcastAddress, port_, broadcastSocket_, boundPort, error)) {
        error = "broadcast " + error;
        return false;
    }
    return true;
}

void UdpEndpoint::Start(const std::atomic<bool>& stop) {
    stop_ = &stop;
    thread_ = std::thread([this] { Run(); });
}

void UdpEndpoint::Join() {
    if (thread_.joinable()) thread_.join();
}

void UdpEndpoint::Run() {
    const std::string label =
        "device " + std::to_string(device_.Index()) + ": udp-" + DeviceProfile::MediumName(medium_);
    try {
        while (!stop_->load()) {
            pollfd entries[2] = {{socket_.Get(), POLLIN, 0}, {broadcastSocket_.Get(), POLLIN, 0}};
            // With a count of 1, poll looks only at the first entry, so the invalid broadcast
            // descriptor is never polled.
            const nfds_t count = broadcastSocket_.Valid() ? 2 : 1;
            if (::poll(entries, count, 50) <= 0) continue;
            for (nfds_t i = 0; i < count; ++i) {
                if (entries[i].revents & POLLIN) Serve(entries[i].fd, label);
            }
        }
    } catch (...) {
        SimLog::Info(label + ": thread ended by an unexpected error");
    }
}

void UdpEndpoint::Serve(int fd, const std::string& label) {
    uint8_t datagram[2048];
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    ssize_t received = ::recvfrom(fd, datagram, sizeof datagram, MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&peer), &peerLength);
    // Receive errors and empty datagrams are ignored without counting.
    if (received <= 0) return;
    const size_t length = static_cast<size_t>(received);
    device_.Counters().Add(Counter::UdpDatagrams);
    device_.Counters().Add(Counter::BytesIn, length);
    SimLog::Debug(label + ": datagram from " + net::AddressText(peer) + ": " +
                  SimLog::Hex(datagram, length));
    // A datagram is one request; its length field must agree with its size.
    if (length < 8 || static_cast<size_t>(Get16(datagram + 4)) + 6 != length) {
        SimLog::Info(label + ": datagram of " + std::to_string(length) +
                     " bytes dropped: length field does not match");
        device_.Counters().Add(Counter::Malformed);
        return;
    }
    // One reply action is taken per well-formed request. dropConnection returns before
    // HandlePacket, so the request has no effect, while noReply returns after the device has
    // handled it.
    ReplyAction action = device_.Faults().NextReply();
    if (action.dropConnection) {
        SimLog::Info(label + ": fault drop_after: request not answered");
        return;
    }
    // The delay is cut short when stop is set.
    if (action.delayMs > 0) net::SleepUnlessStopped(*stop_, action.delayMs);
    ModbusOutcome outcome = device_.HandlePacket(datagram, length, device_.UdpLink(medium_));
    if (!outcome.reply) {
        SimLog::Info(label + ": request dropped: " + outcome.note);
        return;
    }
    if (action.noReply) return;
    // Discovery replies are counted only when the answer is not an exception.
    if (!outcome.exception && ModbusResponder::IsDiscoveryRequest(datagram, length)) {
        device_.Counters().Add(Counter::DiscoveryReplies);
    }
    // A datagram is never split: the fault is for stream links.
    action.splitAt = 0;
    // Answers always leave from the device's own address and port, also for
    // a request that came in as a broadcast.
    for (const std::vector<uint8_t>& reply : ReplyShaper::Shape(outcome.bytes, action)) {
        device_.Counters().Add(Counter::BytesOut, reply.size());
        // Each piece goes back to the sender's address; a failed sendto is only logged and the
        // remaining pieces are still tried.
        ssize_t sent = ::sendto(socket_.Get(), reply.data(), reply.size(), MSG_NOSIGNAL,
                                reinterpret_cast<sockaddr*>(&peer), peerLength);
        if (sent < 0) SimLog::Info(label + ": sendto failed: " + std::strerror(errno));
    }
}

}  // namespace dqxsim
