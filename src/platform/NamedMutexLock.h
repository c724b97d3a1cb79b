#ifndef DQX_PLATFORM_NAMEDMUTEXLOCK_H
#define DQX_PLATFORM_NAMEDMUTEXLOCK_H

#include <sys/types.h>

#include <string>

namespace dqx {

// A mutex shared by every process of the machine: an flock() on a lock file
// named after the lock in /dev/shm. Constructing it takes the lock or raises
// an error code; destroying it releases the lock.
//
// The kernel releases the lock when its holder's descriptor goes, that is
// when the holder dies however it dies, so a live holder is never displaced
// and a dead one never holds anybody up. A waiter that does not get the lock
// before its time-out raises DQXE_SYNCHRONIZATION_TIMEOUT; a lock file that
// cannot be opened or created raises DQXE_NAMED_MUTEX_PERMISSION_DENIED.
//
// Every user who may use the devices takes these locks, so the files are
// made readable and writable by all whatever the umask; taking one needs
// only read access. The lock belongs to the process that took it: a forked
// child that inherits it never releases it for the parent.
class NamedMutexLock {
public:
    static constexpr mode_t kMode = 0666;

    NamedMutexLock(const std::string& name, int timeoutMs);
    ~NamedMutexLock();
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

    // The lock file of a name: /dev/shm/<name>.lock, a leading "/" of the
    // name dropped. A name that holds another "/" has none (empty).
    static std::string LockFilePath(const std::string& name);

private:
    // Opens the lock file, creating it when there is none.
    int OpenOrCreate(const std::string& path) const;
    // True when taken before the deadline; false on a time-out.
    bool TakeBeforeDeadline() const;

    std::string name_;
    int timeoutMs_;
    int fd_ = -1;
    pid_t owner_ = 0;
};

}  // namespace dqx

#endif
