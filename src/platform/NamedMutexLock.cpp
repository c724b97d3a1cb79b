#include "platform/NamedMutexLock.h"

#include <fcntl.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "api/TevorakM.h"
#include "log/Logger.h"

namespace dqx {

namespace {
std::atomic<NamedMutexLock::AfterTimeoutHook> g_afterTimeout{nullptr};

// A name that keeps vanishing between "exists" and "open" is given up on
// eventually rather than chased for ever.
constexpr int kMaxOpenRounds = 1000;

[[noreturn]] void PermissionDenied(const std::string& name, int error) {
    Logger::GetInstance()->LogFormatted(
        DQX_ERROR,
        "named_mutex(open_or_create, %s, ...) threw boost::interprocess::interprocess_exception "
        "%s, now throwing DQXE_NAMED_MUTEX_PERMISSION_DENIED",
        name.c_str(), std::strerror(error));
    throw static_cast<int>(DQXE_NAMED_MUTEX_PERMISSION_DENIED);
}
}  // namespace

std::string NamedMutexLock::SemaphoreName(const std::string& name) {
    return !name.empty() && name[0] == '/' ? name : "/" + name;
}

void NamedMutexLock::SetAfterTimeoutHook(AfterTimeoutHook hook) {
    g_afterTimeout.store(hook);
}

NamedMutexLock::NamedMutexLock(const std::string& name, int timeoutMs)
    : name_(name), timeoutMs_(timeoutMs) {
    const std::string semaphoreName = SemaphoreName(name_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        semaphore_ = OpenOrCreate();
        if (WaitUntilDeadline(semaphore_)) {
            locked_ = true;
            return;
        }
        // Taken for longer than anyone should hold it: most likely by a process
        // that died holding it. Start over with a fresh semaphore.
        sem_unlink(semaphoreName.c_str());
        sem_close(semaphore_);
        semaphore_ = SEM_FAILED;
        if (AfterTimeoutHook hook = g_afterTimeout.load()) hook(semaphoreName);
    }
    throw static_cast<int>(DQXE_SYNCHRONIZATION_TIMEOUT);
}

NamedMutexLock::~NamedMutexLock() {
    if (semaphore_ == SEM_FAILED) return;
    if (locked_) sem_post(semaphore_);
    sem_close(semaphore_);
}

sem_t* NamedMutexLock::OpenOrCreate() const {
    const std::string semaphoreName = SemaphoreName(name_);
    for (int round = 0; round < kMaxOpenRounds; ++round) {
        sem_t* semaphore = sem_open(semaphoreName.c_str(), O_CREAT | O_EXCL, kMode, 1u);
        if (semaphore != SEM_FAILED) return semaphore;
        if (errno != EEXIST) PermissionDenied(name_, errno);
        semaphore = sem_open(semaphoreName.c_str(), 0);
        if (semaphore != SEM_FAILED) return semaphore;
        // Removed between the two calls: create it again.
        if (errno != ENOENT) PermissionDenied(name_, errno);
    }
    PermissionDenied(name_, ENOENT);
}

bool NamedMutexLock::WaitUntilDeadline(sem_t* semaphore) const {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long long timeout = timeoutMs_ > 0 ? timeoutMs_ : 0;
    deadline.tv_sec += static_cast<time_t>(timeout / 1000);
    deadline.tv_nsec += static_cast<long>((timeout % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_timedwait(semaphore, &deadline) == 0) return true;
        if (errno == EINTR) continue;
        return false;
    }
}

}  // namespace dqx
