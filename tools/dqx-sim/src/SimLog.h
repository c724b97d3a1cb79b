// Thread-safe diagnostic output of the simulator, written to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dqxsim {

enum class LogLevel { Quiet = 0, Info = 1, Debug = 2 };

class SimLog {
public:
    static void SetLevel(LogLevel level);
    static LogLevel Level();

    // Notable events: connections, faults, malformed requests that were dropped.
    static void Info(const std::string& text);
    // Per-packet detail, only with --verbose.
    static void Debug(const std::string& text);
    static bool DebugEnabled();

    // At most maxBytes bytes as hexadecimal pairs separated by spaces.
    static std::string Hex(const uint8_t* data, size_t length, size_t maxBytes = 48);
};

}  // namespace dqxsim
