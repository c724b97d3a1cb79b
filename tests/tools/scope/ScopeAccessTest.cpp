// Who the scope's server answers: the names it may be called by (Host), the
// page that may open its WebSocket (Origin), and the token every request
// carries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ScopeAccess.h"

namespace dqxcli {
namespace {

constexpr int kPort = 8123;
// Sixty-four characters, the length NewToken yields, so each near miss below differs from it in
// one character, in case or in length.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ScopeAccess, TokensAreLongRandomHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string token = ScopeAccess::NewToken();
        EXPECT_EQ(token.size(), 64u);  // 256 bits
        // find_first_not_of returns npos only when every character is a digit or a lowercase a to
        // f, so an uppercase letter fails here.
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    // Twenty draws must leave twenty distinct entries; a repeated token shrinks the set.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(ScopeAccess, OnlyTheExactTokenMatches) {
    const ScopeAccess access(kToken, kPort);
    // Each variant alters one thing: the last character, the first, or the case of the letters, so
    // a compare that skips a position or folds case would wrongly match.
    std::string lastChanged = kToken, firstChanged = kToken, upper = kToken;
    lastChanged.back() = 'e';
    firstChanged.front() = '1';
    // The unsigned char cast keeps the argument in the range std::toupper accepts.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        std::string candidate;
        bool matches;
    } cases[] = {
        {kToken, true},
        {lastChanged, false},
        {firstChanged, false},
        {upper, false},
        {kToken.substr(0, 63), false},
        {kToken + "0", false},
        {kToken + kToken, false},
        {"", false},
        {std::string(64, '0'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(access.TokenMatches(c.candidate), c.matches) << c.candidate;
    // A second instance built with an empty token must refuse even an empty candidate.
    EXPECT_FALSE(ScopeAccess("", kPort).TokenMatches("")) << "no token opens nothing";
}

TEST(ScopeAccess, OnlyLoopbackNamesOfItsOwnPortAreHostsAndOrigins) {
    const ScopeAccess access(kToken, kPort);
    // The whole string is compared: a missing port, another port, a leading zero, an extra digit,
    // or a loopback name inside a longer name all fail. IPv6 loopback is refused, while LocalHost
    // shows that the name accepts mixed case.
    const struct {
        const char* host;
        bool allowed;
    } hosts[] = {
        {"127.0.0.1:8123", true},
        {"localhost:8123", true},
        {"LocalHost:8123", true},
        {"127.0.0.1", false},
        {"localhost", false},
        {"127.0.0.1:8124", false},
        {"127.0.0.1:08123", false},
        {"127.0.0.1:81234", false},
        {"evil.example:8123", false},
        {"127.0.0.1.evil.example:8123", false},
        {"x127.0.0.1:8123", false},
        {"[::1]:8123", false},
        {"", false},
        {":8123", false},
    };
    for (const auto& h : hosts) EXPECT_EQ(access.HostAllowed(h.host), h.allowed) << h.host;

    // An Origin must be exactly http, a loopback name and the port, with no trailing slash; https,
    // the literal null origin and a bare host:port are refused.
    const struct {
        const char* origin;
        bool allowed;
    } origins[] = {
        {"http://127.0.0.1:8123", true},
        {"http://localhost:8123", true},
        {"https://127.0.0.1:8123", false},
        {"http://127.0.0.1:8123/", false},
        {"http://127.0.0.1", false},
        {"http://evil.example:8123", false},
        {"null", false},
        {"", false},
        {"127.0.0.1:8123", false},
        {"file://", false},
    };
    for (const auto& o : origins) EXPECT_EQ(access.OriginAllowed(o.origin), o.allowed) << o.origin;
}

TEST(ScopeAccess, ARequestNeedsHostAndTokenAndAWebSocketItsOrigin) {
    const ScopeAccess access(kToken, kPort);
    // The non-WebSocket rows pass with an empty Origin, so Origin is only required when websocket
    // is true.
    const std::string good = "/?token=" + kToken;
    const std::string live = "/live?token=" + kToken;
    const struct {
        std::string target;
        const char* host;
        const char* origin;
        bool websocket;
        const char* refusal;  // a part of the reason; "" when allowed
    } cases[] = {
        {good, "127.0.0.1:8123", "", false, ""},
        {"/scope.js?v=2&token=" + kToken, "localhost:8123", "", false, ""},
        {live, "127.0.0.1:8123", "http://127.0.0.1:8123", true, ""},
        {"/", "127.0.0.1:8123", "", false, "needs the token"},
        {"/?token=" + kToken.substr(1), "127.0.0.1:8123", "", false, "needs the token"},
        {"/?tokens=" + kToken, "127.0.0.1:8123", "", false, "needs the token"},
        {"/#token=" + kToken, "127.0.0.1:8123", "", false, "needs the token"},
        {good, "evil.example:8123", "", false, "answers only to 127.0.0.1:8123"},
        {good, "", "", false, "answers only to"},
        {live, "127.0.0.1:8123", "http://evil.example", true, "only to the scope's own page"},
        {live, "127.0.0.1:8123", "", true, "only to the scope's own page"},
        // The Host is looked at first: a rebinding page learns nothing more.
        {"/", "evil.example:8123", "", false, "answers only to"},
    };
    for (const auto& c : cases) {
        const std::string refusal = access.Refusal(c.target, c.host, c.origin, c.websocket);
        if (std::string(c.refusal).empty())
            EXPECT_EQ(refusal, "") << c.target << " " << c.host;
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos)
                << c.target << " " << c.host << ": " << refusal;
        EXPECT_EQ(refusal.find(kToken), std::string::npos) << "a refusal never tells the token";
    }
    // Url is the loopback address with the port and the token as its query.
    EXPECT_EQ(access.Url(), "http://127.0.0.1:8123/?token=" + kToken);
}

TEST(ScopeAccess, QueryValuesAndPaths) {
    // The first token parameter wins, a key without '=' gives an empty value, text after '#' is
    // not query, and xtoken does not count as token.
    const struct {
        const char* target;
        const char* path;
        const char* token;
    } cases[] = {
        {"/?token=abc", "/", "abc"},           {"/live?x=1&token=abc&token=def", "/live", "abc"},
        {"/scope.js?token=", "/scope.js", ""}, {"/?token", "/", ""},
        {"/?a=1#token=abc", "/", ""},          {"/?xtoken=abc&token=d", "/", "d"},
        {"/dir/file", "/dir/file", ""},        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScopeAccess::PathOf(c.target), c.path) << c.target;
        EXPECT_EQ(ScopeAccess::QueryValue(c.target, "token"), c.token) << c.target;
    }
}

}  // namespace
}  // namespace dqxcli
