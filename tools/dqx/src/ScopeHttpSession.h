// One TCP connection to the scope's server while it speaks HTTP: each request
// is checked (ScopeAccess), then answered with a file of the page, a refusal,
// or, for a WebSocket upgrade to /live, handed to a ScopeSocketSession.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>

namespace dqxcli {

class ScopeServer;

class ScopeHttpSession : public std::enable_shared_from_this<ScopeHttpSession> {
public:
    // Limits of a request: the page's requests are a few hundred bytes.
    static constexpr size_t kMaxHeaderBytes = 8 * 1024;
    static constexpr size_t kMaxBodyBytes = 1024;

    // ticket counts the connection while any session holds it.
    ScopeHttpSession(boost::asio::ip::tcp::socket socket, ScopeServer& server,
                     std::shared_ptr<void> ticket);
    void Run();
    // The server is stopping: ends the connection now.
    void Close();

private:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void Read();
    void OnRead(const boost::beast::error_code& error, size_t bytes);
    void Answer(const boost::beast::http::request<boost::beast::http::string_body>& request);
    Response Make(boost::beast::http::status status, const std::string& contentType,
                  std::string body) const;
    void Send(Response response, bool close);

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::shared_ptr<Response> response_;  // held until it is written
    ScopeServer& server_;
    std::shared_ptr<void> ticket_;
};

}  // namespace dqxcli
