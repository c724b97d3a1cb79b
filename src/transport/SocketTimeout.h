#ifndef DQX_TRANSPORT_SOCKETTIMEOUT_H
#define DQX_TRANSPORT_SOCKETTIMEOUT_H

#include <sys/time.h>

namespace dqx {

// A socket time-out (SO_RCVTIMEO, SO_SNDTIMEO) for a number of milliseconds.
// To the kernel a zero time-out means none at all, so anything below 1 ms is
// made 1 ms: a transfer must never wait forever by accident.
inline timeval ToSocketTimeout(int timeoutMs) {
    if (timeoutMs < 1) timeoutMs = 1;
    timeval t;
    t.tv_sec = timeoutMs / 1000;
    t.tv_usec = (timeoutMs % 1000) * 1000;
    return t;
}

}  // namespace dqx

#endif
