// A frame makes no transform plan, allocates nothing and starts no thread, in every kind of
// suppression.
#include <cstdint>

#include <gtest/gtest.h>

#include "engine/kernels/Lanes.h"
#include "tests/filters/gridremoval/GridRig.h"
#include "tests/support/AllocationCounter.h"

using kernels::FindPoolSlot;
using kernels::RegisterPool;
using kernels::UnregisterPool;

using namespace gridtest;

TEST(GridAllocation, FramesMakeNoPlanAndAllocateNothing)
{
    ReleasedAfter released;
    const TestFrame content = SmoothFrame(300, 260, 2);
    for (int8_t mode : {0, 2, 8, 11, 13, 16}) {
        SCOPED_TRACE(int{mode});
        GridRemovalParams p = Params(mode, 6);
        p.RingingMethod = 1;
        if (mode == 16)
            UseScoreSettings(p);
        // Modes 8 and 11 get false as the second argument, and only mode 8 gets 0.4004 instead of
        // kBin450.
        const TestFrame in =
            WithGrid(content, mode != 8 && mode != 11 ? true : false, mode == 8 ? 0.4004 : kBin450, 80);
        // A refused set-up would leave the frames untouched, and a count of zero would then prove
        // nothing.
        ASSERT_EQ(InitGridRemoval(p, 300, 260), kGridSetupOk);
        TestFrame f = in;
        DetectGridOnTemplate(3, f.data(), 300, 260);
        // Taken after set-up and detection, so that plans made there do not count against the
        // frames.
        const int64_t plans = FftwPlansMade();
        alloc_count::Window window;
        for (int i = 0; i < 3; ++i) {
            // The filter works in place, so every pass needs the grid back. Assigning to f, which
            // already has the right size, reuses its storage; a new TestFrame here would be
            // counted by the window.
            f = in;
            ASSERT_EQ(ApplyGridRemoval(f.data(), 300, 260), GridRemovalResult::Done);
        }
        EXPECT_EQ(window.Count(), 0);
        EXPECT_EQ(FftwPlansMade(), plans);
        // Guards against a pass that returns Done without changing the frame, which would also
        // allocate nothing.
        EXPECT_NE(f.pixels, in.pixels);
    }
}

TEST(GridAllocation, FramesOnLanesAllocateNothingAndKeepThePool)
{
    ReleasedAfter released;
    const int32_t key = RegisterPool();
    const TestFrame content = SmoothFrame(300, 260, 2);
    for (int8_t mode : {0, 2, 8, 13}) {
        SCOPED_TRACE(int{mode});
        GridRemovalParams p = Params(mode, 6);
        p.RingingMethod = mode == 0 ? 1 : 0;
        const TestFrame in = WithGrid(content, mode != 8, mode == 8 ? 0.4004 : kBin450, 80);
        // The key ties the filter to the pool slot registered above, so the test can look up the
        // pool the frames run on.
        ASSERT_EQ(InitGridRemoval(p, 300, 260, GridLanes{false, 3, key}), kGridSetupOk);
        TestFrame f = in;
        DetectGridOnTemplate(3, f.data(), 300, 260);
        ApplyGridRemoval(f.data(), 300, 260); // the first frame on the key makes its pool
        // Must follow the first frame, since the slot has no pool to dereference until then. The
        // window opens afterwards, leaving the pool's own allocations out of the count.
        const uint64_t poolId = FindPoolSlot(key)->pool->Id();
        alloc_count::Window window;
        for (int i = 0; i < 3; ++i) {
            f = in;
            ASSERT_EQ(ApplyGridRemoval(f.data(), 300, 260), GridRemovalResult::Done);
        }
        EXPECT_EQ(window.Count(), 0);
        // An unchanged id shows that the three frames ran on the existing pool instead of
        // replacing it.
        EXPECT_EQ(FindPoolSlot(key)->pool->Id(), poolId);
        EXPECT_NE(f.pixels, in.pixels);
    }
    // The key is shared by all four modes, so it is given up only after the last one.
    UnregisterPool(key);
}
