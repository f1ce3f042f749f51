// Equal cells over a region: the grid extent, the shifted edge cells, the runs and the refusals.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/GridSplit.h"

using finddefect::SplitIntoGridRects;

namespace {

// Calls SplitIntoGridRects with a frame size, four margins, a step per axis, a run count and an
// alignment flag, and checks the resulting cells, bounds and run starts. Cell edges are inclusive,
// so 10 ... 73 is 64 pixels wide. Span picks the column or row edges of a cell for these
// comparisons.
std::vector<int32_t> Span(const CGridRect& r, bool columns)
{
    return columns ? std::vector<int32_t>{r.Left, r.Right} : std::vector<int32_t>{r.Top, r.Bottom};
}

} // namespace

TEST(SplitIntoGridRects, ShiftsTheLastCellOfEachRowAndBandBackInside)
{
    CGridPartition p;
    ASSERT_TRUE(SplitIntoGridRects(p, 1000, 600, 10, 10, 10, 10, 64, 64, 6, false));
    ASSERT_EQ(p.Count, 160);
    ASSERT_EQ(p.Rects.size(), 160u);
    EXPECT_TRUE(p.Pairs.empty());
    EXPECT_EQ(Span(p.Rects[0], true), (std::vector<int32_t>{10, 73}));
    for (int r = 0; r < 10; ++r) {
        // Cells are stored row by row, 16 to a band. The last would cover 970 ... 1033, past the
        // bound 989, so it moves back to 926 ... 989 at full width and overlaps its neighbour 906
        // ... 969.
        EXPECT_EQ(Span(p.Rects[size_t(r * 16 + 15)], true), (std::vector<int32_t>{926, 989}));
    }
    EXPECT_EQ(Span(p.Rects[159], false), (std::vector<int32_t>{526, 589}));
    // 160 cells in 6 runs are 26 each with 4 left over, and the last four runs take one more.
    EXPECT_EQ(p.PartStarts, (std::vector<int32_t>{0, 26, 52, 79, 106, 133}));
    EXPECT_EQ(p.PartCount, 6);
    EXPECT_EQ(p.Bounds.Left, 10);
    EXPECT_EQ(p.Bounds.Right, 989);
    EXPECT_EQ(p.Bounds.Bottom, 589);
    EXPECT_EQ(p.StepX, 64);
}

TEST(SplitIntoGridRects, AlignedGridStartsBelowTheMarginAndItsFirstCellOnIt)
{
    CGridPartition p;
    ASSERT_TRUE(SplitIntoGridRects(p, 1000, 600, 10, 10, 10, 10, 64, 64, 1, true));
    // Grid lines lie on multiples of 64, so this cell would be 0 ... 63; moved inside the margin
    // it shares columns 64 ... 73 with the next one.
    EXPECT_EQ(Span(p.Rects[0], true), (std::vector<int32_t>{10, 73}));
    EXPECT_EQ(Span(p.Rects[1], true), (std::vector<int32_t>{64, 127}));
}

TEST(SplitIntoGridRects, FewerCellsThanPartsOrZeroPartsGiveOneRun)
{
    for (int32_t parts : {8, 0, -3}) {
        SCOPED_TRACE(parts);
        CGridPartition p;
        // 3 x 2 cells are fewer than 8 runs.
        ASSERT_TRUE(SplitIntoGridRects(p, 192, 128, 0, 0, 0, 0, 64, 64, parts, false));
        EXPECT_EQ(p.Count, 6);
        EXPECT_EQ(p.PartCount, 1);
        EXPECT_EQ(p.PartStarts, (std::vector<int32_t>{0}));
    }
}

TEST(SplitIntoGridRects, RegionNarrowerThanAStepGivesCellsOfTheRegion)
{
    CGridPartition p;
    // Region columns 60 ... 70 crosses the step boundary at 64: two grid columns, both the region.
    ASSERT_TRUE(SplitIntoGridRects(p, 100, 64, 60, 0, 29, 0, 64, 64, 1, true));
    // The region is 11 columns wide, too narrow for a shifted cell of 64, and the two equal cells
    // are both kept.
    ASSERT_EQ(p.Count, 2);
    EXPECT_EQ(Span(p.Rects[0], true), (std::vector<int32_t>{60, 70}));
    EXPECT_EQ(Span(p.Rects[1], true), (std::vector<int32_t>{60, 70}));
}

TEST(SplitIntoGridRects, RefusesStepsAndMarginsThatLeaveNoGrid)
{
    struct Case {
        const char* name;
        int32_t width, height, left, top, right, bottom, stepX, stepY;
    } cases[] = {
        {"zero step", 100, 100, 0, 0, 0, 0, 0, 8},
        {"negative step", 100, 100, 0, 0, 0, 0, 8, -1},
        {"margins cover the width", 100, 100, 50, 0, 50, 0, 8, 8},
        {"margins cover the height", 100, 100, 0, 99, 0, 1, 8, 8},
        {"negative margin", 100, 100, -1, 0, 0, 0, 8, 8},
        {"empty frame", 0, 100, 0, 0, 0, 0, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGridPartition p;
        // Fills the partition first, so that the empty lists below show that a refusal clears an
        // earlier result.
        ASSERT_TRUE(SplitIntoGridRects(p, 64, 64, 0, 0, 0, 0, 8, 8, 2, false));
        EXPECT_FALSE(
            SplitIntoGridRects(p, c.width, c.height, c.left, c.top, c.right, c.bottom, c.stepX, c.stepY, 4, false));
        EXPECT_EQ(p.Count, 0);
        EXPECT_TRUE(p.Rects.empty());
        EXPECT_TRUE(p.PartStarts.empty());
    }
}
