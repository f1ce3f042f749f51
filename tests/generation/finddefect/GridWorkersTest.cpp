// The rectangle workers and the two-frame comparison: statistics, minimum counts, bounds, second
// regions of pairs and the refusals.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/GridWorkers.h"
#include "tests/support/TestFrame.h"

using finddefect::FindDefectInGridRectPairs;
using finddefect::FindDefectInGridRects;
using finddefect::FindDefectInGridRectsByMean;
using finddefect::MarkWhereLess;

namespace {

// One row of values as a frame with one cell over it.
struct Row {
    TestFrame frame;
    TestMap map;
    std::vector<CGridRect> cells;

    explicit Row(const std::vector<uint16_t>& values)
        : frame(int(values.size()), 1), map(int(values.size()), 1), cells{{0, 0, int32_t(values.size()) - 1, 0, 0}}
    {
        frame.pixels = values;
    }
};

std::vector<uint16_t> Repeat(uint16_t v, int n, std::vector<uint16_t> tail = {})
{
    std::vector<uint16_t> out(size_t(n), v);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The values of the marked pixels of a row, in row order.
std::vector<uint16_t> MarkedValues(const Row& r)
{
    std::vector<uint16_t> out;
    for (int x = 0; x < r.frame.w; ++x) {
        if (r.map.IsMarked(0, x)) {
            out.push_back(r.frame(0, x));
        }
    }
    return out;
}

} // namespace

TEST(FindDefectInGridRects, ClipDistanceDecidesWhetherOutliersWidenTheDeviation)
{
    // Median 100, mean 280, sample deviation 379.47: 100 + 3 x 379.47 keeps both 1000s.
    Row wide(Repeat(100, 8, {1000, 1000}));
    uint32_t count = 9;
    EXPECT_EQ(FindDefectInGridRects(&count, wide.map.bytes.data(), wide.frame.data(), wide.frame.w, wide.cells, 3, 3,
                                    1e9f, true, false, false),
              0u);
    EXPECT_EQ(count, 0u);
    // Clipped at 50 the 1000s count as the median: deviation 0, and both stand out.
    Row clipped(Repeat(100, 8, {1000, 1000}));
    EXPECT_EQ(FindDefectInGridRects(&count, clipped.map.bytes.data(), clipped.frame.data(), clipped.frame.w,
                                    clipped.cells, 3, 3, 50, true, false, false),
              2u);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(clipped.map.IsMarked(0, 8));
    EXPECT_TRUE(clipped.map.IsMarked(0, 9));
}

TEST(FindDefectInGridRects, MedianClippedMeanAndDeviationWorkedValues)
{
    // 104 103 103 101 95 90, factors 1 (low) and 2 (high). Median (101 + 103) / 2 = 102. Each case
    // changes one rule; the bounds are median - dev and median + 2 dev:
    // - clip 2: 104 lies exactly 2 away and keeps its value, 95 and 90 count as 102: mean 102.5,
    //   dev sqrt(5.5 / 5) = 1.049, bounds 100.95 and 104.10: 95 and 90 are marked.
    //   (Centred on the mean 102.5 the 101 would fall too; a middle value 101 or 103 as the median
    //   would give other bounds.)
    // - the same with the population deviation: sqrt(5.5 / 6) = 0.957, bounds 101.04 and 103.91:
    //   104 and 101 as well.
    // - clip 1.5: 104 counts as 102 too: mean 102.17, dev 0.753, bounds 101.25 and 103.51.
    // - no clipping: mean 99.33, dev 5.61, bounds 96.39 and 113.22: 95 and 90.
    struct Case {
        float clip;
        bool population;
        std::vector<uint16_t> marked;
    };
    const Case cases[] = {
        {2.0f, false, {95, 90}},
        {2.0f, true, {104, 101, 95, 90}},
        {1.5f, false, {104, 101, 95, 90}},
        {1e9f, false, {95, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "clip " << c.clip << (c.population ? " population" : " sample"));
        Row r({104, 103, 103, 101, 95, 90});
        uint32_t count = 0;
        FindDefectInGridRects(&count, r.map.bytes.data(), r.frame.data(), r.frame.w, r.cells, 1, 2, c.clip, true, false,
                              c.population);
        EXPECT_EQ(MarkedValues(r), c.marked);
        EXPECT_EQ(count, c.marked.size());
    }
}

TEST(FindDefectInGridRects, TwoValuesAreJudgedOneIsNotAndMarkedPixelsAreNotCountedAgain)
{
    Row two({100, 100, 7});
    two.map.Mark(0, 0);
    uint32_t count = 0;
    // Unmarked 100 and 7: median 53.5; with factors 0 both differ from it.
    FindDefectInGridRects(&count, two.map.bytes.data(), two.frame.data(), 3, two.cells, 0, 0, 1e9f, true, false, false);
    EXPECT_EQ(count, 2u);
    Row one({100, 7});
    one.map.Mark(0, 0);
    FindDefectInGridRects(&count, one.map.bytes.data(), one.frame.data(), 2, one.cells, 0, 0, 1e9f, true, false, false);
    EXPECT_EQ(count, 0u);
}

TEST(FindDefectInGridRects, RepeatJudgesACellAgainUntilItMarksNothing)
{
    // 100 x 20, 400, 10000: the 10000 first, then the 400 once it no longer widens the deviation.
    const std::vector<uint16_t> values = Repeat(100, 20, {400, 10000});
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat);
        Row r(values);
        uint32_t count = 0;
        FindDefectInGridRects(&count, r.map.bytes.data(), r.frame.data(), r.frame.w, r.cells, 3, 3, 1e9f, true, repeat,
                              false);
        EXPECT_EQ(count, repeat ? 2u : 1u);
    }
}

TEST(FindDefectInGridRects, RefusalsWriteZeroAndANullSlotNothing)
{
    Row r(Repeat(100, 8, {1000}));
    uint32_t count = 5;
    EXPECT_EQ(FindDefectInGridRects(&count, nullptr, r.frame.data(), 9, r.cells, 0, 0, 1, true, false, false), 0u);
    EXPECT_EQ(count, 0u);
    count = 5;
    FindDefectInGridRects(&count, r.map.bytes.data(), r.frame.data(), 0, r.cells, 0, 0, 1, true, false, false);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(
        FindDefectInGridRects(nullptr, r.map.bytes.data(), r.frame.data(), 9, r.cells, 0, 0, 1, true, false, false),
        0u);
    EXPECT_EQ(r.map.Count(), 0u);
}

TEST(FindDefectInGridRectPairs, SeventeenUnmarkedValuesAreNeededAndAnEvenMedianIsAHalf)
{
    // 16 unmarked values: skipped.
    Row few(Repeat(100, 15, {900, 7}));
    few.map.Mark(0, 16);
    uint32_t count = 0;
    FindDefectInGridRectPairs(&count, few.map.bytes.data(), few.frame.data(), few.frame.w, few.cells, 0, 0, false, 0, 0,
                              false);
    EXPECT_EQ(count, 0u);
    // 9 x 100 and 9 x 101: median (100 + 101) x 0.5 = 100.5, so with factors 0 every value
    // differs from it (an integer median would keep half of them).
    Row even(Repeat(100, 9, {101, 101, 101, 101, 101, 101, 101, 101, 101}));
    FindDefectInGridRectPairs(&count, even.map.bytes.data(), even.frame.data(), even.frame.w, even.cells, 0, 0, false,
                              0, 0, false);
    EXPECT_EQ(count, 18u);
}

TEST(FindDefectInGridRectPairs, MedianAndPlainDeviationWorkedValues)
{
    // 6 x 90, 3 x 96, 2 x 98, 103, 4 x 104, 2 x 110; factors 1 and 1. Median (96 + 98) x 0.5 = 97,
    // plain mean 1763 / 18 = 97.94. Whatever the first pass marks leaves fewer than 17 values, so
    // there is no second pass.
    // - sample deviation 7.083: bounds 89.92 and 104.08: only the 110s are marked. (Centred on the
    //   mean, or with 98 as the median, the 90s would fall too; with 96 the 104s.)
    // - population deviation 6.884: bounds 90.12 and 103.88: the 90s and 104s as well.
    const std::vector<uint16_t> values{90, 98, 90, 90, 104, 104, 98, 104, 110, 96, 110, 96, 96, 103, 104, 90, 90, 90};
    for (bool population : {false, true}) {
        SCOPED_TRACE(population);
        Row r(values);
        uint32_t count = 0;
        FindDefectInGridRectPairs(&count, r.map.bytes.data(), r.frame.data(), r.frame.w, r.cells, 1, 1, false, 0, 0,
                                  population);
        const std::vector<uint16_t> expected =
            population ? std::vector<uint16_t>{90, 90, 90, 104, 104, 104, 110, 110, 104, 90, 90, 90}
                       : std::vector<uint16_t>{110, 110};
        EXPECT_EQ(MarkedValues(r), expected);
        EXPECT_EQ(count, expected.size());
    }
}

TEST(FindDefectInGridRectPairs, OuterCellIsJudgedByTheCellsStatisticsOnlyForPairs)
{
    TestFrame f(30, 2, 100);
    f(1, 25) = 5000; // in the outer cell only
    f(0, 3) = 101;
    f(0, 4) = 99;
    CGridRectPair cell{};
    cell.Left = 0;
    cell.Top = 0;
    cell.Right = 19;
    cell.Bottom = 0;
    cell.Extended = true;
    cell.OuterLeft = 0;
    cell.OuterTop = 0;
    cell.OuterRight = 29;
    cell.OuterBottom = 1;
    const std::vector<CGridRectPair> pairs{cell};
    for (bool usePairs : {false, true}) {
        SCOPED_TRACE(usePairs);
        TestMap map(30, 2);
        uint32_t count = 0;
        FindDefectInGridRectPairs(&count, map.bytes.data(), f.data(), 30, pairs, 1000, 1000, usePairs, 5, 5, false);
        EXPECT_EQ(count, usePairs ? 1u : 0u);
        EXPECT_EQ(map.IsMarked(1, 25), usePairs);
    }
}

TEST(FindDefectInGridRectsByMean, RatiosOfTheMeanBoundTheCellAndSixteenValuesAreTooFew)
{
    std::vector<float> values(20, 10.0f);
    values[3] = 30.0f;
    TestMap map(20, 1);
    const std::vector<CGridRect> cells{{0, 0, 19, 0, 0}};
    uint32_t count = 0;
    // Mean 11: 30 > 2 x 11; then mean 10 and nothing more.
    FindDefectInGridRectsByMean(&count, map.bytes.data(), values.data(), 20, cells, 0.5f, 2.0f, false, 0, 0);
    EXPECT_EQ(count, 1u);
    TestMap few(20, 1);
    few.MarkRect(0, 0, 1, 4);
    values[10] = 40.0f;
    FindDefectInGridRectsByMean(&count, few.bytes.data(), values.data(), 20, cells, 0.5f, 2.0f, false, 0, 0);
    EXPECT_EQ(count, 0u);
}

TEST(MarkWhereLess, ComparesTheFramesOrFindsZerosAndRefusesBadRects)
{
    TestFrame a(3, 2);
    TestFrame b(3, 2);
    a.pixels = {5, 5, 0, 7, 1, 9};
    b.pixels = {6, 5, 4, 7, 0, 8};
    struct Case {
        bool zeroMode, strict;
        int32_t expected;
    } cases[] = {{false, false, 3}, {false, true, 2}, {true, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zeroMode * 2 + c.strict);
        TestMap map(3, 2);
        map.Mark(1, 0); // 7 = 7, already marked
        EXPECT_EQ(MarkWhereLess(map.bytes.data(), a.data(), b.data(), 0, 0, 2, 1, 3, c.zeroMode, c.strict), c.expected);
    }
    TestMap map(3, 2);
    EXPECT_EQ(MarkWhereLess(map.bytes.data(), a.data(), b.data(), 1, 0, 1, 1, 3, false, false), -1);
    EXPECT_EQ(MarkWhereLess(map.bytes.data(), a.data(), b.data(), -1, 0, 2, 1, 3, false, false), -1);
    EXPECT_EQ(MarkWhereLess(map.bytes.data(), a.data(), nullptr, 0, 0, 2, 1, 3, false, false), -1);
    EXPECT_EQ(MarkWhereLess(map.bytes.data(), a.data(), b.data(), 0, 0, 2, 1, 1, false, false), -1);
    EXPECT_EQ(map.Count(), 0u);
}
