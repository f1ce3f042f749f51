// The statistics tests: hard cut, mean ratio, column medians, divider columns, bad lines by
// segments and the chamfer corners.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/StatisticsTests.h"
#include "tests/support/TestFrame.h"

using finddefect::CheckDividerColumns;
using finddefect::ColumnMedianTest;
using finddefect::ColumnMedianTestRects;
using finddefect::FillChamferCorners;
using finddefect::MarkBadLinesBySegments;
using finddefect::MarkOutOfRange;
using finddefect::MeanRatioTest;

TEST(MarkOutOfRange, CountsAPixelOnceWhenBothFramesAreOutAndRefusesBadRects)
{
    TestFrame a(4, 2, 500);
    TestFrame b(4, 2, 500);
    a(0, 1) = 100;  // at or below low
    b(0, 1) = 9000; // the same pixel in b
    a(1, 2) = 200;  // low itself is out
    b(1, 3) = 601;
    TestMap map(4, 2);
    EXPECT_EQ(MarkOutOfRange(map.bytes.data(), a.data(), b.data(), 0, 0, 3, 1, 4, 200, 600), 3);
    EXPECT_EQ(MarkOutOfRange(map.bytes.data(), nullptr, nullptr, 0, 0, 3, 1, 4, 200, 600), 0);
    EXPECT_EQ(MarkOutOfRange(map.bytes.data(), a.data(), b.data(), 3, 0, 3, 1, 4, 200, 600), -1);
    EXPECT_EQ(MarkOutOfRange(nullptr, a.data(), b.data(), 0, 0, 3, 1, 4, 200, 600), -1);
}

TEST(MeanRatioTest, RepeatsUntilNothingMoreStandsOutAndStopsOnAMarkedRect)
{
    std::vector<float> values(16, 1.0f);
    values[5] = 100.0f;
    values[6] = 1.9f;
    TestMap map(4, 4);
    // Mean 7.2: only 100 exceeds 2 x mean; then mean 1.06 and 1.9 stays below 2 x mean. A second
    // call with 1.5 x mean finds the 1.9 and counts only it.
    EXPECT_EQ(MeanRatioTest(map.bytes.data(), values.data(), 0, 0, 3, 3, 4, 0.1f, 2.0f), 1);
    EXPECT_EQ(MeanRatioTest(map.bytes.data(), values.data(), 0, 0, 3, 3, 4, 0.1f, 1.5f), 1);
    TestMap full(4, 4);
    full.MarkRect(0, 0, 4, 4);
    EXPECT_EQ(MeanRatioTest(full.bytes.data(), values.data(), 0, 0, 3, 3, 4, 0.5f, 2.0f), 0);
}

TEST(MeanRatioTest, ALargePlaneKeepsItsMeanExact)
{
    // 2048 x 2048 values near 10: a float sum reaches 4e7, where its step is 4, and the mean drifts;
    // the bound 1.001 x mean must still separate 10.0 from 10.02.
    const int n = 2048;
    std::vector<float> values(size_t(n) * n, 10.0f);
    values[12345] = 10.02f;
    std::vector<uint8_t> map(values.size(), 0);
    EXPECT_EQ(MeanRatioTest(map.data(), values.data(), 0, 0, n - 1, n - 1, n, 0.999f, 1.001f), 1);
    EXPECT_EQ(map[12345], 255);
}

TEST(MeanRatioTest, TheMeanAndItsBoundsAreSinglePrecision)
{
    // 1 - 2^-24, 1, 1 + 2^-23, 1: the exact mean 1 + 2^-26 is 1.0f in single precision, so the two
    // pixels of 1.0 lie on the bounds 1 x mean and stay; an exact mean would mark them as well.
    const std::vector<float> values{std::nextafter(1.0f, 0.0f), 1.0f, std::nextafter(1.0f, 2.0f), 1.0f};
    TestMap map(2, 2);
    EXPECT_EQ(MeanRatioTest(map.bytes.data(), values.data(), 0, 0, 1, 1, 2, 1.0f, 1.0f), 2);
    EXPECT_TRUE(map.IsMarked(0, 0));
    EXPECT_FALSE(map.IsMarked(0, 1));
    EXPECT_TRUE(map.IsMarked(1, 0));
    EXPECT_FALSE(map.IsMarked(1, 1));
}

TEST(ColumnMedianTest, BoundsPixelsByTheSpreadOfTheColumnMedians)
{
    TestFrame f(6, 5);
    f.Fill([](int, int x) { return 1000 + 10 * x; });
    f(2, 3) = 5000;
    TestMap map(6, 5);
    EXPECT_EQ(ColumnMedianTest(map.bytes.data(), f.data(), 0, 0, 0, 0, 6, 5, 3, 3), 1);
    EXPECT_TRUE(map.IsMarked(2, 3));
    EXPECT_EQ(ColumnMedianTest(map.bytes.data(), f.data(), 0, 0, 5, 0, 6, 5, 3, 3), 0); // one column
    EXPECT_EQ(ColumnMedianTest(map.bytes.data(), f.data(), -1, 0, 0, 0, 6, 5, 3, 3), -1);
    int32_t total = -1;
    TestMap rectsMap(6, 5);
    const std::vector<CGridRect> cells = {{0, 0, 5, 4, 0}};
    ColumnMedianTestRects(&total, rectsMap.bytes.data(), f.data(), 6, cells, 3, 3);
    EXPECT_EQ(total, 1);
    ColumnMedianTestRects(&total, rectsMap.bytes.data(), f.data(), 6, {}, 3, 3);
    EXPECT_EQ(total, 0);
}

TEST(ColumnMedianTest, ColumnMediansTheirMedianAndSampleDeviationWorkedValues)
{
    // 100 107 98 101 / 103 104 100 97, factors 2 and 1. Column medians of two rows are halves:
    // 101.5, 105.5, 99, 99; their median (99 + 101.5) x 0.5 = 100.25, their mean 101.25, deviation
    // sqrt(28.25 / 3) = 3.069: bounds 94.11 and 103.32 mark the 107 and the 104 only. (The mean
    // as the centre, a middle value as either median or the divisor 4 would each move a bound past
    // the 103 or the 104.)
    TestFrame f(4, 2);
    f.pixels = {100, 107, 98, 101, 103, 104, 100, 97};
    TestMap map(4, 2);
    EXPECT_EQ(ColumnMedianTest(map.bytes.data(), f.data(), 0, 0, 0, 0, 4, 2, 2, 1), 2);
    EXPECT_TRUE(map.IsMarked(0, 1));
    EXPECT_TRUE(map.IsMarked(1, 1));
}

TEST(CheckDividerColumns, JudgesOnlyDividerColumnsInsideANarrowFrame)
{
    // 200 columns: dividers 62 and 188 lie inside, the others do not.
    TestFrame f(200, 4);
    f.Fill([](int y, int x) { return 1000 + (x + y) % 3; });
    f.Column(62, 1500);
    f(1, 188) = 20;
    TestMap map(200, 4);
    EXPECT_EQ(CheckDividerColumns(map.bytes.data(), f.data(), 200, 4, 3, 3, false, false), 5);
    EXPECT_TRUE(map.IsMarked(0, 62));
    EXPECT_TRUE(map.IsMarked(1, 188));
    EXPECT_EQ(CheckDividerColumns(map.bytes.data(), f.data(), 1, 4, 3, 3, false, false), -1);
}

TEST(CheckDividerColumns, MedianRoundedDownAndDeviationDivisorWorkedValues)
{
    // A frame of zeros 188 wide (only divider 62 inside) with four non-zero neighbourhood pixels;
    // the zeros are not gathered. Column 62 holds three pixels to judge.
    // - 99 100 97 105, sample deviation, factors 1 and 1: median (99 + 100) / 2 = 99 (rounded
    //   down), mean 100.25, deviation sqrt(34.75 / 3) = 3.403: bounds 95.60 and 102.40 mark the
    //   112 but neither the 102 nor the 96. (A median of 99.5 or 100, the mean as the centre or the
    //   divisor 4 would mark the 96.)
    // - 99 95 108 110 103 100, population deviation, factors 1 and 2: median (100 + 103) / 2 = 101,
    //   mean 102.5, deviation sqrt(161.5 / 6) = 5.188: bounds 95.81 and 111.38 mark the 112 only.
    //   (The divisor 5 would keep it; a median of 101.5 or 102 would mark the 96 as well.)
    struct Case {
        std::vector<uint16_t> neighbours;
        std::vector<uint16_t> divider;
        float low, high;
        bool population;
    };
    const Case cases[] = {
        {{99, 100, 97, 105}, {102, 112, 96}, 1, 1, false},
        {{99, 95, 108, 110, 103, 100}, {104, 112, 96}, 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.population);
        TestFrame f(188, 3, 0);
        for (size_t i = 0; i < c.neighbours.size(); ++i) {
            f(int(i % 3), 70 + 10 * int(i)) = c.neighbours[i];
        }
        for (int y = 0; y < 3; ++y) {
            f(y, 62) = c.divider[size_t(y)];
        }
        TestMap map(188, 3);
        EXPECT_EQ(CheckDividerColumns(map.bytes.data(), f.data(), 188, 3, c.low, c.high, c.population, false), 1);
        EXPECT_TRUE(map.IsMarked(1, 62));
    }
}

TEST(MarkBadLinesBySegments, FindsWholeLinesAndClampsABoundOfAFactorAboveOne)
{
    TestFrame f(12, 10, 1000);
    f.Row(3, 1300);
    for (int y = 0; y < 10; ++y) {
        f(y, 7) = 700;
    }
    TestMap map(12, 10);
    map.Mark(3, 0);
    // Factor 0.5: nothing is clipped; segment 4 with +-10 %: row 3 and column 7 are bad.
    EXPECT_EQ(MarkBadLinesBySegments(map.bytes.data(), f.data(), 12, 10, 0.5f, 4, 0.1f), 12 + 10);
    EXPECT_TRUE(map.IsMarked(3, 5));
    EXPECT_TRUE(map.IsMarked(9, 7));
    // Factor 2: the lower bound would be -1000; clamped to 0 nothing below is clipped.
    TestMap again(12, 10);
    EXPECT_EQ(MarkBadLinesBySegments(again.bytes.data(), f.data(), 12, 10, 2.0f, 4, 0.1f), 22);
    // A segment longer than the lines is cut to them.
    TestMap longSegment(12, 10);
    EXPECT_EQ(MarkBadLinesBySegments(longSegment.bytes.data(), f.data(), 12, 10, 0.5f, 50, 0.1f), 22);
    EXPECT_EQ(MarkBadLinesBySegments(again.bytes.data(), f.data(), 12, 10, 0.5f, 0, 0.1f), -1);
}

TEST(FillChamferCorners, FillsTheTwoTopTrianglesWithTheMedianOfRowMedians)
{
    TestFrame f(8, 4, 7);
    f.Fill([](int y, int x) { return y * 8 + x; });
    TestFrame unchanged = f;
    FillChamferCorners(8, 0, 0, 0, 7, 3, f.data());
    EXPECT_EQ(f.pixels, unchanged.pixels);
    FillChamferCorners(8, 9, 0, 0, 7, 3, f.data()); // wider than the frame
    EXPECT_EQ(f.pixels, unchanged.pixels);
    // Row medians of rows 2 and 3 over columns 0 ... 7: (19 + 20 + 1) / 2 = 20 and 28; V = 24.
    FillChamferCorners(8, 2, 0, 2, 7, 3, f.data());
    EXPECT_EQ(f(0, 0), 24);
    EXPECT_EQ(f(0, 1), 24);
    EXPECT_EQ(f(1, 0), 24);
    EXPECT_EQ(f(1, 1), 9);
    EXPECT_EQ(f(0, 6), 24);
    EXPECT_EQ(f(0, 7), 24);
    EXPECT_EQ(f(1, 7), 24);
    EXPECT_EQ(f(1, 6), 14);
}
