// A command the scope's page sends over its WebSocket, as one JSON object:
//   {"cmd":"view","seconds":2.5,"columns":1200}  the window to show and the
//                                                 pixel columns to reduce it to
//   {"cmd":"pause"} / {"cmd":"resume"}            hold and resume the frames
//   {"cmd":"stop"}                                stop the stream and the server
// Anything else (text that is no JSON, another command, a field that does not
// belong, a number out of range, an oversized message) parses to kInvalid
// with a sentence that says what was wrong and what is accepted, for the page
// to show.
#pragma once

#include <string>

namespace dqxcli {

class ScopeMessage {
public:
    enum class Kind { kInvalid, kView, kPause, kResume, kStop };

    // Limits of a view and of a message.
    static constexpr double kMinSeconds = 0.1;
    static constexpr double kMaxSeconds = 60;
    static constexpr int kMinColumns = 16;
    static constexpr int kMaxColumns = 4096;
    static constexpr size_t kMaxBytes = 1024;

    static ScopeMessage Parse(const std::string& text);

    Kind kind = Kind::kInvalid;
    double seconds = 0;  // kView
    int columns = 0;     // kView
    std::string error;   // kInvalid
    // The command's name as sent ("pause"), for replies; "" when it had none.
    std::string command;
};

}  // namespace dqxcli
