// dqx scope's server in this process, with a feed the test fills and Beast as
// the client: who is refused (token, Host, Origin, method, limits), what a
// page receives (status, frames that are the feed's exact extremes, replies
// and errors for every bad command), pause, stop, and a clean close.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScopeFeed.h"
#include "ScopePage.h"
#include "ScopeServer.h"
#include "ScopeSocketSession.h"
#include "ScopeTestClient.h"
#include "support/TempDir.h"

namespace dqxcli {
namespace {

using namespace scopetest;

// One rate serves as both the feed's rates and the rate the page is told. At this rate a 2-second
// view is 2000 scans.
constexpr double kRate = 1000;

// The feed's signal: channel A ramps up, channel B down, B has a spike.
double Value(int channel, long long scan) {
    // Channel A repeats every 5000 scans, so inside a column its extremes are the first and last
    // values unless the column crosses a multiple of 5000.
    if (channel == 0) return static_cast<double>(scan % 5000);
    // Channel B falls one per scan except at scan 2345, where it jumps to 9999, so only the column
    // holding that scan may show 9999 as its max.
    return scan == 2345 ? 9999 : -static_cast<double>(scan);
}

// The page comes from the first of several candidate directories that holds it, and the plot
// library from its own directory. The test checks each failure message, then that the served files
// have the token filled in.
TEST(ScopePage, ServesItsFilesWithTheTokenAndSaysWhatIsMissing) {
    dqx::test::TempDir page, plots;
    // The placeholder appears twice, and the expected body shows that both are replaced.
    page.Write("index.html", "<a href=\"scope.js?token={{token}}\">{{token}}</a>");
    page.Write("scope.js", "// token {{token}}");
    page.Write("scope.css", "");
    plots.Write("dygraph.min.js", "// plots");

    // No dygraphs: the error says which package brings it.
    try {
        // dygraph.min.css is not yet in plots, so Load must throw, naming the package that
        // provides it.
        ScopePage::Load("abc", {page.path()}, plots.path());
        ADD_FAILURE() << "a page without dygraph.min.css loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("libjs-dygraphs"), std::string::npos) << e.what();
    }
    plots.Write("dygraph.min.css", "/* plots */");
    // No page where it was looked for: the error names the places.
    try {
        // Neither candidate exists, and the error must list both, joined by ", ".
        ScopePage::Load("abc", {page.File("a"), page.File("b")}, plots.path());
        ADD_FAILURE() << "a missing page loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(page.File("a") + ", " + page.File("b")),
                  std::string::npos)
            << e.what();
    }

    // The first candidate is missing and the second holds the page, so Load falls through to it.
    const ScopePage loaded = ScopePage::Load("abc", {page.File("a"), page.path()}, plots.path());
    ASSERT_NE(loaded.Find("/"), nullptr);
    EXPECT_EQ(loaded.Find("/")->body, "<a href=\"scope.js?token=abc\">abc</a>");
    EXPECT_EQ(loaded.Find("/")->contentType, "text/html; charset=utf-8");
    EXPECT_EQ(loaded.Find("/scope.js")->body, "// token abc");
    EXPECT_EQ(loaded.Find("/dygraph.min.css")->body, "/* plots */");
    // Only the known names are served, with "/" for the index. The file's own name, names without
    // their extension, parent paths, unknown files and the empty path all give nullptr.
    for (const char* path : {"/index.html", "/scope", "/../scope.js", "/dygraph.js", ""})
        EXPECT_EQ(loaded.Find(path), nullptr) << path;
}

// Each test runs a real server on a port the system picks, with a page written to a temporary
// directory and a feed that already holds 3000 scans. stops counts calls of the server's stop
// callback.
class ScopeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("index.html", "<script src=\"scope.js?token={{token}}\"></script>");
        dir.Write("scope.js", "// page");
        dir.Write("scope.css", "/* page */");
        dir.Write("dygraph.min.js", "// plots");
        dir.Write("dygraph.min.css", "/* plots */");
        // A fresh token for each test; every HTTP and WebSocket request below must carry it.
        token = ScopeAccess::NewToken();
        // The feed is filled before the server exists, so the first status and frames already have
        // data.
        Append(3000);
        // The first page candidate is missing on purpose, so Load must fall through to dir. The
        // callback only counts, which lets a test see whether a command asked the scope to stop.
        server = std::make_unique<ScopeServer>(
            feed, ScopePage::Load(token, {dir.File("missing"), dir.path()}, dir.path()), token,
            [this] { ++stops; });
        // Port 0 lets the system choose a free port; Access().Port() reads back the one chosen.
        server->Start(0);
        port = server->Access().Port();
    }
    // PauseHoldsFramesResumeAndStopDoWhatTheySay has already stopped the server by the time this
    // runs, so Stop is called twice there.
    void TearDown() override { server->Stop(); }

    // Scan numbers carry on from appended, so Value(ch, s) is always what the feed holds at scan
    // s. The values are interleaved A, B for each scan.
    void Append(long long scans) {
        std::vector<double> values;
        for (long long s = appended; s < appended + scans; ++s) {
            values.push_back(Value(0, s));
            values.push_back(Value(1, s));
        }
        // Both backlogs are reported as 0.
        feed.Append(values.data(), static_cast<int>(scans), 0, 0);
        appended += scans;
    }

    // The only Host the server should accept besides localhost: the loopback address with the
    // exact port.
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

    http::response<http::string_body> Get(const std::string& target, const std::string& host,
                                          http::verb verb = http::verb::get) {
        return scopetest::Get(port, target, host, verb);
    }
    http::status Upgrade(const std::string& target, const std::string& host,
                         const std::string& origin) {
        return scopetest::Upgrade(port, target, host, origin);
    }
    // EXPECT rather than ASSERT, so a failed open is reported and the later Until calls show what
    // followed.
    std::unique_ptr<Client> Connect() {
        auto client = std::make_unique<Client>();
        EXPECT_TRUE(client->Open(port, token));
        return client;
    }

    dqx::test::TempDir dir;
    // The device name, the two channels and the rate set here come back in the page's status
    // message.
    ScopeFeed feed{ScopeFeed::Setup{"test device", {"A", "B"}, kRate, kRate, true}};
    long long appended = 0;
    std::string token;
    std::atomic<int> stops{0};
    std::unique_ptr<ScopeServer> server;
    int port = 0;
};

// Each row is one request. Beside its status and a part of its body, every response must forbid
// caching, and no refusal may repeat the token.
TEST_F(ScopeServerTest, HttpServesThePageOnlyWithTokenAndHost) {
    const std::string t = "?token=" + token;
    const struct {
        std::string target;
        std::string host;
        http::verb verb;
        http::status status;
        std::string body;  // a part of the body
    } cases[] = {
        {"/" + t, Host(), http::verb::get, http::status::ok,
         "<script src=\"scope.js?token=" + token + "\">"},
        {"/scope.js" + t, "localhost:" + std::to_string(port), http::verb::get, http::status::ok,
         "// page"},
        {"/dygraph.min.js" + t, Host(), http::verb::get, http::status::ok, "// plots"},
        {"/nothing" + t, Host(), http::verb::get, http::status::not_found, "no such file"},
        {"/", Host(), http::verb::get, http::status::forbidden, "needs the token"},
        {"/scope.js", Host(), http::verb::get, http::status::forbidden, "needs the token"},
        {"/?token=" + token.substr(0, 32), Host(), http::verb::get, http::status::forbidden,
         "needs the token"},
        {"/" + t, "evil.example:" + std::to_string(port), http::verb::get, http::status::forbidden,
         "answers only to 127.0.0.1"},
        {"/" + t, "127.0.0.1", http::verb::get, http::status::forbidden, "answers only to"},
        {"/" + t, Host(), http::verb::post, http::status::method_not_allowed, "only GET"},
        {"/live" + t, Host(), http::verb::get, http::status::not_found, "no such file"},
    };
    for (const auto& c : cases) {
        const auto response = Get(c.target, c.host, c.verb);
        EXPECT_EQ(response.result(), c.status) << c.target << " " << c.host;
        EXPECT_NE(response.body().find(c.body), std::string::npos)
            << c.target << ": " << response.body();
        // no-store is required on every answer, refusals included.
        EXPECT_EQ(response[http::field::cache_control], "no-store");
        if (c.status != http::status::ok) {
            // A refused request never gets the token back, whatever Host or path it used.
            EXPECT_EQ(response.body().find(token), std::string::npos);
        }
    }
    // A request larger than any the page makes.
    const auto response = Get("/?token=" + token + "&pad=" + std::string(9000, 'x'), Host());
    // 9000 bytes of padding go beyond the server's request limit, which answers 413 rather than
    // the page.
    EXPECT_EQ(response.result(), http::status::payload_too_large);
}

// Upgrades are refused without the token, with a foreign or empty Origin, with a foreign Host, or
// on a path other than /live. Then a proper upgrade succeeds.
TEST_F(ScopeServerTest, WebSocketsNeedTheTokenTheHostAndThePagesOrigin) {
    const std::string live = "/live?token=" + token;
    const struct {
        std::string target;
        std::string host;
        std::string origin;
        http::status refused;
    } cases[] = {
        {"/live", Host(), "http://" + Host(), http::status::forbidden},
        {live, Host(), "http://evil.example", http::status::forbidden},
        {live, Host(), "", http::status::forbidden},
        {live, "evil.example:" + std::to_string(port),
         "http://evil.example:" + std::to_string(port), http::status::forbidden},
        {"/other?token=" + token, Host(), "http://" + Host(), http::status::not_found},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Upgrade(c.target, c.host, c.origin), c.refused) << c.target << " " << c.origin;
    // localhost in both Host and Origin is accepted as well as 127.0.0.1.
    EXPECT_EQ(Upgrade(live, "localhost:" + std::to_string(port),
                      "http://localhost:" + std::to_string(port)),
              http::status::switching_protocols);
    Client client;
    // A full WebSocket open through the client passes the same checks.
    EXPECT_TRUE(client.Open(port, live, Host(), "http://" + Host()));
}

// A 2-second view in 100 columns is requested. The test then waits for a frame of that view that
// includes scans appended afterwards, and checks every column against extremes recomputed from
// Value.
TEST_F(ScopeServerTest, FramesHoldTheFeedsExtremesPerColumn) {
    auto client = Connect();
    const Json::Value status = client->Until("status");
    EXPECT_EQ(status["device"].asString(), "test device");
    EXPECT_EQ(status["channels"].size(), 2u);
    EXPECT_EQ(status["rate"].asDouble(), kRate);
    EXPECT_EQ(status["state"].asString(), "streaming");

    // 2 s at 1000 scans per second gives 2000 scans; spread over 100 columns, that is 20 scans per
    // column.
    client->Send(R"({"cmd":"view","seconds":2,"columns":100})");
    std::vector<std::string> frames;
    EXPECT_EQ(client->Until("ok", &frames)["command"].asString(), "view");
    // The stream moves on while the page watches.
    std::optional<Frame> frame;
    // Up to 50 rounds, each appending 500 scans and reading up to the next binary frame.
    for (int round = 0; round < 50 && !frame; ++round) {
        Append(500);
        std::string text;
        bool binary = false;
        // Text messages are skipped. Next returns false once the socket closes, which the assert
        // after the loop catches.
        while (client->Next(&text, &binary) && !binary) {
        }
        ASSERT_TRUE(binary) << "the socket closed";
        Frame d = Frame::Decode(text);
        // Frames from before the view took effect, or holding only the first 3000 scans, are
        // passed over.
        if (d.header["windowScans"].asInt64() == 2000 && d.header["end"].asInt64() > 3000)
            frame = d;
    }
    ASSERT_TRUE(frame) << "no frame of the new view came";
    const long long end = frame->header["end"].asInt64();
    EXPECT_EQ(frame->header["rate"].asDouble(), kRate);
    // With more than 2000 scans held, the window is full, so it starts exactly 2000 scans before
    // end.
    EXPECT_EQ(frame->header["first"].asInt64(), end - 2000);
    EXPECT_EQ(frame->header["columnScans"].asInt64(), 20);
    for (size_t c = 0; c < frame->starts.size(); ++c) {
        const long long first = static_cast<long long>(frame->starts[c]);
        // The last column runs to end; every other column runs to the next column's start.
        const long long next =
            c + 1 < frame->starts.size() ? static_cast<long long>(frame->starts[c + 1]) : end;
        for (int ch = 0; ch < 2; ++ch) {
            // Value gives whole numbers of at most a few tens of thousands, which float and double
            // hold exactly, so the comparisons below can be exact.
            double low = INFINITY, high = -INFINITY;
            for (long long s = first; s < next; ++s) {
                low = std::min(low, Value(ch, s));
                high = std::max(high, Value(ch, s));
            }
            EXPECT_EQ(frame->min[ch][c], low) << "column " << c << " channel " << ch;
            EXPECT_EQ(frame->max[ch][c], high) << "column " << c << " channel " << ch;
        }
    }
}

// Each bad command must get an error message on the same socket. A raw binary message must be
// rejected too, and a valid command must still be answered afterwards.
TEST_F(ScopeServerTest, BadCommandsAreAnsweredAndTheConnectionLives) {
    auto client = Connect();
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"garbage", "not a JSON command"},
        {R"({"cmd":"fly"})", "unknown command 'fly'"},
        {R"({"cmd":"view","seconds":1e9,"columns":100})", "out of range"},
        {R"({"cmd":"view","seconds":-1,"columns":100})", "out of range"},
        {std::string(5000, '{'), "too long"},
    };
    for (const auto& c : cases) {
        client->Send(c.text);
        // The error message must hold the fragment the row expects.
        const Json::Value error = client->Until("error");
        EXPECT_NE(error["message"].asString().find(c.error), std::string::npos)
            << c.text.substr(0, 40) << " -> " << error["message"].asString();
    }
    // A binary message is not a JSON command, so the error must mention JSON text.
    client->ws.binary(true);
    client->ws.write(asio::buffer(std::string("\x01\x02")));
    EXPECT_NE(client->Until("error")["message"].asString().find("JSON text"), std::string::npos);
    // Still serving.
    client->Send(R"({"cmd":"pause"})");
    // After all those errors, the same connection still answers a valid command.
    EXPECT_EQ(client->Until("ok")["command"].asString(), "pause");

    // A message beyond what a command can be is refused by closing, with the
    // code that says why (the server may close before it is all sent).
    client->Send(std::string(ScopeSocketSession::kMaxMessageBytes + 1, 'x'));
    std::string text;
    bool binary = false;
    // Drains every message until the server closes the socket.
    while (client->Next(&text, &binary)) {
    }
    // The close code says the message was too big.
    EXPECT_EQ(client->ws.reason().code, websocket::close_code::too_big);
    // No bad input may reach the stop callback.
    EXPECT_EQ(stops, 0) << "no bad input stops the scope";
}

TEST_F(ScopeServerTest, PauseHoldsFramesResumeAndStopDoWhatTheySay) {
    auto client = Connect();
    client->Send(R"({"cmd":"view","seconds":1,"columns":50})");
    client->Until("ok");
    client->Send(R"({"cmd":"pause"})");
    // The ok reply confirms the pause before the test starts watching for frames.
    EXPECT_EQ(client->Until("ok")["command"].asString(), "pause");
    // After the reply, statuses go on and frames do not, while the stream
    // moves on.
    std::vector<std::string> frames;
    // Each round appends 100 scans and waits for a status that still says paused. Any frame that
    // arrives on the way is collected in frames, which must stay empty.
    for (int i = 0; i < 3; ++i) {
        Append(100);
        const Json::Value status = client->Until("status", &frames);
        EXPECT_TRUE(status["paused"].asBool());
    }
    EXPECT_TRUE(frames.empty()) << frames.size() << " frame(s) came during the pause";
    client->Send(R"({"cmd":"resume"})");
    EXPECT_EQ(client->Until("ok")["command"].asString(), "resume");
    std::string text;
    bool binary = false;
    // After resume, text messages are skipped until the next binary frame.
    while (client->Next(&text, &binary) && !binary) {
    }
    EXPECT_TRUE(binary) << "frames come again";
    // The first frame after resume ends at the newest scan, so it reflects the scans appended
    // during the pause.
    EXPECT_EQ(Frame::Decode(text).header["end"].asInt64(), appended);

    client->Send(R"({"cmd":"stop"})");
    EXPECT_EQ(client->Until("ok")["command"].asString(), "stop");
    // Waits up to 400 × 50 ms for the stop command to reach the callback.
    for (int i = 0; i < 400 && stops == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One stop command gives exactly one call.
    EXPECT_EQ(stops, 1);

    // The owner stops the stream and the server: the page gets the last
    // status and a normal close.
    feed.Stop("stopped from the page");
    // Stop runs on its own thread so that this one can read the final messages and the close while
    // the server is shutting down. The thread is joined after the socket ends.
    std::thread stopper([this] { server->Stop(); });
    Json::Value last;
    // Only the last text message is kept; it must be the final status.
    while (client->Next(&text, &binary))
        if (!binary) last = ParseJson(text);
    stopper.join();
    // The last status shows the feed's stop and the reason given to it.
    EXPECT_EQ(last["state"].asString(), "stopped");
    EXPECT_EQ(last["stopReason"].asString(), "stopped from the page");
    EXPECT_EQ(client->ws.reason().code, websocket::close_code::normal);
}

// Every one of the kMaxViewers pages receives a status before the next opens, so all are fully
// connected. One more upgrade is then refused with 503.
TEST_F(ScopeServerTest, OnlySoManyPagesAtOnce) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < ScopeServer::kMaxViewers; ++i) {
        clients.push_back(Connect());
        clients.back()->Until("status");
    }
    EXPECT_EQ(Upgrade("/live?token=" + token, Host(), "http://" + Host()),
              http::status::service_unavailable);
    // One closes; another may come.
    clients.front()->ws.close(websocket::close_code::normal);
    bool opened = false;
    // The server may see the close after a short delay, so the test retries for up to 100 × 50 ms.
    for (int i = 0; i < 100 && !opened; ++i) {
        Client again;
        opened = again.Open(port, "/live?token=" + token, Host(), "http://" + Host());
        if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(opened);
    // The remaining TCP sockets are closed directly, without a WebSocket close handshake.
    for (auto& client : clients) client->ws.next_layer().close();
}

}  // namespace
}  // namespace dqxcli
