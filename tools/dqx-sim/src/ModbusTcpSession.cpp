/*
 * Serves one client connection in a loop. Run polls the socket, appends received bytes to a
 * pending buffer and cuts whole requests from it using the length field. Answer takes the fault
 * action from the device's FaultPlan, lets the device handle the packet, then shapes and sends the
 * reply. The loop ends when stop is set, when poll fails, when the client closes, on an impossible
 * length field, or when Answer returns false.
 */
#include "ModbusTcpSession.h"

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

ModbusTcpSession::ModbusTcpSession(SimDevice& device, UniqueFd connection, std::string peer,
                                   const std::atomic<bool>& stop)
    : device_(device),
      connection_(std::move(connection)),
      peer_(std::move(peer)),
      stop_(stop),
      label_("device " + std::to_string(device.Index()) + ": " + peer_) {}

void ModbusTcpSession::Run() {
    SimLog::Info(label_ + ": Modbus TCP connection opened");
    std::vector<uint8_t> pending;
    uint8_t chunk[4096];
    while (!stop_.load()) {
        // The 50 ms poll lets the loop notice stop_ within about that time even when the
        // connection is idle.
        int events = net::Wait(connection_.Get(), POLLIN, 50);
        if (events < 0) break;
        if (events == 0) continue;
        ssize_t received = ::recv(connection_.Get(), chunk, sizeof chunk, 0);
        // Interrupted or would-block reads are retried. Zero bytes or any other error means the
        // connection is finished.
        if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (received <= 0) {
            SimLog::Info(label_ + ": connection closed by the client");
            return;
        }
        device_.Counters().Add(Counter::BytesIn, static_cast<uint64_t>(received));
        pending.insert(pending.end(), chunk, chunk + received);
        // Six bytes reach through the length field: bytes 4–5 holding 6 give a 12-byte request.
        while (pending.size() >= 6) {
            size_t total = static_cast<size_t>(Get16(&pending[4])) + 6;
            // Below 8 bytes a request cannot hold a unit and a function. After a bad length the
            // stream cannot be realigned, so the connection is closed.
            if (total < 8 || total > kMaxRequest) {
                SimLog::Info(label_ + ": length field " + std::to_string(total - 6) +
                             " is impossible; closing the connection (bytes: " +
                             SimLog::Hex(pending.data(), pending.size()) + ")");
                device_.Counters().Add(Counter::Malformed);
                return;
            }
            // Waits for the rest of this request.
            if (pending.size() < total) break;
            bool keep = Answer(pending.data(), total);
            // Erased only after Answer returns, so the pointer it was given stays valid during the
            // call.
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
            if (!keep) return;
        }
    }
}

bool ModbusTcpSession::Answer(const uint8_t* request, size_t length) {
    SimLog::Debug(label_ + ": request " + SimLog::Hex(request, length));
    // The fault action is taken before the device sees the request, so a dropped connection leaves
    // the registers untouched.
    ReplyAction action = device_.Faults().NextReply();
    if (action.dropConnection) {
        SimLog::Info(label_ + ": fault drop_after: closing the connection");
        device_.Counters().Add(Counter::TcpDropped);
        return false;
    }
    if (action.delayMs > 0) net::SleepUnlessStopped(stop_, action.delayMs);
    ModbusOutcome outcome = device_.HandlePacket(request, length, device_.TcpLink());
    // A request the decoder drops gets no answer, but the connection stays open.
    if (!outcome.reply) {
        SimLog::Info(label_ + ": request dropped: " + outcome.note);
        return true;
    }
    // Checked after HandlePacket, so a swallowed request still takes effect (writes are applied)
    // even though nothing is sent.
    if (action.noReply) {
        SimLog::Info(label_ + ": fault no_reply: request swallowed");
        return true;
    }
    // Shape may return several pieces; each goes out through its own SendAll.
    const std::vector<std::vector<uint8_t>> writes = ReplyShaper::Shape(outcome.bytes, action);
    for (size_t i = 0; i < writes.size(); ++i) {
        const std::vector<uint8_t>& write = writes[i];
        // The rest of a split answer follows after the pause.
        if (i > 0 && action.splitAt > 0 && action.splitPauseMs > 0)
            net::SleepUnlessStopped(stop_, action.splitPauseMs);
        SimLog::Debug(label_ + ": answer " + SimLog::Hex(write.data(), write.size()));
        // Counted first, so that a client that has its answer sees it counted.
        device_.Counters().Add(Counter::BytesOut, write.size());
        // Any failed send closes the connection.
        if (!net::SendAll(connection_.Get(), write.data(), write.size())) {
            SimLog::Info(label_ + ": send failed: " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace dqxsim
