/*
 * Decides whether a request to the scope's local server may go on. NewToken makes the secret and
 * Url prints it. Refusal checks a request in a fixed order (Host authority, then the token taken
 * from the query, then the Origin for WebSocket upgrades) and returns the first reason to refuse,
 * or "" when none applies. PathOf and QueryValue cut the path and one query value out of a raw
 * request target without decoding it.
 */
#include "ScopeAccess.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

namespace dqxcli {

namespace {
constexpr size_t kTokenBytes = 32;

// Bytes go through unsigned char so that tolower never receives a negative value for a non-ASCII
// byte.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "127.0.0.1:PORT" or "localhost:PORT", the only names the server answers to.
bool IsLocalAuthority(std::string_view authority, int port) {
    const std::string suffix = ":" + std::to_string(port);
    // The <= test also rejects an authority that is nothing but the suffix, which would leave an
    // empty name.
    if (authority.size() <= suffix.size() ||
        authority.substr(authority.size() - suffix.size()) != suffix)
        return false;
    const std::string_view name = authority.substr(0, authority.size() - suffix.size());
    return name == "127.0.0.1" || EqualsIgnoringCase(name, "localhost");
}
}  // namespace

std::string ScopeAccess::NewToken() {
    unsigned char bytes[kTokenBytes];
    bool filled = false;
    if (std::FILE* urandom = std::fopen("/dev/urandom", "rb")) {
        filled = std::fread(bytes, 1, sizeof(bytes), urandom) == sizeof(bytes);
        std::fclose(urandom);
    }
    if (!filled) {
        std::random_device device;
        // Each call to random_device yields an unsigned int, and only its low 8 bits are kept per
        // byte.
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device() & 0xFF);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    // The high nibble comes first, so byte 0xa7 becomes "a7", and 32 bytes give 64 characters.
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0F];
    }
    return token;
}

ScopeAccess::ScopeAccess(std::string token, int port) : token_(std::move(token)), port_(port) {}

std::string ScopeAccess::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

bool ScopeAccess::TokenMatches(std::string_view candidate) const {
    // Every byte of the candidate is looked at, whatever the lengths, and the
    // differences are gathered without an early exit.
    unsigned difference = candidate.size() == token_.size() ? 0u : 1u;
    for (size_t i = 0; i < candidate.size(); ++i) {
        // The index wraps modulo the token's length, so a longer candidate is still compared byte
        // by byte without reading past token_. An empty token compares against zero.
        const unsigned char expected =
            token_.empty() ? 0 : static_cast<unsigned char>(token_[i % token_.size()]);
        difference |= static_cast<unsigned char>(candidate[i]) ^ expected;
    }
    // An empty token never matches, not even an empty candidate.
    return difference == 0 && !token_.empty();
}

bool ScopeAccess::HostAllowed(std::string_view host) const {
    return IsLocalAuthority(host, port_);
}

bool ScopeAccess::OriginAllowed(std::string_view origin) const {
    constexpr std::string_view kScheme = "http://";
    return origin.size() > kScheme.size() && origin.substr(0, kScheme.size()) == kScheme &&
           IsLocalAuthority(origin.substr(kScheme.size()), port_);
}

std::string ScopeAccess::Refusal(std::string_view target, std::string_view host,
                                 std::string_view origin, bool websocket) const {
    const std::string port = std::to_string(port_);
    // Host is checked first, so a request under a foreign name is refused before its token is
    // examined. Echoed values are cut to 100 characters.
    if (!HostAllowed(host))
        return "this server answers only to 127.0.0.1:" + port + " or localhost:" + port +
               " (the request named '" + std::string(host.substr(0, 100)) + "')";
    // A target without a token yields an empty view, which fails the length check against a
    // non-empty token.
    if (!TokenMatches(QueryValue(target, "token")))
        return "the address needs the token that dqx scope printed with it "
               "(http://127.0.0.1:" +
               port + "/?token=...)";
    if (websocket && !OriginAllowed(origin))
        return "live data goes only to the scope's own page (http://127.0.0.1:" + port +
               "), not to '" + std::string(origin.substr(0, 100)) + "'";
    return "";
}

std::string_view ScopeAccess::PathOf(std::string_view target) {
    // With neither '?' nor '#', find_first_of returns npos and the whole target is the path.
    return target.substr(0, target.find_first_of("?#"));
}

std::string_view ScopeAccess::QueryValue(std::string_view target, std::string_view name) {
    const size_t question = target.find('?');
    if (question == std::string_view::npos) return {};
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t equals = pair.find('=');
        // Names match exactly, and a pair with no '=' gives "". For "/?a=1&token=ff#x" the query
        // becomes "a=1&token=ff", "a=1" is passed over, and "ff" is returned.
        if (pair.substr(0, equals) == name)
            return equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return {};
}

}  // namespace dqxcli
