// The simulator's text control channel from the client side.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/RawTcpClient.h"

namespace simtest {

class ControlClient {
public:
    bool Connect(int port) { return client_.Connect(port); }
    // One command, one answer line (without the newline); empty on time-out.
    std::string Command(const std::string& line);
    // The counters of "stats DEV" (or "stats total").
    std::map<std::string, uint64_t> Stats(const std::string& device = "0");

private:
    RawTcpClient client_;
    std::string pending_;
};

}  // namespace simtest
