/*
 * Serves one control connection on the calling thread until the peer closes, a socket error
 * occurs, "quit" is answered or the shared stop flag is set. Received bytes collect in pending,
 * and each complete newline-ended line, with a trailing CR removed, goes through
 * ControlCommands::Execute. Its one-line answer is sent before the next line is handled.
 */
#include "ControlSession.h"

#include <poll.h>
#include <sys/socket.h>
#include <cerrno>

#include "NetUtil.h"
#include "SimLog.h"

namespace dqxsim {

ControlSession::ControlSession(ControlCommands& commands, UniqueFd connection, std::string peer,
                               const std::atomic<bool>& stop)
    : commands_(commands),
      connection_(std::move(connection)),
      peer_(std::move(peer)),
      stop_(stop) {}

void ControlSession::Run() {
    SimLog::Info("control: connection from " + peer_);
    std::string pending;
    char chunk[1024];
    while (!stop_.load()) {
        // The 50 ms wait limit lets the loop see stop_ soon after it is set, even on a silent
        // connection.
        int events = net::Wait(connection_.Get(), POLLIN, 50);
        if (events < 0) return;
        if (events == 0) continue;
        ssize_t received = ::recv(connection_.Get(), chunk, sizeof chunk, 0);
        if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (received <= 0) return;
        pending.append(chunk, static_cast<size_t>(received));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            bool close = false;
            std::string answer = commands_.Execute(line, close) + "\n";
            SimLog::Debug("control: '" + line + "' -> " + answer.substr(0, answer.size() - 1));
            if (!net::SendAll(connection_.Get(), reinterpret_cast<const uint8_t*>(answer.data()),
                              answer.size()) ||
                close) {
                return;
            }
        }
        // Checked only after every complete line has been taken out, so the session closes only
        // when an unfinished line grows past kMaxLine.
        if (pending.size() > kMaxLine) {
            const std::string answer = "ERR line too long\n";
            net::SendAll(connection_.Get(), reinterpret_cast<const uint8_t*>(answer.data()),
                         answer.size());
            return;
        }
    }
}

}  // namespace dqxsim
