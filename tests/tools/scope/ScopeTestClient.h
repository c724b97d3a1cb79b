// What the scope tests use to talk to dqx scope's server as its page would:
// single HTTP requests, a WebSocket client, and the binary frame decoded.
// Every wait is bounded (kTimeout), so a server that stops answering fails
// the test instead of hanging it.
#pragma once

#include <json/json.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dqxcli::scopetest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kTimeout = std::chrono::seconds(30);

inline Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

// A frame as the page reads it; valid is false when its layout is wrong.
struct Frame {
    bool valid = false;
    Json::Value header;
    std::vector<double> starts;
    std::vector<std::vector<float>> min, max;

    long long End() const { return header["end"].asInt64(); }
    long long ColumnEnd(size_t c) const {
        return c + 1 < starts.size() ? static_cast<long long>(starts[c + 1]) : End();
    }

    static Frame Decode(const std::string& data) {
        Frame frame;
        if (data.size() < 8 || data.compare(0, 4, "DQXF") != 0) return frame;
        uint32_t length = 0;
        for (int i = 3; i >= 0; --i)
            length = (length << 8) | static_cast<unsigned char>(data[4 + static_cast<size_t>(i)]);
        if (8 + static_cast<size_t>(length) > data.size()) return frame;
        frame.header = ParseJson(data.substr(8, length));
        size_t offset = 8 + length;
        const size_t n = frame.header["columns"].asUInt64();
        const size_t k = frame.header["channels"].asUInt64();
        if (offset % 8 != 0 || data.size() != offset + n * 8 + k * n * 8) return frame;
        // The wire is little-endian, as this test's machine is.
        auto take = [&](void* out, size_t bytes) {
            std::memcpy(out, data.data() + offset, bytes);
            offset += bytes;
        };
        frame.starts.resize(n);
        for (double& s : frame.starts) take(&s, 8);
        frame.min.assign(k, std::vector<float>(n));
        frame.max.assign(k, std::vector<float>(n));
        for (size_t c = 0; c < k; ++c) {
            for (float& v : frame.min[c]) take(&v, 4);
            for (float& v : frame.max[c]) take(&v, 4);
        }
        frame.valid = true;
        return frame;
    }
};

// One HTTP request on a connection of its own.
inline http::response<http::string_body> Get(int port, const std::string& target,
                                             const std::string& host,
                                             http::verb verb = http::verb::get) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(kTimeout);
    stream.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, host);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
}

// The answer to a WebSocket upgrade as a browser asks for it.
inline http::status Upgrade(int port, const std::string& target, const std::string& host,
                            const std::string& origin) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(kTimeout);
    stream.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    if (!origin.empty()) request.set(http::field::origin, origin);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response.result();
}

// A page's WebSocket.
class Client {
public:
    bool Open(int port, const std::string& token) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        return Open(port, "/live?token=" + token, host, "http://" + host);
    }
    bool Open(int port, const std::string& target, const std::string& host,
              const std::string& origin) {
        beast::error_code error;
        beast::get_lowest_layer(ws).expires_after(kTimeout);
        beast::get_lowest_layer(ws).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            error);
        if (error) return false;
        ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
            if (!origin.empty()) r.set(http::field::origin, origin);
        }));
        ws.handshake(host, target, error);
        return !error;
    }
    // The next message; false once the socket is closed.
    bool Next(std::string* text, bool* binary) {
        beast::get_lowest_layer(ws).expires_after(kTimeout);
        beast::flat_buffer buffer;
        beast::error_code error;
        ws.read(buffer, error);
        if (error) return false;
        *text = beast::buffers_to_string(buffer.data());
        *binary = ws.got_binary();
        return true;
    }
    // Text messages until one of type (null if none came in time); frames on
    // the way are kept in *frames.
    Json::Value Until(const std::string& type, std::vector<std::string>* frames = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        std::string text;
        bool binary = false;
        while (std::chrono::steady_clock::now() < deadline && Next(&text, &binary)) {
            if (binary) {
                if (frames) frames->push_back(text);
                continue;
            }
            Json::Value message = ParseJson(text);
            if (message["type"].asString() == type) return message;
        }
        return Json::Value();
    }
    // The next frame that satisfies wanted, or an invalid one.
    template <typename Wanted>
    Frame NextFrame(Wanted wanted) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        std::string text;
        bool binary = false;
        while (std::chrono::steady_clock::now() < deadline && Next(&text, &binary)) {
            if (!binary) continue;
            Frame frame = Frame::Decode(text);
            if (!frame.valid) return frame;
            if (wanted(frame)) return frame;
        }
        return Frame();
    }
    // False when the server had closed the socket.
    bool Send(const std::string& text) {
        beast::get_lowest_layer(ws).expires_after(kTimeout);
        beast::error_code error;
        ws.text(true);
        ws.write(asio::buffer(text), error);
        return !error;
    }

    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
};

}  // namespace dqxcli::scopetest
