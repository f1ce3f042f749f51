// A frame through the filter allocates nothing, on the calling thread or on the engine's lanes once
// the key's pool is made.
#include "tests/support/AllocationCounter.h" // the one file of this executable that includes it

#include <gtest/gtest.h>

#include "engine/kernels/Lanes.h"
#include "tests/filters/odml/OdmlRig.h"

using kernels::RegisterPool;
using kernels::UnregisterPool;

namespace {

TEST(OdmlAllocation, FrameAllocatesNothing)
{
    OdmlParams p = ConfiguredParams();
    p.WPG = 1;
    p.WPF = 1;
    p.Pro[0] = 9000;
    p.Pro[1] = 100;
    TestFrame f(300, 80, 8000);
    f.Row(30, 8400);
    ASSERT_EQ(InitOdml(&p, 300, 80), kOdmlInitReady);
    const int32_t key = RegisterPool();
    const OdmlLanes lanes{false, 5, key};
    ApplyOdml(f.data(), 300, 80, true, lanes); // makes the key's pool
    int64_t counted = -1;
    {
        alloc_count::Window window;
        ApplyOdml(f.data(), 300, 80, true);
        ApplyOdml(f.data(), 300, 80, false);
        ApplyOdml(f.data(), 300, 80, true, lanes);
        ApplyOdml(f.data(), 300, 80, false, lanes);
        counted = window.Count();
    }
    EXPECT_EQ(counted, 0);
    UnregisterPool(key);
    ReleaseOdml();
}

} // namespace
