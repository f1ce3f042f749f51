// The region mean of the correction methods over the lanes: the value of MeanOfRoi16 for small,
// large, whole-frame and invalid regions, with one lane and with many; and the region runs it sums.
#include <gtest/gtest.h>

#include "engine/kernels/ImageStatistics.h"
#include "tests/engine/methods/DriverRig.h"

using kernels::MeanOfRoi16;
using kernels::SumOfRegionRun16;

namespace drivertest {
namespace {

struct Region {
    uint32_t x1, y1, x2, y2;
};

TEST(RegionMean, EqualsTheMeanOfTheRegionOnAnyLaneCount)
{
    struct Lanes {
        bool autoLanes;
        int32_t lanes;
    };
    const uint32_t w = 1500;
    const uint32_t h = 1100;
    Frame f(size_t{w} * h);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint16_t>((static_cast<uint32_t>(i) * 2654435761u) >> 16);
    const Region regions[] = {
        {700, 500, 799, 599},  // the default key area's size: on the calling thread
        {0, 0, w - 1, h - 1},  // the whole frame
        {3, 1, w - 2, h - 5},  // rows of odd length, slices ending inside rows
        {1499, 0, 1499, 1099}, // one column
        {10, 10, 9, 20},       // invalid: x1 > x2
        {0, 0, w, 5},          // invalid: x2 = width
    };
    for (const Lanes l : {Lanes{false, 1}, Lanes{false, 7}, Lanes{true, 0}}) {
        Rig r(static_cast<int32_t>(w), static_cast<int32_t>(h));
        r.SetLanes(l.autoLanes, l.lanes);
        for (const Region& g : regions) {
            SCOPED_TRACE(testing::Message() << "lanes " << l.lanes << (l.autoLanes ? " auto" : "") << ", region "
                                            << g.x1 << "," << g.y1 << " - " << g.x2 << "," << g.y2);
            EXPECT_EQ(r.m.MeanOfRegion16(f.data(), w, h, g.x1, g.y1, g.x2, g.y2),
                      MeanOfRoi16(f.data(), w, h, g.x1, g.y1, g.x2, g.y2));
        }
        EXPECT_EQ(r.m.MeanOfRegion16(nullptr, w, h, 0, 0, 9, 9), 0u);
    }
    const Frame full(size_t{w} * h, 65535);
    Rig r(static_cast<int32_t>(w), static_cast<int32_t>(h));
    r.SetLanes(false, 7);
    EXPECT_EQ(r.m.MeanOfRegion16(full.data(), w, h, 0, 0, w - 1, h - 1), 65535u);
}

TEST(RegionMean, RunsOfTheRegionAddUpToItsSum)
{
    const uint32_t w = 9;
    Frame f(w * 7);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint16_t>(i * 31 % 1000);
    // Region columns 2..6 (5 wide), rows 1..5.
    uint64_t whole = 0;
    for (uint32_t y = 1; y <= 5; ++y)
        for (uint32_t x = 2; x <= 6; ++x)
            whole += f[y * w + x];
    EXPECT_EQ(SumOfRegionRun16(f.data(), w, 2, 1, 5, 0, 25), whole);
    for (uint64_t cut = 0; cut <= 25; ++cut)
        EXPECT_EQ(SumOfRegionRun16(f.data(), w, 2, 1, 5, 0, cut) +
                      SumOfRegionRun16(f.data(), w, 2, 1, 5, cut, 25 - cut),
                  whole)
            << cut;
    EXPECT_EQ(SumOfRegionRun16(f.data(), w, 2, 1, 5, 7, 1), f[2 * w + 4]); // region pixel 7: row 1, column 2
}

} // namespace
} // namespace drivertest
