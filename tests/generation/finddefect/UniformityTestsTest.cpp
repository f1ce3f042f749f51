// The uniformity tests in window and cell form: the statistics of a 4 x 4 block, flat windows,
// options, gates, corner factors and refusals.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/UniformityTests.h"
#include "tests/support/TestFrame.h"

using finddefect::FDP_Params_UniformityOfGrid_2;
using finddefect::FDP_Params_UniformityOfGrid_2A;
using finddefect::GateRows;
using finddefect::GridUniformityWorker;
using finddefect::GridUniformityWorker2;
using finddefect::RobustUniformityOfWindows;
using finddefect::UniformityOfGrid2A;

namespace {

// A 4 x 4 block of 1000 with one 5000.
TestFrame Block()
{
    TestFrame f(4, 4, 1000);
    f(1, 2) = 5000;
    return f;
}

int32_t Grid2A(TestFrame& f, TestMap& map, float high, bool population, uint8_t varianceMode = 0,
               const GateRows* gate = nullptr, uint8_t skipZeros = 0, float trim = 0)
{
    int32_t result = -7;
    FDP_Params_UniformityOfGrid_2A p{&result,  map.bytes.data(),
                                     f.data(), 0,
                                     0,        0,
                                     0,        f.w,
                                     f.h,      f.w,
                                     f.w,      f.h,
                                     0,        0,
                                     3,        high,
                                     0,        skipZeros,
                                     0,        uint8_t(population),
                                     trim,     varianceMode,
                                     gate};
    UniformityOfGrid2A(p);
    return result;
}

} // namespace

TEST(UniformityOfGrid2A, SampleAndPopulationDeviationOfAFourByFourBlock)
{
    // Mean 1250, sample sd 1000: 5000 lies above 1000 + 3 sd but not above 1000 + 4 sd; the
    // population sd 968 puts it above 1000 + 4 sd.
    struct Case {
        float high;
        bool population;
        int32_t expected;
    } cases[] = {{3, false, 1}, {4, false, 0}, {4, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.high + c.population);
        TestFrame f = Block();
        TestMap map(4, 4);
        EXPECT_EQ(Grid2A(f, map, c.high, c.population), c.expected);
        EXPECT_EQ(map.IsMarked(1, 2), c.expected == 1);
    }
}

TEST(UniformityOfGrid2A, VarianceOverUnmarkedPixelsAndGatedRows)
{
    TestFrame f(4, 4, 1000);
    f(0, 0) = 1001;
    f(2, 1) = 999;
    f(3, 3) = 1002;
    TestMap map(4, 4);
    map.Mark(0, 1);
    map.Mark(0, 2);
    map.Mark(0, 3);
    map.Mark(1, 0);
    map.Mark(1, 1);
    map.Mark(1, 2);
    map.Mark(1, 3);
    map.Mark(2, 0);
    map.Mark(2, 2);
    map.Mark(2, 3);
    map.Mark(3, 0);
    map.Mark(3, 1);
    map.Mark(3, 2);
    // Unmarked: 1001, 999, 1002. varianceMode 1 takes the variance over them about the mean of all
    // 16 (1000.125): sd > 0 here; with the gate on row 2 the 999 stays.
    GateRows gate{};
    gate.RowCount = 1;
    gate.Rows[0] = 2;
    EXPECT_EQ(Grid2A(f, map, 0, false, 1, &gate), 2);
    EXPECT_FALSE(map.IsMarked(2, 1));
    // A flat window marks nothing.
    TestFrame flat(4, 4, 1000);
    TestMap clean(4, 4);
    EXPECT_EQ(Grid2A(flat, clean, 0, false), 0);
}

TEST(UniformityOfGrid2A, SkipZerosAndTrimKeepOutliersOutOfTheStatistics)
{
    TestFrame f(8, 2, 1000);
    for (int x = 0; x < 6; ++x) {
        f(0, x) = 0; // dead pixels
    }
    f(1, 5) = 1010;
    {
        // With the zeros the sd is large and 1010 stays; without them it stands out.
        TestMap map(8, 2);
        int32_t plain = Grid2A(f, map, 3, false);
        EXPECT_FALSE(map.IsMarked(1, 5));
        EXPECT_EQ(plain, 0);
        TestMap skipping(8, 2);
        EXPECT_GE(Grid2A(f, skipping, 3, false, 0, nullptr, 1), 1);
        EXPECT_TRUE(skipping.IsMarked(1, 5));
    }
    {
        TestMap trimmed(8, 2);
        Grid2A(f, trimmed, 3, false, 0, nullptr, 0, 50.0f);
        EXPECT_TRUE(trimmed.IsMarked(1, 5));
    }
}

TEST(UniformityOfGrid2A, RefusalsStoreZeroAndANullResultNothing)
{
    TestFrame f = Block();
    TestMap map(4, 4);
    int32_t result = 5;
    FDP_Params_UniformityOfGrid_2A p{&result, map.bytes.data(), f.data(), 0, 0, 0, 0, 4, 4, 4, 1, 4};
    UniformityOfGrid2A(p);
    EXPECT_EQ(result, 0);
    p.result = nullptr;
    p.windowWidth = 4;
    UniformityOfGrid2A(p);
    EXPECT_EQ(map.Count(), 0u);
}

TEST(RobustUniformityOfWindows, OneOutlierOfAFourByFourBlockAndNothingInAFlatOne)
{
    TestFrame f = Block();
    TestMap map(4, 4);
    EXPECT_EQ(RobustUniformityOfWindows(map.bytes.data(), f.data(), 0, 0, 0, 0, 4, 4, 4, 4, 4, 3, 3, 0, 0, false, false,
                                        false, false, 2, 2),
              1);
    EXPECT_TRUE(map.IsMarked(1, 2));
    // Equal values: sd 0 would make every z 0 / 0; the window marks nothing.
    TestFrame flat(4, 4, 1000);
    TestMap clean(4, 4);
    EXPECT_EQ(RobustUniformityOfWindows(clean.bytes.data(), flat.data(), 0, 0, 0, 0, 4, 4, 4, 4, 4, 3, 3, 0, 0, false,
                                        false, false, false, 2, 2),
              0);
    EXPECT_EQ(RobustUniformityOfWindows(clean.bytes.data(), flat.data(), 0, 0, 0, 0, 4, 4, 4, 4, 4, 3, 3, 0, 0, false,
                                        false, false, false, 1, 2),
              -1);
}

TEST(RobustUniformityOfWindows, TheLastWindowIsWidenedToTheMinimumByOverlapping)
{
    // 10 columns, windows of 4: [0,4), [4,8), and the last [8,10) widened to [6,10) with minimum 4.
    // Column 9 holds an outlier that a 2-wide window of two values could not single out.
    TestFrame f(10, 4, 1000);
    f.Fill([](int y, int x) { return 1000 + (x * 7 + y * 3) % 5; });
    f(2, 9) = 3000;
    TestMap map(10, 4);
    EXPECT_GE(RobustUniformityOfWindows(map.bytes.data(), f.data(), 0, 0, 0, 0, 10, 4, 10, 4, 4, 3, 3, 0, 0, false,
                                        false, false, false, 4, 4),
              1);
    EXPECT_TRUE(map.IsMarked(2, 9));
}

TEST(GridUniformityWorker, DoubledFactorsOnlyForTopCornerCells)
{
    // The same block at the top-left corner, at the top middle and below: with the doubled
    // factors only the corner cell keeps its outlier.
    TestFrame f(12, 8, 1000);
    f.Fill([](int y, int x) { return 1000 + (x + 2 * y) % 4; });
    f(1, 1) = 1030;
    f(1, 5) = 1030;
    f(5, 1) = 1030;
    const std::vector<CGridRect> cells = {{0, 0, 3, 3, 0}, {4, 0, 7, 3, 0}, {0, 4, 3, 7, 0}};
    uint32_t single = 0;
    uint32_t doubled = 0;
    TestMap a(12, 8);
    TestMap b(12, 8);
    GridUniformityWorker(&single, a.bytes.data(), f.data(), 12, cells, 20, 20, false, false, false, false);
    GridUniformityWorker(&doubled, b.bytes.data(), f.data(), 12, cells, 20, 20, false, false, false, true);
    EXPECT_TRUE(a.IsMarked(1, 1));
    EXPECT_FALSE(b.IsMarked(1, 1));
    EXPECT_EQ(a.IsMarked(1, 5), b.IsMarked(1, 5));
    EXPECT_EQ(a.IsMarked(5, 1), b.IsMarked(5, 1));
    EXPECT_TRUE(b.IsMarked(1, 5));
}

TEST(GridUniformityWorker2, CellsAreJudgedLikeWindowsAndAnEmptyListStoresZero)
{
    TestFrame f = Block();
    TestMap map(4, 4);
    uint32_t count = 9;
    const std::vector<CGridRect> cells = {{0, 0, 3, 3, 0}};
    GridUniformityWorker2(FDP_Params_UniformityOfGrid_2{&count, map.bytes.data(), f.data(), 4, cells, 3, 3});
    EXPECT_EQ(count, 1u);
    GridUniformityWorker2(FDP_Params_UniformityOfGrid_2{&count, map.bytes.data(), f.data(), 4, {}, 3, 3});
    EXPECT_EQ(count, 0u);
}

TEST(UniformityOfGrid2A, AnEdgeWindowNarrowerThanTheWindowLeavesColumnsUntested)
{
    // Windows of 8 with gridEdgeLeft 3: [0, 3) and [8, 16); columns 3 ... 7 are not judged.
    TestFrame f(16, 4);
    f.Fill([](int y, int x) { return 1000 + (x + y) % 2; });
    f(1, 5) = 3000;
    f(2, 12) = 3000;
    TestMap map(16, 4);
    int32_t result = 0;
    FDP_Params_UniformityOfGrid_2A p{&result, map.bytes.data(), f.data(), 0, 0, 0, 0, 16, 4, 16, 8, 4, 3, 0, 3, 3};
    UniformityOfGrid2A(p);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(map.IsMarked(1, 5));
    EXPECT_TRUE(map.IsMarked(2, 12));
}
