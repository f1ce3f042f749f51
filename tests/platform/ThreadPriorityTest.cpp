// The priority raise of the calling thread: the normal policy only, never a lowering, and a
// refusal reported with its errno.
#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <thread>

#include "platform/ThreadPriority.h"
#include "tests/support/ThreadNice.h"

TEST(ThreadPriority, RaisesWithinTheNormalPolicyAndNeverLowers)
{
    std::thread worker([] {
        const int before = testsupport::ThreadNice();
        const int r = platform::RaiseCurrentThreadToHighestNormalPriority();
        const int after = testsupport::ThreadNice();
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        EXPECT_LE(after, before);
        if (r == 0)
            EXPECT_TRUE(after == -20 || after < before) << before << " -> " << after;
        else
            EXPECT_EQ(after, before);
        // At the top already: nothing to do, and still the normal policy.
        if (r == 0 && after == -20) {
            EXPECT_EQ(platform::RaiseCurrentThreadToHighestNormalPriority(), 0);
            EXPECT_EQ(testsupport::ThreadNice(), -20);
        }
    });
    worker.join();
}

TEST(ThreadPriority, ARefusedRaiseReportsItsErrnoAndLeavesTheThread)
{
    int r = 0;
    int after = 0;
    int policy = -1;
    ASSERT_TRUE(testsupport::RunWithoutNicePrivilege(19, [&] {
        r = platform::RaiseCurrentThreadToHighestNormalPriority();
        after = testsupport::ThreadNice();
        policy = sched_getscheduler(0);
    }));
    EXPECT_TRUE(r == EACCES || r == EPERM) << r;
    EXPECT_EQ(after, 19);
    EXPECT_EQ(policy, SCHED_OTHER);
}
