#include "support/ControlClient.h"

#include <cstdlib>
#include <sstream>

namespace simtest {

std::string ControlClient::Command(const std::string& line) {
    if (!client_.SendText(line + "\n")) return "";
    for (int round = 0; round < 30; ++round) {
        size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string answer = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return answer;
        }
        Bytes chunk = client_.ReceiveAll(20, 100);
        pending_.append(chunk.begin(), chunk.end());
    }
    return "";
}

std::map<std::string, uint64_t> ControlClient::Stats(const std::string& device) {
    std::map<std::string, uint64_t> counters;
    std::istringstream words(Command("stats " + device));
    std::string word;
    words >> word;  // OK
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals == std::string::npos) continue;
        counters[word.substr(0, equals)] = std::strtoull(word.c_str() + equals + 1, nullptr, 10);
    }
    return counters;
}

}  // namespace simtest
