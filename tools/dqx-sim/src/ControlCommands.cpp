/*
 * Turns one control line into one answer line for the Simulator. The line is split on whitespace
 * and the first word picks the command. A shared device picker turns the second word into one
 * device index or, for stats, reset, fault and clear, into every device. Numbers go through
 * ParseUnsigned, and each command then works on the chosen device's counters, fault plan, register
 * access or stream record. Every failure comes back as an "ERR" string rather than an exception,
 * so the session can send any result as it stands.
 */
#include "ControlCommands.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "SimCounters.h"
#include "Simulator.h"
#include "StreamOutBank.h"

namespace dqxsim {

namespace {
// Values of one "played" answer: by default, and at most.
constexpr unsigned long long kPlayedDefaultCount = 1000;
constexpr unsigned long long kPlayedMaxCount = 4096;

// Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x10" and "16" give the same value
// and "010" gives 8. The minus check is needed because strtoull accepts "-1" and wraps it to the
// largest value. errno catches values too big for unsigned long long, end catches trailing text
// such as "12abc", and maximum caps the result. For example, "65536" with maximum 65535 fails and
// leaves value unchanged.
bool ParseUnsigned(const std::string& text, unsigned long long maximum, unsigned long long& value) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || number > maximum) return false;
    value = number;
    return true;
}

// Rebuilds the words from index from onward with single spaces, so "fault 0 delay   100" hands on
// "delay 100". It returns an empty string when from is past the end.
std::string Join(const std::vector<std::string>& words, size_t from) {
    std::string text;
    for (size_t i = from; i < words.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += words[i];
    }
    return text;
}
}  // namespace

std::string ControlCommands::Help() {
    return "commands: ping | devices | info DEV | stats [DEV|total] | reset [DEV|all] | "
           "fault DEV|all FAULT | clear DEV|all [NAME] | faults DEV | read DEV ADDR [COUNT] | "
           "write DEV ADDR VALUE... | stream DEV | played DEV CH [FROM [COUNT]] | shutdown | quit";
}

std::string ControlCommands::Execute(const std::string& line, bool& closeSession) {
    std::istringstream input(line);
    std::vector<std::string> words;
    std::string word;
    while (input >> word) words.push_back(word);
    if (words.empty()) return "ERR empty command";
    const std::string& command = words[0];
    // Read once; the device picker checks every index against this count.
    const size_t count = simulator_.DeviceCount();

    // Devices named by the command's second word: an index, or "all" where allowed.
    std::vector<size_t> devices;
    // Fills devices and returns either an empty string or a ready ERR answer. A missing word is an
    // error unless optional is set, and then device 0 alone is chosen, so a bare "stats" or
    // "reset" acts on device 0, not on all devices. "all" and "total" mean the same. With 3
    // devices, "5" gives "ERR no device '5' (0 to 2)".
    auto pickDevices = [&](size_t at, bool allowAll, bool optional) -> std::string {
        devices.clear();
        if (words.size() <= at) {
            if (!optional) return "ERR missing device index";
            devices.push_back(0);
            return "";
        }
        if (allowAll && (words[at] == "all" || words[at] == "total")) {
            for (size_t i = 0; i < count; ++i) devices.push_back(i);
            return "";
        }
        unsigned long long index = 0;
        if (!ParseUnsigned(words[at], 1000000, index) || index >= count) {
            return "ERR no device '" + words[at] + "' (0 to " + std::to_string(count - 1) + ")";
        }
        devices.push_back(static_cast<size_t>(index));
        return "";
    };

    if (command == "ping") return "OK pong";
    if (command == "help") return "OK " + Help();
    // Only a flag is set here; the caller sends this answer and then closes the session.
    if (command == "quit") {
        closeSession = true;
        return "OK bye";
    }
    // Shutdown is only requested, so this answer is still returned to the caller and can be sent.
    if (command == "shutdown") {
        simulator_.RequestShutdown();
        return "OK shutting down";
    }
    if (command == "devices") return "OK count=" + std::to_string(count);
    if (command == "info") {
        std::string failure = pickDevices(1, false, false);
        if (!failure.empty()) return failure;
        return "OK " + simulator_.DeviceInfo(devices[0]);
    }
    if (command == "stats") {
        std::string failure = pickDevices(1, true, true);
        if (!failure.empty()) return failure;
        // Counters are summed by position. The first snapshot sets the names and their order, and
        // each later snapshot is added index by index, so every device's Snapshot must list the
        // same counters in the same order. A counter at 3 on one device and 5 on another shows as
        // 8.
        std::vector<std::pair<std::string, uint64_t>> sums;
        for (size_t index : devices) {
            auto snapshot = simulator_.Device(index).Counters().Snapshot();
            if (sums.empty()) {
                sums = snapshot;
            } else {
                for (size_t i = 0; i < sums.size(); ++i) sums[i].second += snapshot[i].second;
            }
        }
        std::string text = "OK";
        for (const auto& entry : sums)
            text += " " + entry.first + "=" + std::to_string(entry.second);
        return text;
    }
    if (command == "reset") {
        std::string failure = pickDevices(1, true, true);
        if (!failure.empty()) return failure;
        // With no device word only device 0 is reset; "all" resets each device's counters.
        for (size_t index : devices) simulator_.Device(index).Counters().Reset();
        return "OK";
    }
    if (command == "fault") {
        std::string failure = pickDevices(1, true, false);
        if (!failure.empty()) return failure;
        if (words.size() < 3) return "ERR usage: fault DEV|all NAME [NUMBERS]";
        // Everything after the device word goes whole to FaultPlan::Apply, which parses the fault
        // name and its numbers.
        std::string faultText = Join(words, 2);
        // Devices are changed in order and the first failure returns at once, so with "all" the
        // devices before the failing one keep the new fault.
        for (size_t index : devices) {
            std::string error;
            if (!simulator_.Device(index).Faults().Apply(faultText, error)) return "ERR " + error;
        }
        return "OK";
    }
    if (command == "clear") {
        std::string failure = pickDevices(1, true, false);
        if (!failure.empty()) return failure;
        // An absent name is passed as an empty string, which FaultPlan::Clear treats like "all".
        std::string name = words.size() > 2 ? words[2] : "";
        for (size_t index : devices) {
            std::string error;
            if (!simulator_.Device(index).Faults().Clear(name, error)) return "ERR " + error;
        }
        return "OK";
    }
    if (command == "faults") {
        std::string failure = pickDevices(1, false, false);
        if (!failure.empty()) return failure;
        return "OK " + simulator_.Device(devices[0]).Faults().Describe();
    }
    if (command == "read") {
        std::string failure = pickDevices(1, false, false);
        if (!failure.empty()) return failure;
        // Address must be 0-65535 and count 0-125, with a default count of 1. Address plus count
        // is not checked here; any error text from ControlRead is returned after ERR.
        unsigned long long address = 0, registers = 1;
        if (words.size() < 3 || words.size() > 4 || !ParseUnsigned(words[2], 65535, address) ||
            (words.size() == 4 && !ParseUnsigned(words[3], 125, registers))) {
            return "ERR usage: read DEV ADDRESS [COUNT]";
        }
        std::vector<uint16_t> values;
        std::string error;
        if (!simulator_.Device(devices[0])
                 .ControlRead(static_cast<uint32_t>(address), static_cast<uint32_t>(registers),
                              values, error)) {
            return "ERR " + error;
        }
        std::string text = "OK";
        for (uint16_t value : values) text += " " + std::to_string(value);
        return text;
    }
    if (command == "write") {
        std::string failure = pickDevices(1, false, false);
        if (!failure.empty()) return failure;
        unsigned long long address = 0;
        if (words.size() < 4 || !ParseUnsigned(words[2], 65535, address)) {
            return "ERR usage: write DEV ADDRESS VALUE...";
        }
        std::vector<uint16_t> values;
        // Every value is parsed before ControlWrite is called, so one bad value rejects the whole
        // write and no register changes.
        for (size_t i = 3; i < words.size(); ++i) {
            unsigned long long value = 0;
            if (!ParseUnsigned(words[i], 0xFFFF, value))
                return "ERR '" + words[i] + "' is not 0 to 65535";
            values.push_back(static_cast<uint16_t>(value));
        }
        std::string error;
        if (!simulator_.Device(devices[0])
                 .ControlWrite(static_cast<uint32_t>(address), values, error)) {
            return "ERR " + error;
        }
        return "OK";
    }
    if (command == "stream") {
        std::string failure = pickDevices(1, false, false);
        if (!failure.empty()) return failure;
        return "OK " + simulator_.Device(devices[0]).StreamSummary();
    }
    if (command == "played") {
        std::string failure = pickDevices(1, false, false);
        if (!failure.empty()) return failure;
        // Channel must be below StreamOutBank::kChannels and FROM any 32-bit index. COUNT is 0 to
        // kPlayedMaxCount and defaults to kPlayedDefaultCount.
        unsigned long long channel = 0, from = 0, values = kPlayedDefaultCount;
        if (words.size() < 3 || words.size() > 5 ||
            !ParseUnsigned(words[2], StreamOutBank::kChannels - 1, channel) ||
            (words.size() > 3 && !ParseUnsigned(words[3], UINT32_MAX, from)) ||
            (words.size() > 4 && !ParseUnsigned(words[4], kPlayedMaxCount, values))) {
            return "ERR usage: played DEV CHANNEL(0-3) [FROM [COUNT(0-" +
                   std::to_string(kPlayedMaxCount) + ")]]";
        }
        size_t recorded = 0;
        std::vector<uint16_t> played =
            simulator_.Device(devices[0])
                .StreamOutPlayed(static_cast<int>(channel), static_cast<size_t>(from),
                                 static_cast<size_t>(values), recorded);
        // recorded is filled in by StreamOutPlayed. count is the number of values actually
        // returned, which can be fewer than asked, so callers should read count rather than assume
        // COUNT.
        std::string text = "OK recorded=" + std::to_string(recorded) +
                           " from=" + std::to_string(from) +
                           " count=" + std::to_string(played.size()) + " values=";
        for (size_t i = 0; i < played.size(); ++i) {
            if (i > 0) text += ',';
            text += std::to_string(played[i]);
        }
        return text;
    }
    // An unknown command gets the full command list in its error answer.
    return "ERR unknown command '" + command + "' (" + Help() + ")";
}

}  // namespace dqxsim
