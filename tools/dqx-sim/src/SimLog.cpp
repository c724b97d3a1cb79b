/*
 * Writes log lines to standard error at a process-wide level held in an atomic, so any thread can
 * change or test the level without locking. Each line gets the prefix "dqx-sim: " and is written
 * and flushed under one mutex, so lines from different threads do not interleave.
 */
#include "SimLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace dqxsim {

namespace {
std::atomic<int> g_level{static_cast<int>(LogLevel::Info)};
std::mutex g_outputMutex;

void Write(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fprintf(stderr, "dqx-sim: %s\n", text.c_str());
    std::fflush(stderr);
}
}  // namespace

void SimLog::SetLevel(LogLevel level) {
    g_level.store(static_cast<int>(level));
}

LogLevel SimLog::Level() {
    return static_cast<LogLevel>(g_level.load());
}

void SimLog::Info(const std::string& text) {
    // Info lines appear at Info and at Debug level, and only Quiet silences them.
    if (g_level.load() >= static_cast<int>(LogLevel::Info)) Write(text);
}

void SimLog::Debug(const std::string& text) {
    if (DebugEnabled()) Write(text);
}

bool SimLog::DebugEnabled() {
    return g_level.load() >= static_cast<int>(LogLevel::Debug);
}

// Only the first maxBytes bytes are shown, followed by " ..." when any were left out. Bytes 01 AB
// with maxBytes 1 give "01 ...".
std::string SimLog::Hex(const uint8_t* data, size_t length, size_t maxBytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    size_t shown = length < maxBytes ? length : maxBytes;
    for (size_t i = 0; i < shown; ++i) {
        if (i != 0) text += ' ';
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    if (shown < length) text += " ...";
    return text;
}

}  // namespace dqxsim
