#ifndef DQX_PLATFORM_NAMEDMUTEXLOCK_H
#define DQX_PLATFORM_NAMEDMUTEXLOCK_H

#include <semaphore.h>
#include <sys/types.h>

#include <string>

namespace dqx {

// A mutex shared by every process of the machine, built on a named POSIX
// semaphore with a count of one. Constructing it takes the lock or raises an
// error code; destroying it releases the lock.
//
// A semaphore left taken by a process that died costs the next user one
// time-out: the waiter then removes the name and starts over with a fresh
// semaphore. After a second time-out it gives up with
// DQXE_SYNCHRONIZATION_TIMEOUT; when the semaphore can be neither opened nor
// created it raises DQXE_NAMED_MUTEX_PERMISSION_DENIED.
class NamedMutexLock {
public:
    // Only the owner's user may open the semaphore: anyone able to take it
    // could hold up every other user of the lock, or remove it.
    static constexpr mode_t kMode = 0600;

    NamedMutexLock(const std::string& name, int timeoutMs);
    ~NamedMutexLock();
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    // The semaphore's name: name with "/" in front unless it begins with one.
    static std::string SemaphoreName(const std::string& name);

    // Called after a time-out has removed the name and before a fresh
    // semaphore is made (tests stand in for a process that gets there first).
    using AfterTimeoutHook = void (*)(const std::string& semaphoreName);
    static void SetAfterTimeoutHook(AfterTimeoutHook hook);

private:
    // Opens the semaphore of that name, creating it when there is none.
    sem_t* OpenOrCreate() const;
    // True when taken before the deadline; false on a time-out.
    bool WaitUntilDeadline(sem_t* semaphore) const;

    std::string name_;
    int timeoutMs_;
    bool locked_ = false;
    sem_t* semaphore_ = SEM_FAILED;
};

}  // namespace dqx

#endif
