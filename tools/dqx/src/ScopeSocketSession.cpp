/*
 * Serves one page's WebSocket after its HTTP upgrade. Run accepts the upgrade; after that, one
 * read at a time hands commands to Handle, while the server's Tick pushes frames and status. All
 * outgoing data passes through queue_, and WriteNext and OnWrite write it one message at a time,
 * frames as binary and everything else as text. open_, closing_ and closeSent_ gate the session:
 * Finish or an overfull queue sets closing_, the queue drains, and then a close frame is sent.
 * Each asynchronous handler holds shared_from_this, so the session stays alive while an operation
 * is pending.
 */
#include "ScopeSocketSession.h"

#include <chrono>

#include "ScopeMessage.h"
#include "ScopeServer.h"
#include "ScopeWire.h"

namespace dqxcli {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

ScopeSocketSession::ScopeSocketSession(boost::asio::ip::tcp::socket socket, ScopeServer& server,
                                       std::shared_ptr<void> ticket)
    : socket_(std::move(socket)), server_(server), ticket_(std::move(ticket)) {}

// shared_from_this requires the session to be owned by a shared_ptr before Run is called.
void ScopeSocketSession::Run(beast::http::request<beast::http::string_body> request) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(5);
    // A page that answers no ping for this long is gone.
    timeouts.idle_timeout = std::chrono::seconds(30);
    timeouts.keep_alive_pings = true;
    socket_.set_option(timeouts);
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(beast::http::field::server, "dqx scope");
    }));
    // A message larger than kMaxMessageBytes fails the read, which ends the session in OnRead.
    socket_.read_message_max(kMaxMessageBytes);
    socket_.async_accept(
        request, beast::bind_front_handler(&ScopeSocketSession::OnAccept, shared_from_this()));
}

void ScopeSocketSession::OnAccept(const beast::error_code& error) {
    // A failed handshake leaves open_ false, so Queue and Tick ignore the session and it ends once
    // no handler holds it.
    if (error) return;
    open_ = true;
    // A page whose upgrade completes after CloseAll still gets a final status and a close.
    if (server_.Stopping()) {
        Finish();
        return;
    }
    // The page gets a status before any frame or reply.
    Queue(ScopeWire::Status(server_.Feed(), paused_), Kind::kStatus);
    Read();
}

void ScopeSocketSession::Read() {
    socket_.async_read(incoming_,
                       beast::bind_front_handler(&ScopeSocketSession::OnRead, shared_from_this()));
}

void ScopeSocketSession::OnRead(const beast::error_code& error, size_t) {
    if (error) {
        // Closed by the page, timed out, or refused for its size (Beast has
        // sent the close frame that says so): the session ends.
        open_ = false;
        return;
    }
    const bool text = socket_.got_text();
    std::string message = beast::buffers_to_string(incoming_.data());
    // The buffer is emptied after the copy so the next message starts fresh.
    incoming_.consume(incoming_.size());
    try {
        if (!text)
            Queue(ScopeWire::Error("", "commands are JSON text, not binary messages"),
                  Kind::kReply);
        else
            Handle(message);
    } catch (const std::exception& e) {
        server_.Report(std::string("handling a command from the page: ") + e.what());
        Queue(ScopeWire::Error("", "the command could not be handled"), Kind::kReply);
    }
    // A read is re-armed only while the socket is open and not closing; otherwise this handler is
    // the last read to hold the session.
    if (open_ && !closing_) Read();
}

void ScopeSocketSession::Handle(const std::string& text) {
    const ScopeMessage message = ScopeMessage::Parse(text);
    switch (message.kind) {
        case ScopeMessage::Kind::kInvalid:
            Queue(ScopeWire::Error(message.command, message.error), Kind::kReply);
            return;
        case ScopeMessage::Kind::kView:
            // viewChanged_ forces a frame on the next tick even when no new scans have arrived.
            seconds_ = message.seconds;
            columns_ = message.columns;
            viewChanged_ = true;
            break;
        case ScopeMessage::Kind::kPause:
            paused_ = true;
            break;
        case ScopeMessage::Kind::kResume:
            paused_ = false;
            // Resume also forces a frame, so the page catches up at once.
            viewChanged_ = true;
            break;
        case ScopeMessage::Kind::kStop:
            break;
    }
    // The reply follows any frame already queued: after "ok" for a pause no
    // frame comes.
    Queue(ScopeWire::Ok(message.command), Kind::kReply);
    // RequestStop comes after "ok" is queued, so the reply is already waiting before the owner is
    // told to stop.
    if (message.kind == ScopeMessage::Kind::kStop) server_.RequestStop();
}

void ScopeSocketSession::Tick(bool sendStatus) {
    if (!open_ || closing_) return;
    bool frameQueued = false, statusQueued = false;
    // At most one frame and one status wait at a time, so a page that reads slowly gets fewer of
    // them instead of a backlog.
    for (const Outgoing& item : queue_) {
        frameQueued |= item.kind == Kind::kFrame;
        statusQueued |= item.kind == Kind::kStatus;
    }
    if (sendStatus && !statusQueued)
        Queue(ScopeWire::Status(server_.Feed(), paused_), Kind::kStatus);
    if (paused_ || frameQueued) return;
    ScopeFeed& feed = server_.Feed();
    // A frame is built only when the view changed or feed.Scans() differs from the end of the last
    // frame; with lastEnd_ 5000 and Scans() 5000 nothing is sent.
    if (!viewChanged_ && feed.Scans() == lastEnd_) return;
    const ScopeDecimator::Frame frame = feed.Frame(seconds_, columns_);
    lastEnd_ = frame.end;
    viewChanged_ = false;
    // An empty frame still records its end, so the same empty state is not rebuilt on every tick.
    if (frame.Columns() == 0) return;
    // seq_ advances only for frames that are actually queued.
    Queue(ScopeWire::Frame(frame, ++seq_, feed.GetSetup().rate), Kind::kFrame);
}

void ScopeSocketSession::Finish() {
    // Once closing has begun, further calls do nothing.
    if (closing_) return;
    closing_ = true;
    if (!open_) {
        // The upgrade is still on its way: the connection just ends.
        beast::get_lowest_layer(socket_).close();
        return;
    }
    // The last status goes ahead of the close frame, which WriteNext sends once the queue drains.
    Queue(ScopeWire::Status(server_.Feed(), paused_), Kind::kStatus);
}

void ScopeSocketSession::Queue(std::string data, Kind kind) {
    if (!open_ || closeSent_) return;
    if (queue_.size() >= kMaxQueued) {
        // The page sends commands and reads none of the replies: what waits
        // is dropped (but the message being written) and the socket closes.
        queue_.erase(queue_.begin() + (writing_ ? 1 : 0), queue_.end());
        closing_ = true;
        closeCode_ = websocket::close_code::policy_error;
        closeText_ = "too many replies left unread";
        WriteNext();
        return;
    }
    queue_.push_back(Outgoing{std::move(data), kind});
    WriteNext();
}

void ScopeSocketSession::WriteNext() {
    // Only one write may be outstanding on the stream, so writing_ serialises them.
    if (writing_ || closeSent_ || !open_) return;
    if (queue_.empty()) {
        if (closing_) {
            closeSent_ = true;
            socket_.async_close(
                websocket::close_reason(closeCode_, closeText_),
                [self = shared_from_this()](const beast::error_code&) { self->open_ = false; });
        }
        return;
    }
    writing_ = true;
    // Frames go out as binary messages; replies and status go out as text.
    socket_.binary(queue_.front().kind == Kind::kFrame);
    socket_.async_write(
        boost::asio::buffer(queue_.front().data),
        beast::bind_front_handler(&ScopeSocketSession::OnWrite, shared_from_this()));
}

void ScopeSocketSession::OnWrite(const beast::error_code& error, size_t) {
    writing_ = false;
    // The written item is popped only on completion, because its buffer had to outlive the write.
    queue_.pop_front();
    if (error) {
        open_ = false;
        // On a write error everything still queued is dropped and the session ends.
        queue_.clear();
        return;
    }
    WriteNext();
}

}  // namespace dqxcli
