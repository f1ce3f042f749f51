// The window scans: window layout (first window width, margins), the edge band and the refusals.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/WindowScan.h"
#include "tests/support/TestFrame.h"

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
    // 128 x 2 with a step at column 100: with a first window [0, 100) the step lies outside it,
    // and the second window [64, 128) sees both levels.
    TestFrame f(128, 2, 100);
    f.Fill([](int, int x) { return x >= 100 ? 200 : 100; });
    f(0, 70) = 150;
    TestMap map(128, 2);
    const int32_t marked = WindowScan(map.bytes.data(), f.data(), 0, 0, 0, 0, 128, 2, 128, 64, 2, 0.5f, 0.5f, 1e9f, 100,
                                      0, true, false, false);
    // First window: only 150 differs; second window: its 100s, 150 and 200s split around the median.
    EXPECT_TRUE(map.IsMarked(0, 70));
    EXPECT_FALSE(map.IsMarked(0, 10));
    EXPECT_GT(marked, 1);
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

TEST(WindowScanByMean, JudgesFloatWindowsByRatiosOfTheirMean)
{
    std::vector<float> values(size_t(32) * 8, 10.0f);
    values[size_t(3) * 32 + 5] = 50.0f;
    values[size_t(3) * 32 + 25] = 1.0f;
    TestMap map(32, 8);
    EXPECT_EQ(WindowScanByMean(map.bytes.data(), values.data(), 0, 0, 0, 0, 32, 8, 16, 8, 0.5f, 2.0f, 0, 0, false), 2);
    EXPECT_EQ(WindowScanByMean(map.bytes.data(), values.data(), 0, 0, 0, 0, 32, 8, 1, 8, 0.5f, 2.0f, 0, 0, false), -1);
}
