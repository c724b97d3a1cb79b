#include "platform/NamedMutexLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "api/TevorakM.h"

namespace dqx {
namespace {

// A name of this test process's own, removed again at the end.
class NamedMutexLockTest : public ::testing::Test {
protected:
    void TearDown() override {
        NamedMutexLock::SetAfterTimeoutHook(nullptr);
        sem_unlink(("/" + name_).c_str());
    }
    std::string SemaphoreFile() const { return "/dev/shm/sem." + name_; }
    ino_t Inode() const {
        struct stat info;
        return stat(SemaphoreFile().c_str(), &info) == 0 ? info.st_ino : 0;
    }

    const std::string name_ = "dqx_lock_test_" + std::to_string(getpid()) + "_" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(NamedMutexLockTest, SemaphoreNames) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"dqx_auto_ips_named_mutex", "/dqx_auto_ips_named_mutex"},
        {"/dqx_heartbeat_port", "/dqx_heartbeat_port"},
        {"dqx_usb_3_prod_7", "/dqx_usb_3_prod_7"},
    };
    for (const Case& c : cases) EXPECT_EQ(NamedMutexLock::SemaphoreName(c.name), c.expected);
}

TEST_F(NamedMutexLockTest, OnlyTheOwnerMayOpenTheSemaphore) {
    {
        NamedMutexLock lock(name_, 1000);
        struct stat info;
        ASSERT_EQ(stat(SemaphoreFile().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, geteuid());
    }
    // Still owner-only when opened again rather than created.
    NamedMutexLock again(name_, 1000);
    struct stat info;
    ASSERT_EQ(stat(SemaphoreFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(NamedMutexLockTest, ReleaseLetsTheNextUserInAtOnce) {
    for (int round = 0; round < 3; ++round) {
        NamedMutexLock lock(name_, 1000);
        sem_t* semaphore = sem_open(("/" + name_).c_str(), 0);
        ASSERT_NE(semaphore, SEM_FAILED);
        int value = -1;
        sem_getvalue(semaphore, &value);
        EXPECT_EQ(value, 0) << "held while the lock lives";
        sem_close(semaphore);
    }
    sem_t* semaphore = sem_open(("/" + name_).c_str(), 0);
    ASSERT_NE(semaphore, SEM_FAILED);
    int value = -1;
    sem_getvalue(semaphore, &value);
    EXPECT_EQ(value, 1) << "free after the last release";
    sem_close(semaphore);
}

// A holder that never lets go (as one that died holding it) costs one
// time-out; the waiter then works on a fresh semaphore of the same name.
TEST_F(NamedMutexLockTest, LockHeldPastTheTimeOutIsReplaced) {
    NamedMutexLock holder(name_, 1000);
    const ino_t held = Inode();
    ASSERT_NE(held, 0u);
    {
        NamedMutexLock waiter(name_, 50);
        EXPECT_NE(Inode(), held) << "a fresh semaphore under the name";
        EXPECT_EQ(access(SemaphoreFile().c_str(), F_OK), 0);
    }
    NamedMutexLock next(name_, 1000);  // the fresh one was released
}

// Another process that takes the fresh semaphore first: the second time-out
// gives up.
TEST_F(NamedMutexLockTest, SecondTimeOutRaisesSynchronizationTimeout) {
    NamedMutexLock holder(name_, 1000);
    NamedMutexLock::SetAfterTimeoutHook([](const std::string& semaphoreName) {
        sem_t* taken = sem_open(semaphoreName.c_str(), O_CREAT | O_EXCL, 0600, 0u);
        if (taken != SEM_FAILED) sem_close(taken);
    });
    int raised = 0;
    try {
        NamedMutexLock waiter(name_, 30);
    } catch (int code) {
        raised = code;
    }
    EXPECT_EQ(raised, DQXE_SYNCHRONIZATION_TIMEOUT);
}

TEST_F(NamedMutexLockTest, NameTheSystemRefusesIsPermissionDenied) {
    int raised = 0;
    try {
        NamedMutexLock lock("dqx/not/a/name", 100);
    } catch (int code) {
        raised = code;
    }
    EXPECT_EQ(raised, DQXE_NAMED_MUTEX_PERMISSION_DENIED);
}

}  // namespace
}  // namespace dqx
