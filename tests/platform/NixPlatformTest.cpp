/*
 * Checks the Linux platform layer against the real process: the default file paths under the data
 * directory, the process id and name, blocking flags on descriptors, the mapping from a thread
 * priority mode to a scheduling policy, and that priority changes are only logged, never fatal.
 * The last test sends the library's debug log to a temporary file and reads it back.
 */
#include "platform/NixPlatform.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "api/TevorakM.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

// Each path is DQX_DATA_DIR followed by a file name with nothing between them, so the directory
// must end with '/'. The error constants and the constants share one file.
TEST(NixPlatform, DefaultPathsLiveInTheDataDirectory) {
    NixPlatform platform;
    const std::string dir = DQX_DATA_DIR;
    EXPECT_EQ(platform.GetDataDirectory(), dir);
    EXPECT_EQ(platform.GetErrorConstantsPath(), dir + "dqx_constants.json");
    EXPECT_EQ(platform.GetConstantsPath(), dir + "dqx_constants.json");
    EXPECT_EQ(platform.GetLogPath(), dir + "dqx.log");
    EXPECT_EQ(platform.GetSpecificIPsPath(), dir + "dqx_specific_ips.config");
    EXPECT_EQ(platform.GetDeepSearchPath(), dir + "dqx_deep_search.config");
    EXPECT_EQ(platform.GetAutoIPsPath(), dir + "dqx_auto_ips.json");
    EXPECT_EQ(dir.back(), '/');
}

TEST(NixPlatform, ProcessIdentity) {
    NixPlatform platform;
    EXPECT_EQ(platform.GetProcessId(), static_cast<int>(getpid()));
    // The process name is taken from the "_" environment variable; once it is unset, the fixed
    // text below is returned.
    setenv("_", "/usr/bin/acquire", 1);
    EXPECT_EQ(platform.GetProcessName(), "/usr/bin/acquire");
    unsetenv("_");
    EXPECT_EQ(platform.GetProcessName(), "Process name is unknown");
}

TEST(NixPlatform, SocketModes) {
    NixPlatform platform;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(platform.SetNonBlocking(fds[0]), 0);
    EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(platform.SetBlocking(fds[0]), 0);
    EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    close(fds[0]);
    close(fds[1]);
    // fds[0] is closed by now, so the flag change fails and returns -1, the same as for the
    // plainly invalid -1.
    EXPECT_EQ(platform.SetBlocking(fds[0]), -1);
    EXPECT_EQ(platform.SetNonBlocking(-1), -1);

    // Only a negative connect result with errno EINPROGRESS counts as in progress. A result of 0
    // is false whatever errno holds.
    errno = EINPROGRESS;
    EXPECT_FALSE(platform.IsConnectInProgress(0));
    EXPECT_TRUE(platform.IsConnectInProgress(-1));
    errno = ECONNREFUSED;
    EXPECT_FALSE(platform.IsConnectInProgress(-1));
}

TEST(NixPlatform, SchedulingByMode) {
    struct Case {
        int mode;
        int policy;
        int desired;
        int maxPolicy;
        bool unexpected;
    };
    // Mode 0 asks for FIFO at 90, and mode 1 for FIFO at 50 with RR as its max policy. Mode 2 is
    // the default policy, and any other mode, such as 5 or -1, falls back to it and is flagged
    // unexpected.
    const Case cases[] = {
        {0, SCHED_FIFO, 90, SCHED_FIFO, false},  {1, SCHED_FIFO, 50, SCHED_RR, false},
        {2, SCHED_OTHER, 0, SCHED_OTHER, false}, {5, SCHED_OTHER, 0, SCHED_OTHER, true},
        {-1, SCHED_OTHER, 0, SCHED_OTHER, true},
    };
    for (const Case& c : cases) {
        NixPlatform::Scheduling s = NixPlatform::SchedulingForMode(c.mode);
        EXPECT_EQ(s.policy, c.policy) << c.mode;
        EXPECT_EQ(s.desired, c.desired) << c.mode;
        EXPECT_EQ(s.maxPolicy, c.maxPolicy) << c.mode;
        EXPECT_EQ(s.unexpected, c.unexpected) << c.mode;
    }
}

TEST(NixPlatform, PriorityChangesAreLoggedAndNeverFail) {
    test::TempDir dir;
    std::string log = dir.File("dqx.log");
    ASSERT_EQ(DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_FILE, log.c_str()), DQXE_SUCCESS);
    ASSERT_EQ(DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_LEVEL, DQX_DEBUG), DQXE_SUCCESS);
    ASSERT_EQ(DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_MODE, 2), DQXE_SUCCESS);

    std::shared_ptr<Platform> platform = Platform::GetInstance();
    // The priority changes run on a short-lived thread, so the scheduling of the thread running
    // the test is left alone.
    std::thread worker([&] {
        platform->SetCurrentThreadPriority(5);
        platform->SetCurrentThreadPriority(1);  // may be refused without privilege: only logged
        platform->SetCurrentThreadPriority(2);
    });
    worker.join();
    platform->IncrementProcessPriority();
    DQX_Log(DQX_INFO, "done");
    // The earlier lines are checked only after the last line, "done", is seen in the file.
    ASSERT_TRUE(
        test::WaitFor([&] { return test::ReadFile(log).find("done") != std::string::npos; }));
    std::string text = test::ReadFile(log);
    EXPECT_NE(text.find("ERROR - SetDQXThreadPriority: Unexpected priority: 5"), std::string::npos)
        << text;
    // Policy 1 is SCHED_FIFO on Linux, matching mode 1 above. The max priority varies by system,
    // so only the text before it is matched.
    EXPECT_NE(text.find("DEBUG - Thread priority mode: 1, policy: 1, max sched_priority: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("desired param.sched_priority: 50"), std::string::npos) << text;
    EXPECT_NE(
        text.find("does not alter process priority during DQX_STREAM_PROCESS_PRIORITY_ELEVATED. "
                  "(IncrementProcessPriority)"),
        std::string::npos)
        << text;
}

}  // namespace
}  // namespace dqx
