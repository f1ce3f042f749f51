// A frame makes no transform plan and allocates nothing, in every kind of suppression.
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/filters/gridremoval/GridRig.h"
#include "tests/support/AllocationCounter.h"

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
        const TestFrame in =
            WithGrid(content, mode != 8 && mode != 11 ? true : false, mode == 8 ? 0.4004 : kBin450, 80);
        ASSERT_EQ(InitGridRemoval(p, 300, 260), kGridSetupOk);
        TestFrame f = in;
        DetectGridOnTemplate(3, f.data(), 300, 260);
        const int64_t plans = FftwPlansMade();
        alloc_count::Window window;
        for (int i = 0; i < 3; ++i) {
            f = in;
            ASSERT_EQ(ApplyGridRemoval(f.data(), 300, 260), GridRemovalResult::Done);
        }
        EXPECT_EQ(window.Count(), 0);
        EXPECT_EQ(FftwPlansMade(), plans);
        EXPECT_NE(f.pixels, in.pixels);
    }
}
