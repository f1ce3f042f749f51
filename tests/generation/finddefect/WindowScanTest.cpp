// The window scans: window layout (first window width, margins), the edge band and the refusals.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/WindowScan.h"
#include "tests/support/TestFrame.h"

using finddefect::WindowScan;
using finddefect::WindowScanByMean;
using finddefect::WindowScanWithEdgeBand;

TEST(WindowScan, RefusesBadArgumentsAndDoesNothingWithoutRows)
{
    TestFrame f(8, 8, 100);
    TestMap map(8, 8);
    struct Case {
        const char* name;
        int32_t left, bottom, width, windowWidth;
        int32_t expected;
    } cases[] = {
        {"negative margin", -1, 0, 8, 4, -1},
        {"narrow frame", 0, 0, 1, 4, -1},
        {"narrow window", 0, 0, 8, 1, -1},
        {"no rows left", 0, 8, 8, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowScan(map.bytes.data(), f.data(), c.left, 0, 0, c.bottom, c.width, 8, 8, c.windowWidth, 4, 0, 0,
                             1e9f, 0, 0, false, false, false),
                  c.expected);
    }
    EXPECT_EQ(WindowScan(nullptr, f.data(), 0, 0, 0, 0, 8, 8, 8, 4, 4, 0, 0, 1, 0, 0, false, false, false), -1);
    EXPECT_EQ(map.Count(), 0u);
}

TEST(WindowScan, FirstWindowWidthOverlapsTheNextWindow)
{
    // 128 x 2, window width 64, first window width 100, factors 3: the windows are [0, 100) and
    // [64, 128). Columns 0..99 hold 100 with a 120 at (0, 80), columns 100..127 hold 150 with a 151
    // at (0, 120).
    // - [0, 100): 199 x 100 and the 120: median 100, deviation 1.41: the 120 is marked. A first
    //   window of [0, 64) would hold only 100s.
    // - [64, 128) without the 120: 71 x 100, 55 x 150 and the 151: median 100, deviation 24.9: the
    //   151 stays. A second window of [100, 128) would mark it (median 150, deviation 0.13).
    TestFrame f(128, 2, 100);
    f.Fill([](int, int x) { return x >= 100 ? 150 : 100; });
    f(0, 80) = 120;
    f(0, 120) = 151;
    TestMap map(128, 2);
    const int32_t marked =
        WindowScan(map.bytes.data(), f.data(), 0, 0, 0, 0, 128, 2, 128, 64, 2, 3, 3, 1e9f, 100, 0, true, false, false);
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(map.IsMarked(0, 80));
    EXPECT_FALSE(map.IsMarked(0, 120));
}

TEST(WindowScan, WindowStatisticsTakeTheClipDistanceAndTheDeviationDivisor)
{
    // One 3 x 2 window of 104 103 103 / 101 95 90, factors 1 and 2, median 102 (the worked values
    // of the rectangle worker): clip 2 and the sample deviation mark 95 and 90; the population
    // deviation or a clip of 1.5 mark 104 and 101 as well.
    struct Case {
        float clip;
        bool population;
        int32_t marked;
    };
    for (const Case c : {Case{2.0f, false, 2}, Case{2.0f, true, 4}, Case{1.5f, false, 4}}) {
        SCOPED_TRACE(testing::Message() << c.clip << " " << c.population);
        TestFrame f(3, 2);
        f.pixels = {104, 103, 103, 101, 95, 90};
        TestMap map(3, 2);
        EXPECT_EQ(WindowScan(map.bytes.data(), f.data(), 0, 0, 0, 0, 3, 2, 3, 3, 2, 1, 2, c.clip, 0, 0, true, false,
                             c.population),
                  c.marked);
        EXPECT_TRUE(map.IsMarked(1, 1));
        EXPECT_TRUE(map.IsMarked(1, 2));
        EXPECT_EQ(map.IsMarked(0, 0), c.marked == 4);
        EXPECT_EQ(map.IsMarked(1, 0), c.marked == 4);
    }
}

TEST(WindowScan, MarginsAreNotJudged)
{
    TestFrame f(16, 16, 100);
    f(0, 0) = 9000; // inside the top and left margins
    f(8, 8) = 9000;
    TestMap map(16, 16);
    EXPECT_EQ(
        WindowScan(map.bytes.data(), f.data(), 2, 2, 0, 0, 16, 16, 16, 16, 16, 3, 3, 1e9f, 0, 0, true, false, false),
        1);
    EXPECT_TRUE(map.IsMarked(8, 8));
}

TEST(WindowScanWithEdgeBand, TheBandReachesIntoTheMarginsWithItsOwnFactors)
{
    TestFrame f(40, 40, 100);
    f.Fill([](int y, int x) { return 100 + (x + y) % 3; });
    f(0, 20) = 300;  // top margin: only the band sees it
    f(20, 20) = 180; // inside: within the window bounds
    for (bool edgeBand : {false, true}) {
        SCOPED_TRACE(edgeBand);
        TestMap map(40, 40);
        const int32_t marked = WindowScanWithEdgeBand(map.bytes.data(), f.data(), 2, 2, 2, 2, 40, 40, 40, 40, 40, 200,
                                                      200, 50, 50, edgeBand, 0, 0, 0, false);
        EXPECT_EQ(marked, edgeBand ? 1 : 0);
        EXPECT_EQ(map.IsMarked(0, 20), edgeBand);
    }
}

TEST(WindowScanWithEdgeBand, WindowStatisticsAreTheMedianAndThePlainDeviation)
{
    // One 9 x 2 window of the worked values of the pair worker (median 97, mean 97.94), factors 1
    // and 1: the sample deviation marks only the two 110s, the population deviation the 90s and
    // 104s as well.
    for (bool population : {false, true}) {
        SCOPED_TRACE(population);
        TestFrame f(9, 2);
        f.pixels = {90, 98, 90, 90, 104, 104, 98, 104, 110, 96, 110, 96, 96, 103, 104, 90, 90, 90};
        TestMap map(9, 2);
        EXPECT_EQ(WindowScanWithEdgeBand(map.bytes.data(), f.data(), 0, 0, 0, 0, 9, 2, 9, 9, 2, 1, 1, 0, 0, false, 0, 0,
                                         0, population),
                  population ? 12 : 2);
        EXPECT_TRUE(map.IsMarked(0, 8));
        EXPECT_TRUE(map.IsMarked(1, 1));
        EXPECT_EQ(map.IsMarked(0, 0), population);
    }
}

TEST(WindowScanByMean, JudgesFloatWindowsByRatiosOfTheirMean)
{
    std::vector<float> values(size_t(32) * 8, 10.0f);
    values[size_t(3) * 32 + 5] = 50.0f;
    values[size_t(3) * 32 + 25] = 1.0f;
    TestMap map(32, 8);
    EXPECT_EQ(WindowScanByMean(map.bytes.data(), values.data(), 0, 0, 0, 0, 32, 8, 16, 8, 0.5f, 2.0f, 0, 0, false), 2);
    EXPECT_EQ(WindowScanByMean(map.bytes.data(), values.data(), 0, 0, 0, 0, 32, 8, 1, 8, 0.5f, 2.0f, 0, 0, false), -1);
}
