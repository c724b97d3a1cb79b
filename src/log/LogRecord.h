#ifndef DQX_LOG_LOGRECORD_H
#define DQX_LOG_LOGRECORD_H

#include <string>

namespace dqx {

// One queued debug-log message. A record about a device carries the device's
// handle (handles start at 1; kNoDevice marks a record about no device).
struct LogRecord {
    static constexpr int kNoDevice = 0;

    std::string message;
    int level = 0;
    int handle = kNoDevice;
};

}  // namespace dqx

#endif
