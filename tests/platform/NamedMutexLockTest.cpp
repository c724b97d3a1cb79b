#include "platform/NamedMutexLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "api/TevorakM.h"

namespace dqx {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// The code a lock raised, or 0 when it was taken.
int TryLock(const std::string& name, int timeoutMs) {
    try {
        NamedMutexLock lock(name, timeoutMs);
        return 0;
    } catch (int code) {
        return code;
    }
}

// Runs body in a forked child and returns its exit code (-1 when it did not
// exit within 20 s, or died).
template <class Body>
int InChild(Body body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    for (int waited = 0; waited < 20000; waited += 5) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(5000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// Another process holding the lock until it is killed.
class Holder {
public:
    explicit Holder(const std::string& name) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            NamedMutexLock lock(name, 1000);
            (void)!write(ready[1], "x", 1);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        held_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Holder() { Kill(); }
    bool Held() const { return held_; }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A name of this test process's own; its lock file is removed at the end.
class NamedMutexLockTest : public ::testing::Test {
protected:
    void TearDown() override { unlink(NamedMutexLock::LockFilePath(name_).c_str()); }
    std::string File() const { return NamedMutexLock::LockFilePath(name_); }

    const std::string name_ = "dqx_lock_test_" + std::to_string(getpid()) + "_" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(NamedMutexLockTest, LockFilePaths) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"dqx_auto_ips_named_mutex", "/dev/shm/dqx_auto_ips_named_mutex.lock"},
        {"/dqx_heartbeat_port", "/dev/shm/dqx_heartbeat_port.lock"},
        {"dqx_usb_3_prod_7", "/dev/shm/dqx_usb_3_prod_7.lock"},
        {"dqx/not/a/name", ""},
        {"/", ""},
        {"..", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NamedMutexLock::LockFilePath(c.name), c.expected);
    EXPECT_EQ(TryLock("dqx/not/a/name", 100), DQXE_NAMED_MUTEX_PERMISSION_DENIED);
}

// Root takes the lock first with a tight umask; another user's process takes
// it afterwards, and is held off while root holds it.
TEST_F(NamedMutexLockTest, EveryUserTakesTheSameLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const mode_t previous = umask(077);
    ASSERT_EQ(TryLock(name_, 1000), 0);
    umask(previous);
    struct stat info;
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, NamedMutexLock::kMode);

    auto asNobody = [this](int timeoutMs) {
        return InChild([this, timeoutMs] {
            if (setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0)
                return 100;
            return TryLock(name_, timeoutMs) == 0 ? 0 : 1;
        });
    };
    EXPECT_EQ(asNobody(1000), 0);
    {
        NamedMutexLock held(name_, 1000);
        EXPECT_EQ(asNobody(50), 1) << "one lock for every user";
    }
    EXPECT_EQ(asNobody(1000), 0);
}

// A lock file another user made unusable is reported as such, not waited on.
TEST_F(NamedMutexLockTest, ALockFileThatCannotBeOpenedIsPermissionDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const int fd = open(File().c_str(), O_CREAT | O_EXCL | O_WRONLY, 0);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0);
    close(fd);
    const int code = InChild([this] {
        if (setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            return 100;
        return TryLock(name_, 1000) == DQXE_NAMED_MUTEX_PERMISSION_DENIED ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

// A live holder is never displaced, however long it holds the lock; once it
// dies, killed while holding it, the next user gets in at once. The same for
// the names of every lock the library takes.
TEST_F(NamedMutexLockTest, ALiveHolderKeepsTheLockADeadOneFreesIt) {
    const std::string names[] = {name_, name_ + "_dqx_auto_ips_named_mutex",
                                 name_ + "_dqx_heartbeat_port", name_ + "_dqx_usb_0_prod_7"};
    for (const std::string& name : names) {
        Holder holder(name);
        ASSERT_TRUE(holder.Held()) << name;
        struct stat before;
        ASSERT_EQ(stat(NamedMutexLock::LockFilePath(name).c_str(), &before), 0);
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(TryLock(name, 30), DQXE_SYNCHRONIZATION_TIMEOUT) << name;
        struct stat after;
        ASSERT_EQ(stat(NamedMutexLock::LockFilePath(name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the lock file stays";
        holder.Kill();
        EXPECT_EQ(TryLock(name, 10000), 0) << name;
        unlink(NamedMutexLock::LockFilePath(name).c_str());
    }
}

// Within a process, too, two holders exclude each other; the lock is free
// again as soon as it is released.
TEST_F(NamedMutexLockTest, ReleaseLetsTheNextUserInAtOnce) {
    for (int round = 0; round < 3; ++round) {
        NamedMutexLock lock(name_, 1000);
        EXPECT_EQ(TryLock(name_, 20), DQXE_SYNCHRONIZATION_TIMEOUT);
    }
    EXPECT_EQ(TryLock(name_, 20), 0);
}

// A forked child that inherits a held lock and lets its copy go (its exit,
// the lock object's destructor) leaves the parent holding it.
TEST_F(NamedMutexLockTest, AForkedChildNeverReleasesItsParentsLock) {
    std::optional<NamedMutexLock> held;
    held.emplace(name_, 1000);
    EXPECT_EQ(InChild([&held] {
                  held.reset();
                  return 0;
              }),
              0);
    EXPECT_EQ(
        InChild([this] { return TryLock(name_, 30) == DQXE_SYNCHRONIZATION_TIMEOUT ? 0 : 1; }), 0);
    held.reset();
    EXPECT_EQ(InChild([this] { return TryLock(name_, 1000); }), 0);
}

// A planted link at the lock file's name is not followed.
TEST_F(NamedMutexLockTest, ALinkAtTheLockFileIsNotFollowed) {
    const std::string target = File() + ".target";
    ASSERT_EQ(symlink(target.c_str(), File().c_str()), 0);
    EXPECT_EQ(TryLock(name_, 100), DQXE_NAMED_MUTEX_PERMISSION_DENIED);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing made through the link";
}

}  // namespace
}  // namespace dqx
