// Who may see the scope's page and its live data: a request must name the
// server as 127.0.0.1:PORT or localhost:PORT (a page on another site that
// resolves its own name to 127.0.0.1 sends its own name, and is refused), carry
// the token printed with the URL (other users of the machine can reach the
// port but cannot read the terminal), and a WebSocket must come from the
// scope's own page (Origin), so no other site can open one from a browser.
#pragma once

#include <string>
#include <string_view>

namespace dqxcli {

class ScopeAccess {
public:
    // A fresh token: 32 bytes from /dev/urandom (std::random_device when it
    // cannot be read) as 64 lower-case hex digits.
    static std::string NewToken();

    ScopeAccess(std::string token, int port);

    const std::string& Token() const { return token_; }
    int Port() const { return port_; }
    // The address to print: http://127.0.0.1:PORT/?token=...
    std::string Url() const;

    // Compares in time that depends on the candidate's length only, so that
    // timing tells nothing about how much of a guess was right.
    bool TokenMatches(std::string_view candidate) const;
    bool HostAllowed(std::string_view host) const;
    bool OriginAllowed(std::string_view origin) const;

    // Why a request for target (path and query) with these headers is refused,
    // or "" when it may go on. Every request needs the Host and the token; a
    // WebSocket upgrade needs the Origin as well.
    std::string Refusal(std::string_view target, std::string_view host, std::string_view origin,
                        bool websocket) const;

    // The path of a request target without its query ("/scope.js").
    static std::string_view PathOf(std::string_view target);
    // The value of the first name=value pair of the target's query with that
    // name, as written (the token is hex, so nothing is decoded); "" if none.
    static std::string_view QueryValue(std::string_view target, std::string_view name);

private:
    std::string token_;
    int port_;
};

}  // namespace dqxcli
