// Once the methods object's pool exists, correcting a frame allocates nothing.
#include "tests/support/AllocationCounter.h" // the one file of this executable that includes it

#include <cstdint>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "EngineTypes.h"
#include "tests/engine/methods/DriverRig.h"

using drivertest::Frame;
using drivertest::Rig;

TEST(DriverAllocation, SecondFrameOnAWarmPoolAllocatesNothing)
{
    Rig r(2048, 1000, 14); // 2,048,000 pixels
    r.SetPreOffset(100);
    r.SetGain({8000}, {6000});
    Frame frame = r.Filled(9000);
    uint16_t* f = frame.data();

    const std::pair<const char*, std::function<int32_t()>> drivers[] = {
        {"clipping", [&] { return r.m.ApplyClipping(f, 0, 12000); }},
        {"offset", [&] { return r.m.ApplyOffset(f, nullptr, false, 0, -1); }},
        {"offset and gain", [&] { return r.m.ApplyOffset(f, nullptr, true, 0, -1); }},
    };
    for (int32_t lanes : {4, 8}) {
        r.SetLanes(false, lanes);
        for (const auto& [name, run] : drivers) {
            {
                // Positive control: the counter sees this executable's allocations, here those of
                // making the pool for this lane count on the first driver, so a zero below is real.
                alloc_count::Window window;
                ASSERT_EQ(run(), ErrOk) << name;
                if (name == drivers[0].first) {
                    EXPECT_GT(window.Count(), 0) << name << " with " << lanes << " lanes";
                }
            }
            int32_t result = -1;
            int64_t counted = 0;
            {
                alloc_count::Window window;
                result = run();
                counted = window.Count();
            }
            EXPECT_EQ(result, ErrOk) << name;
            EXPECT_EQ(counted, 0) << name << " with " << lanes << " lanes";
        }
    }
}
