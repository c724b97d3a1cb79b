#ifndef DQX_RPC_PROCESSCHECK_H
#define DQX_RPC_PROCESSCHECK_H

#include <cstdint>

namespace dqx {

// What the heartbeat checks of a process that describes itself, from what
// Linux shows in /proc: that the process lives, and that the port it names
// is a loopback port its own socket listens on. An entry claiming another
// process's id, or another process's port, is refused.
class ProcessCheck {
public:
    // True while a process of that id exists (another user's included).
    static bool IsAlive(uint32_t pid);

    // True when port is a TCP port listening on 127.0.0.1 in this network
    // namespace and the listening socket is pid's: found among pid's
    // descriptors, or, where another user's descriptors cannot be read,
    // owned by the same user as the process.
    static bool ListensOn(uint32_t pid, uint32_t port);
};

}  // namespace dqx

#endif
