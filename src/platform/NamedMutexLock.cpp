#include "platform/NamedMutexLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "api/TevorakM.h"
#include "log/Logger.h"

namespace dqx {

namespace {

constexpr const char* kLockDirectory = "/dev/shm/";

// Waiting polls the lock, starting fast (locks are mostly held for
// milliseconds) and backing off so that long waits cost nothing.
constexpr int kFirstPollMs = 1;
constexpr int kLongestPollMs = 20;

[[noreturn]] void PermissionDenied(const std::string& path, int error) {
    Logger::GetInstance()->LogFormatted(
        DQX_ERROR,
        "Could not open the lock file %s shared by every process using the devices: %s. "
        "Another user may have made it unreadable; remove it (it is made again, open to all "
        "users). Raising DQXE_NAMED_MUTEX_PERMISSION_DENIED",
        path.c_str(), std::strerror(error));
    throw static_cast<int>(DQXE_NAMED_MUTEX_PERMISSION_DENIED);
}

}  // namespace

std::string NamedMutexLock::LockFilePath(const std::string& name) {
    const std::string bare = !name.empty() && name[0] == '/' ? name.substr(1) : name;
    if (bare.empty() || bare.find('/') != std::string::npos || bare == "." || bare == "..")
        return std::string();
    return kLockDirectory + bare + ".lock";
}

NamedMutexLock::NamedMutexLock(const std::string& name, int timeoutMs)
    : name_(name), timeoutMs_(timeoutMs) {
    const std::string path = LockFilePath(name_);
    if (path.empty()) PermissionDenied(name_, EINVAL);
    fd_ = OpenOrCreate(path);
    if (!TakeBeforeDeadline()) {
        ::close(fd_);
        fd_ = -1;
        Logger::GetInstance()->LogFormatted(
            DQX_WARNING, "Another process held the lock %s for longer than %d ms; giving up",
            path.c_str(), timeoutMs_);
        throw static_cast<int>(DQXE_SYNCHRONIZATION_TIMEOUT);
    }
    owner_ = getpid();
}

NamedMutexLock::~NamedMutexLock() {
    if (fd_ < 0) return;
    // The lock belongs to the open file, which a forked child shares: only
    // the process that took it lets it go. Closing the child's copy of the
    // descriptor leaves the parent's lock in place.
    if (owner_ == getpid()) flock(fd_, LOCK_UN);
    ::close(fd_);
}

int NamedMutexLock::OpenOrCreate(const std::string& path) const {
    // Made here: open to every user, whatever the umask. Someone else's:
    // opened without O_CREAT, which sticky directories such as /dev/shm
    // refuse for another user's file when protected_regular is set.
    // Never through a link.
    for (int round = 0; round < 100; ++round) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
        if (fd >= 0) {
            fchmod(fd, kMode);
            return fd;
        }
        if (errno != EEXIST) PermissionDenied(path, errno);
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            struct stat info;
            if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                ::close(fd);
                PermissionDenied(path, EINVAL);
            }
            return fd;
        }
        // Removed between the two calls: create it again.
        if (errno != ENOENT) PermissionDenied(path, errno);
    }
    PermissionDenied(path, ENOENT);
}

bool NamedMutexLock::TakeBeforeDeadline() const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs_, 0));
    int pollMs = kFirstPollMs;
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto pause = std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(pollMs), deadline - now);
        std::this_thread::sleep_for(pause);
        pollMs = std::min(pollMs * 2, kLongestPollMs);
    }
}

}  // namespace dqx
