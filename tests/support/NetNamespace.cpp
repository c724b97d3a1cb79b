/*
 * Gives test processes namespaces of their own. RunInFreshNetworkNamespace forks; the child enters
 * a new network namespace, brings loopback up and runs the body, while the parent polls every 20
 * ms for its exit until the time-out. UsePrivateSharedMemory is called from inside such a body.
 */
#include "support/NetNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace dqx::test {

namespace {
bool LoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request;
    std::memset(&request, 0, sizeof(request));
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // A new network namespace starts with lo down; the flags are read first so only IFF_UP is
    // added.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

bool UsePrivateSharedMemory() {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Changes stay in this namespace, then an empty tmpfs hides the shared one.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

int RunInFreshNetworkNamespace(const std::function<int()>& body, std::chrono::seconds timeout) {
    // Flushing before fork keeps buffered output from being written once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child < 0) return kNamespaceUnavailable;
    if (child == 0) {
        // _exit leaves without running the exit handlers inherited from the parent.
        if (::unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) ::_exit(kNamespaceUnavailable);
        int result = 1;
        // An exception from the body becomes result 1 rather than escaping into the forked copy of
        // the caller.
        try {
            result = body();
        } catch (...) {
            result = 1;
        }
        // A normal exit: the library's teardown joins its threads.
        std::exit(result);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(child, &status, WNOHANG);
        // Death by a signal reads as 1.
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return 124;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace dqx::test
