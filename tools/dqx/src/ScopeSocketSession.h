// One open page's WebSocket: commands in (ScopeMessage), frames, status and
// replies out (ScopeWire). Writes go one at a time from a short queue that
// holds at most one frame and one status (a newer one replaces neither: it
// waits for the next tick), so a page that reads slowly gets fewer frames and
// the memory a connection takes stays small.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <string>

namespace dqxcli {

class ScopeServer;

class ScopeSocketSession : public std::enable_shared_from_this<ScopeSocketSession> {
public:
    // Commands are small; a longer message is answered with an error, and
    // one longer than this closes the connection (close code 1009).
    static constexpr size_t kMaxMessageBytes = 16 * 1024;
    // Replies a page may leave unread before it is cut off.
    static constexpr size_t kMaxQueued = 64;
    // The view until the page asks for its own.
    static constexpr double kDefaultSeconds = 5;
    static constexpr int kDefaultColumns = 1000;

    ScopeSocketSession(boost::asio::ip::tcp::socket socket, ScopeServer& server,
                       std::shared_ptr<void> ticket);
    // Completes the upgrade the request asked for.
    void Run(boost::beast::http::request<boost::beast::http::string_body> request);
    // On the server's tick: a frame when one is due, and the status when asked.
    void Tick(bool sendStatus);
    // The scope is stopping: the last status, then a normal close.
    void Finish();

private:
    enum class Kind { kReply, kStatus, kFrame };
    struct Outgoing {
        std::string data;
        Kind kind;
    };

    void OnAccept(const boost::beast::error_code& error);
    void Read();
    void OnRead(const boost::beast::error_code& error, size_t bytes);
    void Handle(const std::string& text);
    void Queue(std::string data, Kind kind);
    void WriteNext();
    void OnWrite(const boost::beast::error_code& error, size_t bytes);

    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    boost::beast::flat_buffer incoming_;
    std::deque<Outgoing> queue_;
    ScopeServer& server_;
    std::shared_ptr<void> ticket_;
    bool open_ = false;     // the upgrade is done and the socket not closed
    bool writing_ = false;  // a write is on its way
    bool closing_ = false;  // Finish() was called
    bool closeSent_ = false;
    boost::beast::websocket::close_code closeCode_ = boost::beast::websocket::close_code::normal;
    std::string closeText_ = "the scope stopped";
    bool paused_ = false;
    bool viewChanged_ = true;
    double seconds_ = kDefaultSeconds;
    int columns_ = kDefaultColumns;
    long long lastEnd_ = -1;  // the end of the last frame sent
    long long seq_ = 0;
};

}  // namespace dqxcli
