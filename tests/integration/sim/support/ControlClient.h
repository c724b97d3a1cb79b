// The simulator's text control channel from the client side.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/RawTcpClient.h"

namespace simtest {

class ControlClient {
public:
    bool Connect(int port) { return client_.Connect(port); }
    // One command, one answer line (without the newline); empty on time-out.
    std::string Command(const std::string& line);
    // The counters of "stats DEV" (or "stats total").
    std::map<std::string, uint64_t> Stats(const std::string& device = "0");
    // Every value stream-out channel of device played, as the simulator
    // recorded them, fetched with "played" page by page; false on a bad answer.
    bool Played(int device, int channel, std::vector<uint16_t>& values);

private:
    RawTcpClient client_;
    std::string pending_;
};

}  // namespace simtest
