// dqx scope as a program against dqx-sim on 127.0.0.1, with a WebSocket
// client in the page's place: command lines it refuses, the frames it serves
// (the simulator's exact ramp), and every way it ends: Stop from the page
// (status 0), Ctrl-C (130), and a device that goes away, which the page is
// shown until the user stops (1).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "ScopeTestClient.h"
#include "support/ChildProcess.h"
#include "support/SimProcess.h"

namespace dqxcli {
namespace {

using dqx::test::ChildProcess;
using namespace scopetest;
using SteadyClock = std::chrono::steady_clock;

// Runs the CLI's scope command as a child process against a simulator started for each test, and
// talks to it over WebSocket in place of the page. SetUp starts the simulator and keeps its
// address and stream port. Start launches scope with them plus AIN0 and AIN1 at 1000 Hz raw, then
// parses the port and token from the first line of output; Client::Open needs both.
// ExpectRampFrame asks for a 1 s view and recomputes every column's min and max from the
// simulator's formula. Each test then ends the scope in a different way and checks its exit status
// and standard error.
constexpr double kRate = 1000;
// Listed in --channels order, so channel index ch of a frame reads kAddresses[ch].
const std::vector<int> kAddresses = {0, 2};  // AIN0, AIN1

// dqx-sim's signal: raw(a, s) = (1000 a + s) mod 65535 for address a in scan s.
double Raw(int address, long long scan) {
    // Worked: address 2 at scan 5 gives 2005; address 0 at scan 65535 wraps to 0.
    return static_cast<double>((1000LL * address + scan) % 65535);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A port of 127.0.0.1 held open by a listener of the test.
class HeldPort {
public:
    // sin_port stays zero, so bind takes a free port that getsockname then reads back. If any step
    // fails, port_ stays 0, which callers check. The listener keeps the port taken for as long as
    // the object lives.
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    // Closing frees the port, which the Ctrl-C test relies on when its probe goes out of scope.
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class ScopeCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.StartLocalK5(&address, &streamPort)); }

    std::vector<std::string> Arguments(const std::vector<std::string>& extra) const {
        // The constants are named: the test does not depend on where the build tree is.
        std::vector<std::string> arguments = {
            "scope",  address, "--stream-port", streamPort,    "--channels",         "AIN0,AIN1",
            "--rate", "1000",  "--raw",         "--constants", DQX_SHIPPED_CONSTANTS};
        // Extras follow the fixed arguments, so a test can add flags such as --port.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // Starts dqx scope and reads the address it prints: its port and token.
    bool Start(ChildProcess& child, const std::vector<std::string>& extra = {}) {
        if (!child.Start(DQX_CLI_EXECUTABLE, Arguments(extra))) return false;
        // Polls in 100 ms steps until a newline appears, the child exits (Wait gives a status of 0
        // or more), or 30 s pass.
        const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
        while (child.Output().find('\n') == std::string::npos && SteadyClock::now() < deadline)
            if (child.Wait(100) >= 0) break;
        std::smatch match;
        const std::string line = child.Output().substr(0, child.Output().find('\n'));
        // The whole first line must match: loopback address, a decimal port and a 64-character
        // lowercase hex token, which later feed Client::Open.
        if (!std::regex_match(
                line, match,
                std::regex("http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{64})"))) {
            ADD_FAILURE() << "no address printed: " << child.Output() << child.Errors();
            return false;
        }
        port = std::stoi(match[1]);
        token = match[2];
        return true;
    }

    // The first frame of at least a second of scans, checked against the ramp.
    void ExpectRampFrame(Client& client) {
        client.Send(R"({"cmd":"view","seconds":1,"columns":100})");
        // One second at kRate is 1000 scans. Frames with another window size, or ending before
        // scan 1000, are skipped, so early frames with too few scans don't fail the test.
        const Frame frame = client.NextFrame([](const Frame& f) {
            return f.header["windowScans"].asInt64() == 1000 && f.End() >= 1000;
        });
        ASSERT_TRUE(frame.valid) << "no frame of a 1 s window";
        EXPECT_EQ(frame.header["rate"].asDouble(), kRate);
        // A window of 1000 scans that ends at End starts at End minus 1000, so End is one past the
        // last scan.
        EXPECT_EQ(frame.header["first"].asInt64(), frame.End() - 1000);
        ASSERT_EQ(frame.min.size(), 2u);
        // Column c covers scans from starts[c] up to ColumnEnd(c), exclusive. Because the ramp
        // rises by one per scan, a lost, repeated or shifted scan changes an extreme.
        for (size_t c = 0; c < frame.starts.size(); ++c) {
            const long long first = static_cast<long long>(frame.starts[c]);
            const long long last = frame.ColumnEnd(c) - 1;
            for (size_t ch = 0; ch < 2; ++ch) {
                // The starting values are the ends of Raw's range, so the first scan sets both.
                double low = 65535, high = 0;
                for (long long s = first; s <= last; ++s) {
                    low = std::min(low, Raw(kAddresses[ch], s));
                    high = std::max(high, Raw(kAddresses[ch], s));
                }
                EXPECT_EQ(frame.min[ch][c], low) << "column " << c << " channel " << ch;
                EXPECT_EQ(frame.max[ch][c], high) << "column " << c << " channel " << ch;
            }
        }
    }

    simtest::SimProcess sim;
    std::string address;
    std::string streamPort;
    int port = 0;
    std::string token;
};

TEST_F(ScopeCli, RefusesBadCommandLines) {
    HeldPort taken;
    ASSERT_GT(taken.Port(), 0);
    const std::string held = std::to_string(taken.Port());
    const struct {
        // Status 2 rows fail on their arguments alone. The two status-1 rows carry the simulator's
        // stream port and fail on an unknown channel name or on the page port that taken holds
        // open.
        std::vector<std::string> arguments;  // after "scope ADDR"
        int status;
        std::string errors;  // a part of standard error
    } cases[] = {
        {{"--channels", "AIN0", "--rate", "0"}, 2, "the scan rate must be a number above 0"},
        {{"--channels", "AIN0", "--rate", "fast"}, 2, "--rate"},
        {{"--channels", "AIN0", "--port", "70000"}, 2, "--port"},
        {{"--channels", "AIN0", "--port", "-1"}, 2, "--port"},
        {{"--channels", "AIN0", "--stream-port", "0"}, 2, "--stream-port"},
        {{"--channels", " , "}, 2, "no channel given"},
        {{"--rate", "100"}, 2, "--channels"},
        {{"--channels", "AIN0", "--bogus"}, 2, "--bogus"},
        {{"--channels", "NOPE", "--stream-port", streamPort}, 1, "NOPE"},
        {{"--channels", "AIN0", "--stream-port", streamPort, "--port", held},
         1,
         "cannot serve the page on 127.0.0.1:" + held},
    };
    for (const auto& c : cases) {
        // No default channels or rate, unlike Arguments, so each row supplies only what it tests.
        std::vector<std::string> arguments = {"scope", address, "--constants",
                                              DQX_SHIPPED_CONSTANTS};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string output, errors;
        const int status = ChildProcess::Run(DQX_CLI_EXECUTABLE, arguments, &output, &errors);
        EXPECT_EQ(status, c.status) << c.errors << ": " << errors;
        EXPECT_TRUE(Contains(errors, c.errors)) << c.errors << ": " << errors;
        EXPECT_EQ(output, "") << "no address for a scope that does not run";
    }
    std::string output, errors;
    // With no device argument the command exits 2 and names DEVICE in its message.
    EXPECT_EQ(ChildProcess::Run(DQX_CLI_EXECUTABLE, {"scope"}, &output, &errors), 2);
    EXPECT_TRUE(Contains(errors, "DEVICE")) << errors;
}

TEST_F(ScopeCli, APageSeesTheRampAndStopEndsTheScopeWithZero) {
    ChildProcess child;
    ASSERT_TRUE(Start(child));
    Client client;
    ASSERT_TRUE(client.Open(port, token));
    // The first status must reflect the simulator's device and the rate and raw mode given on the
    // command line.
    const Json::Value status = client.Until("status");
    EXPECT_TRUE(Contains(status["device"].asString(), "K5 serial 470010000")) << status;
    EXPECT_EQ(status["rate"].asDouble(), kRate);
    EXPECT_TRUE(status["raw"].asBool());
    ExpectRampFrame(client);

    client.Send(R"({"cmd":"stop"})");
    // Stop must end the child with status 0 within 30 s.
    EXPECT_EQ(child.Wait(30000), 0) << child.Errors();
    Json::Value last;
    std::string text;
    bool binary = false;
    // Drains messages until the socket closes; binary ones are frames and are skipped, so last is
    // the final JSON status.
    while (client.Next(&text, &binary))
        if (!binary) last = ParseJson(text);
    EXPECT_EQ(last["state"].asString(), "stopped") << last;
    EXPECT_EQ(client.ws.reason().code, websocket::close_code::normal);
    EXPECT_TRUE(Contains(child.Errors(), "stopped from the page")) << child.Errors();
}

TEST_F(ScopeCli, CtrlCEndsTheScopeWith130OnThePortAskedFor) {
    int wanted = 0;
    {
        // The destructor closes the listener at the end of this block, leaving the port free for
        // scope to bind.
        HeldPort probe;  // a port that was free a moment ago
        wanted = probe.Port();
    }
    ChildProcess child;
    ASSERT_TRUE(Start(child, {"--port", std::to_string(wanted)}));
    EXPECT_EQ(port, wanted);
    Client client;
    ASSERT_TRUE(client.Open(port, token));
    ExpectRampFrame(client);
    // SIGINT is what Ctrl-C sends; 130 is 128 plus its signal number, the shell convention.
    ASSERT_TRUE(child.Signal(SIGINT));
    EXPECT_EQ(child.Wait(30000), 130) << child.Errors();
    EXPECT_TRUE(Contains(child.Errors(), "interrupted")) << child.Errors();
}

TEST_F(ScopeCli, ADeviceThatGoesAwayIsShownUntilTheUserStops) {
    ChildProcess child;
    ASSERT_TRUE(Start(child));
    Client client;
    ASSERT_TRUE(client.Open(port, token));
    ExpectRampFrame(client);
    // SIGKILL ends the simulator without a clean shutdown, so the scope loses its device
    // mid-stream.
    ASSERT_TRUE(sim.Signal(SIGKILL));
    Json::Value status;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    // Reads status messages for up to 60 s until one reports ended; a null status from Until ends
    // the loop early.
    while (SteadyClock::now() < deadline && status["state"].asString() != "ended") {
        status = client.Until("status");
        if (status.isNull()) break;
    }
    EXPECT_EQ(status["state"].asString(), "ended") << status;
    EXPECT_NE(status["endCode"].asInt(), 0);
    EXPECT_FALSE(status["endName"].asString().empty());
    // -1 from Wait shows the child still running half a second later, waiting for the page.
    EXPECT_EQ(child.Wait(500), -1) << "the scope waits for the user: " << child.Errors();
    client.Send(R"({"cmd":"stop"})");
    // Once stopped after a lost device, the exit status is 1 and standard error says where the
    // stream failed.
    EXPECT_EQ(child.Wait(30000), 1) << child.Errors();
    EXPECT_TRUE(Contains(child.Errors(), "reading the stream")) << child.Errors();
}

}  // namespace
}  // namespace dqxcli
