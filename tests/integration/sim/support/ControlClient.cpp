/*
 * Client side of the simulator's line-based text control channel: Command sends one line and
 * returns the next answer line. Stats and Played build on Command by splitting that answer into
 * name=value words. Text received past a newline stays in pending_ for the next Command call, so
 * answers are taken strictly in order.
 */
#include "support/ControlClient.h"

#include <cstdlib>
#include <sstream>

namespace simtest {

std::string ControlClient::Command(const std::string& line) {
    if (!client_.SendText(line + "\n")) return "";
    // Buffered lines are taken first; otherwise up to 30 receive rounds wait for more text.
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
    // The first word, OK or an error, is skipped; words without '=' are ignored.
    words >> word;  // OK
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals == std::string::npos) continue;
        counters[word.substr(0, equals)] = std::strtoull(word.c_str() + equals + 1, nullptr, 10);
    }
    return counters;
}

bool ControlClient::Played(int device, int channel, std::vector<uint16_t>& values) {
    values.clear();
    // Each page asks for up to 4096 values, starting from the count already collected: 5000
    // recorded values take one page of 4096 and one of 904.
    for (int page = 0; page < 1000; ++page) {
        std::istringstream words(Command("played " + std::to_string(device) + " " +
                                         std::to_string(channel) + " " +
                                         std::to_string(values.size()) + " 4096"));
        std::string word;
        words >> word;
        if (word != "OK") return false;
        uint64_t recorded = 0, count = 0;
        std::string list;
        while (words >> word) {
            if (word.rfind("recorded=", 0) == 0)
                recorded = std::strtoull(word.c_str() + 9, nullptr, 10);
            if (word.rfind("count=", 0) == 0) count = std::strtoull(word.c_str() + 6, nullptr, 10);
            if (word.rfind("values=", 0) == 0) list = word.substr(7);
        }
        std::istringstream items(list);
        std::string item;
        while (std::getline(items, item, ','))
            values.push_back(static_cast<uint16_t>(std::strtoul(item.c_str(), nullptr, 10)));
        // An empty page or reaching the recorded count ends the fetch; 1000 pages without either
        // fail.
        if (count == 0 || values.size() >= recorded) return true;
    }
    return false;
}

}  // namespace simtest
