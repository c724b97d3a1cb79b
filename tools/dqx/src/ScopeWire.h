// The messages the scope's server sends its page over the WebSocket.
//
// Text messages are JSON objects with a "type":
//   status  the status line's facts: device, channels, rates, scans, backlogs,
//           skipped scans, the stream's state and, once it ended, its code
//   ok      a command was done: {"type":"ok","command":"pause"}
//   error   a command was refused: {"type":"error","command":"...","message":"..."}
//
// A frame is one binary message, little-endian throughout:
//   "DQXF"                          4 bytes
//   header length H                 uint32
//   header                          H bytes of JSON: seq, rate, windowScans,
//                                   first, end, columnScans, columns, channels
//   padding                         spaces up to a multiple of 8 bytes
//   starts                          float64 x columns: each column's first scan
//   per channel: min, max           float32 x columns each; NaN for a column
//                                   without a value (skipped scans)
// A column's time in seconds is its first scan / rate.
#pragma once

#include <string>

#include "ScopeDecimator.h"
#include "ScopeFeed.h"

namespace dqxcli {

class ScopeWire {
public:
    static std::string Status(const ScopeFeed& feed, bool paused);
    static std::string Ok(const std::string& command);
    static std::string Error(const std::string& command, const std::string& message);
    static std::string Frame(const ScopeDecimator::Frame& frame, long long seq, double rate);
};

}  // namespace dqxcli
