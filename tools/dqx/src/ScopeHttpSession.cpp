/*
 * Serves one TCP connection of the scope's server. Run starts a read loop. Each request is parsed
 * under size limits and an idle timer, checked by ScopeAccess, then answered with a page file or
 * an error through Send, which reads the next request unless the connection is to close. A
 * permitted WebSocket upgrade on /live hands the socket, the parsed request and the ticket to a
 * ScopeSocketSession. Every pending handler holds a shared_ptr to the session, so the session
 * lives until its last handler finishes.
 */
#include "ScopeHttpSession.h"

#include <boost/beast/websocket.hpp>
#include <chrono>

#include "ScopeServer.h"
#include "ScopeSocketSession.h"

namespace dqxcli {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {
// A connection that sends nothing for this long is closed.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
// The path the page opens its WebSocket on.
constexpr std::string_view kLivePath = "/live";
}  // namespace

ScopeHttpSession::ScopeHttpSession(boost::asio::ip::tcp::socket socket, ScopeServer& server,
                                   std::shared_ptr<void> ticket)
    : stream_(std::move(socket)), server_(server), ticket_(std::move(ticket)) {}

void ScopeHttpSession::Run() {
    Read();
}

void ScopeHttpSession::Close() {
    // Errors are ignored because the connection is dropped either way.
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
}

void ScopeHttpSession::Read() {
    // A beast parser handles one message, so each request gets a fresh parser. buffer_ is kept, so
    // bytes already read past the previous request are not lost.
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&ScopeHttpSession::OnRead, shared_from_this()));
}

void ScopeHttpSession::OnRead(const beast::error_code& error, size_t) {
    // The client closed its side cleanly. Only the send side is shut, no new read is started, and
    // the session ends when its handlers release it.
    if (error == http::error::end_of_stream) {
        beast::error_code ignored;
        stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        return;
    }
    if (error == http::error::header_limit || error == http::error::body_limit) {
        Send(Make(http::status::payload_too_large, "text/plain; charset=utf-8",
                  "dqx scope: the request is too large\n"),
             true);
        return;
    }
    if (error) {
        // A request that is no HTTP gets an answer that says so; a dropped or
        // timed-out connection is just over.
        if (error.category() == http::make_error_code(http::error::bad_target).category())
            Send(Make(http::status::bad_request, "text/plain; charset=utf-8",
                      "dqx scope: not an HTTP request\n"),
                 true);
        return;
    }
    try {
        // An exception from Answer is reported to the server, and the connection is closed rather
        // than left mid-request.
        Answer(parser_->get());
    } catch (const std::exception& e) {
        server_.Report(std::string("answering a request: ") + e.what());
        Close();
    }
}

void ScopeHttpSession::Answer(const http::request<http::string_body>& request) {
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view host(request[http::field::host].data(),
                                request[http::field::host].size());
    const std::string_view origin(request[http::field::origin].data(),
                                  request[http::field::origin].size());
    const bool upgrade = beast::websocket::is_upgrade(request);
    // Access is checked before the path, so even a request for a missing file needs the Host and
    // the token.
    const std::string refusal = server_.Access().Refusal(target, host, origin, upgrade);
    if (!refusal.empty()) {
        Send(Make(http::status::forbidden, "text/plain; charset=utf-8",
                  "dqx scope: " + refusal + "\n"),
             true);
        return;
    }
    const std::string_view path = ScopeAccess::PathOf(target);
    if (upgrade) {
        if (path != kLivePath) {
            Send(Make(http::status::not_found, "text/plain; charset=utf-8",
                      "dqx scope: live data is at " + std::string(kLivePath) + "\n"),
                 true);
        } else if (!server_.ViewerSlotFree()) {
            Send(
                Make(http::status::service_unavailable, "text/plain; charset=utf-8",
                     server_.Stopping() ? "dqx scope: the scope is stopping\n"
                                        : "dqx scope: " + std::to_string(ScopeServer::kMaxViewers) +
                                              " pages are open already; close one first\n"),
                true);
        } else {
            // The idle timer is cleared before the socket is taken out of stream_, so it cannot
            // fire on the handed-off connection.
            stream_.expires_never();
            auto viewer = std::make_shared<ScopeSocketSession>(stream_.release_socket(), server_,
                                                               std::move(ticket_));
            // The viewer is registered before it runs. parser_->release() hands it the upgrade
            // request that was already read.
            server_.AddViewer(viewer);
            viewer->Run(parser_->release());
        }
        return;
    }
    // Methods other than GET are answered and the connection is closed. Found and not-found files
    // follow the client's keep-alive.
    if (request.method() != http::verb::get) {
        Response response = Make(http::status::method_not_allowed, "text/plain; charset=utf-8",
                                 "dqx scope: only GET is served\n");
        response.set(http::field::allow, "GET");
        Send(std::move(response), true);
        return;
    }
    const ScopePage::File* file = server_.Page().Find(path);
    if (file == nullptr) {
        Send(
            Make(http::status::not_found, "text/plain; charset=utf-8", "dqx scope: no such file\n"),
            !request.keep_alive());
        return;
    }
    Send(Make(http::status::ok, file->contentType, file->body), !request.keep_alive());
}

ScopeHttpSession::Response ScopeHttpSession::Make(http::status status,
                                                  const std::string& contentType,
                                                  std::string body) const {
    // 11 is beast's encoding of HTTP/1.1.
    Response response{status, 11};
    response.set(http::field::server, "dqx scope");
    response.set(http::field::content_type, contentType);
    // The token is in every address: nothing is cached, nothing is sent on as
    // a referrer, and the page runs only its own scripts, talks only to this
    // server and is framed by no other page.
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Frame-Options", "DENY");
    const std::string port = std::to_string(server_.Access().Port());
    response.set("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                 "img-src 'self' data:; connect-src 'self' ws://127.0.0.1:" +
                     port + " ws://localhost:" + port +
                     "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    response.body() = std::move(body);
    // prepare_payload sets Content-Length from the body, which keep-alive needs to delimit
    // responses.
    response.prepare_payload();
    return response;
}

void ScopeHttpSession::Send(Response response, bool close) {
    response.keep_alive(!close);
    // The response is kept in a member because async_write needs it alive until the write
    // completes. The handler then resets it.
    response_ = std::make_shared<Response>(std::move(response));
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, *response_,
                      [self = shared_from_this(), close](const beast::error_code& error, size_t) {
                          self->response_.reset();
                          if (error) return;
                          // When the connection is to close, or the server is stopping, only the
                          // send side is shut and no further read is started.
                          if (close || self->server_.Stopping()) {
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(
                                  boost::asio::ip::tcp::socket::shutdown_send, ignored);
                              return;
                          }
                          self->Read();
                      });
}

}  // namespace dqxcli
