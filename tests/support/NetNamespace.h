#ifndef DQX_TESTS_SUPPORT_NETNAMESPACE_H
#define DQX_TESTS_SUPPORT_NETNAMESPACE_H

#include <chrono>
#include <cstdio>
#include <functional>

namespace dqx::test {

// What RunInFreshNetworkNamespace returns when no namespace could be made.
constexpr int kNamespaceUnavailable = 77;

// Runs body in a child process inside a new network namespace that has only
// the loopback interface, up: whatever the body sends (broadcasts included)
// cannot leave the machine. Returns the body's result (0 for success), or
// kNamespaceUnavailable, or 124 when the body overran the time-out (it is
// then killed). Every test that lists, opens by ANY, serial number or name,
// or lets reconnection or deep search run goes through here.
// The checks of a body run in a child process: each failed one is named on
// standard error and counted; the body returns Failures().
class Checks {
public:
    void operator()(bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures_;
    }
    int Failures() const { return failures_; }

private:
    int failures_ = 0;
};

// Inside a body: gives this process (and the processes it starts) a /dev/shm
// of its own, so that lock files neither leak into nor come from other
// tests. False when the mount namespace could not be made.
bool UsePrivateSharedMemory();

int RunInFreshNetworkNamespace(const std::function<int()>& body,
                               std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace dqx::test

#endif
