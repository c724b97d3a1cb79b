// Ctrl-C and SIGTERM while a stream runs (dqx stream, dqx scope): each sets
// a flag that the thread reading the stream looks at between reads; the
// previous handlers come back when the stream is over.
#pragma once

#include <signal.h>

namespace dqxcli {

class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    static bool Interrupted();

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

}  // namespace dqxcli
