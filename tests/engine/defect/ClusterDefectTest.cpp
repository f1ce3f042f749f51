// Tests of the cluster defect set-up and grouping.
#include "engine/defect/ClusterDefect.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "tests/engine/defect/DefectFrames.h"

using defect::CClusterDefect;
using defect::ClusterPoint;
using defect::ClusterRecord;
using defect::GrownRegion;

// Each row gives the Init arguments and the radii read back afterwards. In all rows the expected
// pad is the larger of the final window radius and 2, so a window of 5 gives 5 while a window of 1
// still gives 2.
TEST(ClusterDefectInit, DefaultsAndClamps)
{
    struct Case {
        int32_t width, height;
        uint32_t options;
        int32_t window, range;
        int32_t wantWindow, wantRange, wantPad;
    };
    // The frame-fitted rows follow (shorter side - 1) / 2, the largest radius that still fits
    // around a centre pixel: 9 x 9 gives 4, 3 rows give 1. The fit comes after defaults and
    // limits, so the default range 10 also drops to 1 on the 3 x 3 frame.
    const Case cases[] = {
        {64, 64, 0, -1, -1, 1, 10, 2},    // cluster defaults
        {64, 64, 0, 0, 0, 1, 1, 2},       // below the limits
        {64, 64, 0, 12, 5, 9, 5, 9},      // window at most 9
        {64, 64, 0, 5, -3, 5, 1, 5},      // range at least 1
        {300, 200, 32, -1, -1, 1, 10, 2}, // region defaults: at least 1 and 10
        {2100, 3, 64, -1, -1, 1, 1, 2},   // region defaults, then fitted to the 3 rows
        {9, 9, 0, 9, 10, 4, 4, 4},        // both fitted to the 9 x 9 frame
        {3, 3, 0, -1, -1, 1, 1, 2},       // smallest frame
    };
    for (const Case& c : cases) {
        TestMap map(c.width, c.height);
        map.Mark(1, 1);
        // A new object for each case, so no radius carries over from the row before.
        CClusterDefect defect;
        ASSERT_TRUE(defect.Init(map.data(), c.width, c.height, c.options, c.window, c.range));
        EXPECT_EQ(defect.WindowRadius(), c.wantWindow) << c.width << "x" << c.height << " " << c.window;
        EXPECT_EQ(defect.RangeRadius(), c.wantRange) << c.width << "x" << c.height << " " << c.range;
        EXPECT_EQ(defect.Pad(), c.wantPad) << c.width << "x" << c.height;
        EXPECT_EQ(defect.Options(), c.options);
    }
}

// Covers a null map in cluster mode and in region mode (32), then sides below 3, including zero
// and negative ones. All calls share one object, so the frame check below runs on an object whose
// last Init failed.
TEST(ClusterDefectInit, RefusesWhatItCannotServe)
{
    TestMap map(9, 9);
    map.Mark(4, 4);
    CClusterDefect defect;
    EXPECT_FALSE(defect.Init(nullptr, 9, 9, 0, 1, 10));
    EXPECT_FALSE(defect.Init(nullptr, 9, 9, 32, 1, 10));
    EXPECT_FALSE(defect.Init(map.data(), 2, 9, 0, 1, 10));
    EXPECT_FALSE(defect.Init(map.data(), 9, 2, 0, 1, 10));
    EXPECT_FALSE(defect.Init(map.data(), 0, 0, 0, 1, 10));
    EXPECT_FALSE(defect.Init(map.data(), -9, 9, 0, 1, 10));
    // A refused object corrects nothing and does not fail.
    TestFrame frame = defect_test::RandomFrame(9, 9, 1);
    const TestFrame before = frame;
    defect.Correct(frame.data(), -1, -1);
    EXPECT_EQ(frame.pixels, before.pixels);
    // And can be set up again.
    EXPECT_TRUE(defect.Init(map.data(), 9, 9, 0, 1, 10));
    defect.Correct(frame.data(), -1, -1);
    // Holds only if the repaired value differs from the random one at (4, 4). Another seed or
    // frame size could make them equal by chance.
    EXPECT_NE(frame(4, 4), before(4, 4));
}

TEST(ClusterDefectGrouping, ClustersAndRegions)
{
    // U shape: one cluster, label 1, summed count.
    TestMap u(8, 8);
    // Columns 1 and 4 over rows 0 to 4, joined by row 4. Walked row by row, the arms look like two
    // clusters until the last row, so grouping has to merge them and add up their counts.
    u.MarkRect(0, 1, 5, 1);
    u.MarkRect(0, 4, 5, 1);
    u.MarkRect(4, 1, 1, 4);
    CClusterDefect defect;
    ASSERT_TRUE(defect.Init(u.data(), 8, 8, 0, 1, 2));
    ASSERT_EQ(defect.Clusters().size(), 1u);
    EXPECT_EQ(defect.Clusters()[0].label, 1);
    // 5 + 5 + 4 marks, less the two bottom corners (1, 4) and (4, 4) that are marked twice, leaves
    // 12.
    EXPECT_EQ(defect.Clusters()[0].pixelCount, 12);

    // Diagonal neighbours: two clusters, one 8-neighbourhood region, two 4-neighbourhood regions.
    TestMap d(8, 8);
    d.Mark(2, 2);
    d.Mark(3, 3);
    ASSERT_TRUE(defect.Init(d.data(), 8, 8, 0, 1, 2));
    EXPECT_EQ(defect.Clusters().size(), 2u);
    ASSERT_TRUE(defect.Init(d.data(), 8, 8, 32, 1, 2));
    EXPECT_EQ(defect.Regions().size(), 1u);
    // The same object held two clusters from the Init before, so this also checks that a region
    // mode Init drops them.
    EXPECT_TRUE(defect.Clusters().empty());
    ASSERT_TRUE(defect.Init(d.data(), 8, 8, 64, 1, 2));
    EXPECT_EQ(defect.Regions().size(), 2u);
}

TEST(ClusterDefectGrouping, RegionPixelsAreBucketedByGoodNeighbours)
{
    // The index into byGoodNeighbours is the number of good neighbours inside the frame. With 8
    // neighbours, each end of the run loses one (7) and the middle loses two (6).
    TestMap map(7, 7);
    map.MarkRect(3, 2, 1, 3); // three in a row
    map.Mark(0, 0);           // corner pixel: 3 neighbours inside the frame, all good
    CClusterDefect defect;
    ASSERT_TRUE(defect.Init(map.data(), 7, 7, 32, 1, 2));
    ASSERT_EQ(defect.Regions().size(), 2u);
    // The corner pixel is both the smaller region and the first one met, so it is at index 0
    // whether regions are ordered by size or by position.
    const GrownRegion& corner = defect.Regions()[0];
    EXPECT_EQ(corner.pixelCount, 1);
    ASSERT_EQ(corner.byGoodNeighbours[3].size(), 1u);
    const GrownRegion& line = defect.Regions()[1];
    EXPECT_EQ(line.pixelCount, 3);
    ASSERT_EQ(line.byGoodNeighbours[7].size(), 2u);
    // ClusterPoint takes x first, whereas Mark and MarkRect take the row first: {2, 3} is column 2
    // of row 3.
    EXPECT_EQ(line.byGoodNeighbours[7][0], (ClusterPoint{2, 3}));
    EXPECT_EQ(line.byGoodNeighbours[7][1], (ClusterPoint{4, 3}));
    ASSERT_EQ(line.byGoodNeighbours[6].size(), 1u);
    EXPECT_EQ(line.byGoodNeighbours[6][0], (ClusterPoint{3, 3}));

    ASSERT_TRUE(defect.Init(map.data(), 7, 7, 64, 1, 2));
    // With 4 neighbours, the ends keep 3 good ones and the middle keeps 2. The corner pixel has
    // only two such neighbours in the frame, both good.
    EXPECT_EQ(defect.Regions()[1].byGoodNeighbours[3].size(), 2u);
    EXPECT_EQ(defect.Regions()[1].byGoodNeighbours[2].size(), 1u);
    EXPECT_EQ(defect.Regions()[0].byGoodNeighbours[2].size(), 1u);
}

TEST(ClusterDefectGrouping, SortedBySizeUnlessBit8)
{
    // The larger block comes first in the frame, so order by size and order of discovery give
    // opposite results and the two modes can be told apart.
    TestMap map(20, 20);
    map.MarkRect(1, 1, 3, 4);   // 12 pixels, met first
    map.MarkRect(10, 10, 1, 3); // 3 pixels
    CClusterDefect defect;
    ASSERT_TRUE(defect.Init(map.data(), 20, 20, 0, 1, 2));
    ASSERT_EQ(defect.Clusters().size(), 2u);
    EXPECT_EQ(defect.Clusters()[0].pixelCount, 3);
    EXPECT_EQ(defect.Clusters()[1].pixelCount, 12);
    ASSERT_TRUE(defect.Init(map.data(), 20, 20, 8, 1, 2));
    EXPECT_EQ(defect.Clusters()[0].pixelCount, 12);
    EXPECT_EQ(defect.Clusters()[1].pixelCount, 3);
}

TEST(ClusterDefectGrouping, EveryConnectedSetIsOneCluster)
{
    // Clusters are compared with an independent flood fill as sets of pixel indices, so neither
    // the order of clusters nor that of their points matters.
    for (uint32_t seed = 40; seed < 55; ++seed) {
        const TestMap map = defect_test::RandomMap(33, 27, seed, 0.45);
        CClusterDefect defect;
        ASSERT_TRUE(defect.Init(map.data(), 33, 27, 8, 1, 10));
        std::set<std::set<int32_t>> got;
        for (const ClusterRecord& c : defect.Clusters()) {
            std::set<int32_t> s;
            for (const ClusterPoint& p : c.points) {
                s.insert(p.y * 33 + p.x);
            }
            // A set drops duplicates, so a point listed twice in a cluster would make its size
            // fall short of pixelCount.
            EXPECT_EQ(static_cast<int32_t>(s.size()), c.pixelCount);
            got.insert(s);
        }
        EXPECT_EQ(got, defect_test::FloodComponents(map)) << "seed " << seed;
    }
}

TEST(ClusterDefectCorrect, MapWithoutDefectsLeavesTheFrame)
{
    TestMap map(16, 16);
    TestFrame frame = defect_test::RandomFrame(16, 16, 4);
    const TestFrame before = frame;
    // The frame is shared by all three modes. That works because each pass must leave it unchanged
    // for the next.
    for (uint32_t options : {0u, 32u, 64u}) {
        CClusterDefect defect;
        ASSERT_TRUE(defect.Init(map.data(), 16, 16, options, -1, -1));
        defect.Correct(frame.data(), -1, -1);
        EXPECT_EQ(frame.pixels, before.pixels);
    }
}

TEST(ClusterDefectCorrect, RegionModeDispatchesOnMinSizeOnly)
{
    // One region of 1 pixel and one of 12. With minSize 2 the single pixel falls below the limit
    // and goes to the mask repair (flag 32) while the block does not; with 100 both fall below it.
    TestMap map(24, 24);
    map.Mark(5, 5);
    map.MarkRect(12, 12, 3, 4);
    TestFrame source = defect_test::RandomFrame(24, 24, 9);
    struct Case {
        int32_t minSize;
        uint8_t singleFlag, blockFlag;
    };
    // Negative minSize: every region goes to CorrectRegion (3 x 3 mean, flag 33).
    for (const Case c : {Case{-1, 33, 33}, Case{2, 32, 33}, Case{100, 32, 32}}) {
        CClusterDefect defect;
        ASSERT_TRUE(defect.Init(map.data(), 24, 24, 32, 1, 5));
        TestFrame frame = source;
        defect.Correct(frame.data(), c.minSize, -1);
        EXPECT_EQ(defect.RepairFlags()[5 * 24 + 5], c.singleFlag) << c.minSize;
        // Pixel (13, 13) is inside the block, which covers rows 12 to 14 and columns 12 to 15, so
        // all its eight neighbours are defective in the map.
        EXPECT_EQ(defect.RepairFlags()[13 * 24 + 13], c.blockFlag) << c.minSize;
    }
}

TEST(ClusterDefectCorrect, MapIsCopiedSoATemporaryMapMayGo)
{
    const TestMap map = defect_test::RandomMap(40, 40, 77, 0.1);
    TestFrame a = defect_test::RandomFrame(40, 40, 5);
    TestFrame b = a;
    CClusterDefect kept;
    ASSERT_TRUE(kept.Init(map.data(), 40, 40, 0, 1, 10));
    CClusterDefect fromTemporary;
    {
        // The buffer is freed at the closing brace, before Correct runs. An object that kept the
        // pointer instead of a copy would read freed memory there, while the map behind kept
        // outlives its use.
        auto temporary = std::make_unique<std::vector<uint8_t>>(map.bytes);
        ASSERT_TRUE(fromTemporary.Init(temporary->data(), 40, 40, 0, 1, 10));
    }
    kept.Correct(a.data(), -1, -1);
    fromTemporary.Correct(b.data(), -1, -1);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST(ClusterDefectCorrect, FrameWithItsOwnLinesThenTemplateFrameEqualsAFreshObject)
{
    // The engine's per-frame case: Init on a copy of the template map with the frame's own line,
    // correct, then Init on the template map again for the next frame.
    const TestMap tmpl = defect_test::RandomMap(48, 40, 3, 0.08);
    TestMap withLine = tmpl;
    // Row 17 alone has 48 pixels, more than the upper size of 40 passed to Correct, so the first
    // frame contains a cluster that the template map need not have.
    withLine.MarkRect(17, 0, 1, 48);
    TestFrame first = defect_test::RandomFrame(48, 40, 10);
    TestFrame second = defect_test::RandomFrame(48, 40, 11);
    // Copied before any repair, so both objects start from identical pixels.
    TestFrame secondFresh = second;

    CClusterDefect used;
    ASSERT_TRUE(used.Init(tmpl.data(), 48, 40, 0, 1, 6));
    {
        TestMap perFrame = withLine;
        ASSERT_TRUE(used.Init(perFrame.data(), 48, 40, 0, 1, 6));
    }
    used.Correct(first.data(), 5, 40);
    // This Init must replace the clusters and map bytes of the frame with the line. Anything left
    // over would alter pixels of row 17 that are good in the template.
    ASSERT_TRUE(used.Init(tmpl.data(), 48, 40, 0, 1, 6));
    used.Correct(second.data(), 5, 40);

    CClusterDefect fresh;
    ASSERT_TRUE(fresh.Init(tmpl.data(), 48, 40, 0, 1, 6));
    fresh.Correct(secondFresh.data(), 5, 40);
    EXPECT_EQ(second.pixels, secondFresh.pixels);

    // Correcting the same object twice gives the same result as once.
    TestFrame again = defect_test::RandomFrame(48, 40, 11);
    // There is no Init between this call and the previous Correct, so the flags left by that
    // repair must not influence this one. Seed 11 recreates the unrepaired second frame.
    used.Correct(again.data(), 5, 40);
    EXPECT_EQ(again.pixels, secondFresh.pixels);
}
