// Tests of the defect cluster analyser.
#include "engine/defect/DefectClusterAnalyser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "tests/engine/defect/DefectFrames.h"

using defect::ClusterPoint;
using defect::ClusterRecord;
using defect::DefectClusterAnalyser;
using defect_test::MakeFrame;

namespace {

// Frame (row y, column x) -> 100 + 10 y + x, with the defective pixels set to a hot value.
TestFrame RampWithHotDefects(const TestMap& map)
{
    return defect_test::WithValueAtDefects(defect_test::Ramp(map.w, map.h), map, 60000);
}

std::set<std::set<int32_t>> Partition(const DefectClusterAnalyser& analyser)
{
    std::set<std::set<int32_t>> out;
    for (const ClusterRecord& c : analyser.Clusters()) {
        std::set<int32_t> s;
        for (const ClusterPoint& p : c.points) {
            s.insert(p.y * analyser.Width() + p.x);
        }
        out.insert(s);
    }
    return out;
}

} // namespace

TEST(DefectClusterAnalyserLabel, ShapesGiveTheirConnectedSets)
{
    // U shape: two arms (columns 1 and 4, rows 0..3) joined by row 4.
    TestMap u(8, 8);
    u.MarkRect(0, 1, 5, 1);
    u.MarkRect(0, 4, 5, 1);
    u.MarkRect(4, 1, 1, 4);
    DefectClusterAnalyser analyser(8, 8);
    ASSERT_EQ(analyser.LabelClusters(u.data(), 8, 8), 0);
    ASSERT_EQ(analyser.ClusterCount(), 1);
    const ClusterRecord& c = analyser.Clusters()[0];
    EXPECT_EQ(c.label, 1);
    EXPECT_EQ(c.parent, 0);
    EXPECT_EQ(c.pixelCount, 12);
    EXPECT_EQ(c.points.size(), 12u);
    EXPECT_EQ(c.minRow, 0);
    EXPECT_EQ(c.maxRow, 4);
    EXPECT_EQ(c.minColumn, 1);
    EXPECT_EQ(c.maxColumn, 4);
    EXPECT_EQ(c.points.front(), (ClusterPoint{1, 0}));

    // Diagonal neighbours are two clusters; clusters come sorted by size.
    TestMap d(8, 8);
    d.Mark(2, 2);
    d.Mark(3, 3);
    d.MarkRect(5, 5, 2, 3);
    ASSERT_EQ(analyser.LabelClusters(d.data(), 8, 8), 0);
    ASSERT_EQ(analyser.ClusterCount(), 3);
    EXPECT_EQ(analyser.Clusters()[0].pixelCount, 1);
    EXPECT_EQ(analyser.Clusters()[1].pixelCount, 1);
    EXPECT_EQ(analyser.Clusters()[2].pixelCount, 6);
}

TEST(DefectClusterAnalyserLabel, EveryConnectedSetIsOneClusterOnDenseRandomMaps)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const TestMap map = defect_test::RandomMap(37, 29, seed, 0.3 + 0.02 * seed);
        DefectClusterAnalyser analyser(37, 29);
        ASSERT_EQ(analyser.LabelClusters(map.data(), 37, 29), 0);
        EXPECT_EQ(Partition(analyser), defect_test::FloodComponents(map)) << "seed " << seed;
        int32_t total = 0;
        for (const ClusterRecord& c : analyser.Clusters()) {
            EXPECT_EQ(c.pixelCount, static_cast<int32_t>(c.points.size()));
            total += c.pixelCount;
        }
        EXPECT_EQ(total, static_cast<int32_t>(
                             std::count_if(map.bytes.begin(), map.bytes.end(), [](uint8_t b) { return b != 0; })));
        EXPECT_TRUE(
            std::is_sorted(analyser.Clusters().begin(), analyser.Clusters().end(),
                           [](const ClusterRecord& a, const ClusterRecord& b) { return a.pixelCount < b.pixelCount; }));
    }
}

TEST(DefectClusterAnalyserLabel, SmallerOrMissingMapIsRefusedAndKeepsClusters)
{
    TestMap map(10, 10);
    map.Mark(3, 3);
    DefectClusterAnalyser analyser(10, 10);
    ASSERT_EQ(analyser.LabelClusters(map.data(), 10, 10), 0);
    EXPECT_EQ(analyser.LabelClusters(map.data(), 9, 10), -1);
    EXPECT_EQ(analyser.LabelClusters(map.data(), 10, 9), -1);
    EXPECT_EQ(analyser.LabelClusters(nullptr, 10, 10), -1);
    EXPECT_EQ(analyser.ClusterCount(), 1);

    // A larger map: only the top-left area counts (row stride = map width).
    TestMap big(12, 11);
    big.Mark(0, 11); // outside the area
    big.Mark(10, 0); // outside the area
    big.Mark(5, 4);
    ASSERT_EQ(analyser.LabelClusters(big.data(), 12, 11), 0);
    ASSERT_EQ(analyser.ClusterCount(), 1);
    EXPECT_EQ(analyser.Clusters()[0].points[0], (ClusterPoint{4, 5}));
}

TEST(DefectClusterAnalyserCorrect, NoClustersLeaveTheFrameAlone)
{
    TestMap map(16, 16);
    TestFrame frame = defect_test::RandomFrame(16, 16, 3);
    const TestFrame before = frame;
    DefectClusterAnalyser analyser(16, 16);
    EXPECT_EQ(analyser.CorrectImage(frame.data(), 3, 10), 0); // before any labelling
    EXPECT_EQ(frame.pixels, before.pixels);
    ASSERT_EQ(analyser.LabelClusters(map.data(), 16, 16), 0);
    EXPECT_EQ(analyser.ClusterCount(), 0);
    EXPECT_EQ(analyser.CorrectImage(frame.data(), 3, 10), 0);
    EXPECT_EQ(frame.pixels, before.pixels);
    EXPECT_EQ(analyser.ProcessedCount(), 0);
}

TEST(DefectClusterAnalyserCorrect, SinglePixelTakesTheMeanOfTheSixteenMaskPositions)
{
    // The mask window around (5, 5): the eight positions outside the mask hold 5000 and must not
    // count: 320 / 16 = 20.
    TestMap map(11, 11);
    map.Mark(5, 5);
    TestFrame frame = defect_test::MaskWindowFrame();
    frame(5, 5) = 60000;
    DefectClusterAnalyser analyser(11, 11);
    ASSERT_EQ(analyser.LabelClusters(map.data(), 11, 11), 0);
    analyser.CorrectImage(frame.data(), 3, 10);
    EXPECT_EQ(frame(5, 5), 20);
    EXPECT_EQ(analyser.ProcessedCount(), 1);
}

TEST(DefectClusterAnalyserCorrect, SmallClusterUsesRepairedPointsInsideAndTheTemplateMapAtTheEdge)
{
    // Interior pair (row 5, columns 5 and 6) on a flat 100 with one 900 at (7, 5):
    // first point: 14 x 100 + 900 over 15 = 153; second: 14 x 100 + 153 + 900 over 16 = 153.
    {
        TestMap map(11, 11);
        map.Mark(5, 5);
        map.Mark(5, 6);
        TestFrame frame(11, 11, 100);
        frame(5, 7) = 900;
        frame(5, 5) = frame(5, 6) = 60000;
        DefectClusterAnalyser analyser(11, 11);
        ASSERT_EQ(analyser.LabelClusters(map.data(), 11, 11), 0);
        analyser.CorrectImage(frame.data(), 3, 10);
        EXPECT_EQ(frame(5, 5), 153);
        EXPECT_EQ(frame(5, 6), 153);
    }
    // Edge pair (row 0, columns 0 and 1) on 100 + 10 y + x with (0, 2) raised to 2000,
    // positions reflected into the frame. (0,0): the 16 reflected positions sum to 1798; less
    // the two reflected copies of the defective (1,0) and with (0,2) counted twice at 2000:
    // 5356 / 14 = 382. (1,0): 14 usable positions sum to 1601 -> 114; the repaired (0,0) still
    // counts as defective there (template map), else it would be 1983 / 15 = 132.
    {
        TestMap map(6, 6);
        map.Mark(0, 0);
        map.Mark(0, 1);
        TestFrame frame = RampWithHotDefects(map);
        frame(2, 0) = 2000;
        DefectClusterAnalyser analyser(6, 6);
        ASSERT_EQ(analyser.LabelClusters(map.data(), 6, 6), 0);
        analyser.CorrectImage(frame.data(), 3, 10);
        EXPECT_EQ(frame(0, 0), 382);
        EXPECT_EQ(frame(0, 1), 114);
    }
    // Single corner pixel: 1798 / 16 = 112.
    {
        TestMap map(6, 6);
        map.Mark(0, 0);
        TestFrame frame = RampWithHotDefects(map);
        DefectClusterAnalyser analyser(6, 6);
        ASSERT_EQ(analyser.LabelClusters(map.data(), 6, 6), 0);
        analyser.CorrectImage(frame.data(), 3, 10);
        EXPECT_EQ(frame(0, 0), 112);
    }
}

TEST(DefectClusterAnalyserCorrect, MediumClusterNearTheBorderTakesClippedThreeByThreeMeans)
{
    // Plus of 5 pixels centred at (5, 2), search range 10: minRow 1 < 9, so 3 x 3 means in point
    // order on 100 + 10 y + x (worked by hand). Point order: label 1's own pixels (5,1), (5,2),
    // (6,2), (5,3), then the merged label 2's (4,2): 545/5, 609/5, 863/7, 949/7, 982/8.
    TestMap map(12, 12);
    map.Mark(1, 5);
    map.MarkRect(2, 4, 1, 3);
    map.Mark(3, 5);
    TestFrame frame = RampWithHotDefects(map);
    DefectClusterAnalyser analyser(12, 12);
    ASSERT_EQ(analyser.LabelClusters(map.data(), 12, 12), 0);
    analyser.CorrectImage(frame.data(), 3, 10);
    EXPECT_EQ(frame(1, 5), 109);
    EXPECT_EQ(frame(2, 5), 121);
    EXPECT_EQ(frame(2, 6), 123);
    EXPECT_EQ(frame(3, 5), 135);
    EXPECT_EQ(frame(2, 4), 122);
}

TEST(DefectClusterAnalyserCorrect, MapValuesOtherThan255CountAsDefective)
{
    // A hot line piece (large path) and a medium cluster marked with 1 and 127 must be repaired
    // exactly as when marked with 255: the defective values never serve as patch content.
    TestMap full(64, 64);
    TestMap odd(64, 64);
    full.MarkRect(20, 10, 1, 45);
    odd.MarkRect(20, 10, 1, 45, 1);
    full.MarkRect(40, 30, 4, 2);
    odd.MarkRect(40, 30, 4, 2, 127);
    const TestFrame source = defect_test::RandomFrame(64, 64, 11);
    TestFrame a = source;
    TestFrame b = source;
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            if (full(y, x) != 0) {
                a(y, x) = b(y, x) = 65000;
            }
        }
    }
    DefectClusterAnalyser first(64, 64);
    DefectClusterAnalyser second(64, 64);
    ASSERT_EQ(first.LabelClusters(full.data(), 64, 64), 0);
    ASSERT_EQ(second.LabelClusters(odd.data(), 64, 64), 0);
    first.CorrectImage(a.data(), 3, 10);
    second.CorrectImage(b.data(), 3, 10);
    EXPECT_EQ(a.pixels, b.pixels);
    for (int32_t x = 10; x <= 54; ++x) {
        EXPECT_LT(a(20, x), 1200) << x;
    }
}

TEST(DefectClusterAnalyserCorrect, PatchSizeAndRangeAreMadeSafe)
{
    struct Case {
        int32_t width, height, patch, range, wantPatch, wantRange;
    };
    const Case cases[] = {
        {32, 32, 3, 10, 3, 10}, {32, 32, -1, -1, 3, 10}, {32, 32, 1, 10, 3, 10},   {32, 32, 5, -1, 5, 10},
        {32, 32, 7, 10, 7, 10}, {32, 32, 9, 10, 9, 10},  {32, 32, 21, 10, 19, 10}, {32, 32, 9, 3, 5, 3},
        {32, 32, 5, 2, 3, 2},   {32, 32, 3, 1, 1, 1},    {32, 32, 3, 100, 3, 15},  {32, 8, 3, 10, 3, 3},
        {3, 3, 5, 10, 1, 1},    {2, 9, 3, 10, 1, 0},
    };
    for (const Case& c : cases) {
        DefectClusterAnalyser analyser(c.width, c.height);
        const TestMap map = defect_test::RandomMap(c.width, c.height, 5, 0.3);
        TestFrame frame = defect_test::RandomFrame(c.width, c.height, 6);
        ASSERT_EQ(analyser.LabelClusters(map.data(), c.width, c.height), 0);
        analyser.CorrectImage(frame.data(), c.patch, c.range);
        EXPECT_EQ(analyser.PatchSize(), c.wantPatch) << c.width << "x" << c.height << " " << c.patch << "," << c.range;
        EXPECT_EQ(analyser.SearchRange(), c.wantRange)
            << c.width << "x" << c.height << " " << c.patch << "," << c.range;
    }
}

TEST(DefectClusterAnalyserCorrect, PatchOfSevenIsUsedWhole)
{
    // A 1 x 45 line piece (large path) at row 20 of 100 + 100 |y - 20|; search range 4 leaves only
    // candidates within the point's own patch, so the first point takes the mean of the known
    // pixels of its patch. Patch 7: 3 x 1000 on its row and 14 each of 1100, 1200 and 1300 above and
    // below: 53400 / 45 = 1186. (A 5 x 5 patch would give 25000 / 22 = 1136.)
    TestMap map(80, 40);
    map.MarkRect(20, 10, 1, 45);
    TestFrame frame = MakeFrame(80, 40, [](int32_t y, int32_t) { return 1000 + 100 * std::abs(y - 20); });
    for (int32_t x = 10; x <= 54; ++x) {
        frame(20, x) = 60000;
    }
    DefectClusterAnalyser analyser(80, 40);
    ASSERT_EQ(analyser.LabelClusters(map.data(), 80, 40), 0);
    analyser.CorrectImage(frame.data(), 7, 4);
    EXPECT_EQ(analyser.PatchSize(), 7);
    EXPECT_EQ(frame(20, 10), 1186);
}

TEST(DefectClusterAnalyserCorrect, AnyMapOnSmallFramesStaysInsideTheFrame)
{
    // Dense maps on tiny and thin frames with every size path; the sanitizer build checks the
    // reads, and every repaired value must come from the frame's own range.
    for (int32_t w = 1; w <= 13; w += 3) {
        for (int32_t h = 1; h <= 13; h += 2) {
            for (uint32_t seed = 0; seed < 3; ++seed) {
                const TestMap map = defect_test::RandomMap(w, h, seed * 31 + static_cast<uint32_t>(w * h), 0.5);
                TestFrame frame = defect_test::RandomFrame(w, h, seed, 1000, 1010);
                DefectClusterAnalyser analyser(w, h);
                ASSERT_EQ(analyser.LabelClusters(map.data(), w, h), 0);
                for (const auto& pr : {std::pair{3, 10}, std::pair{5, 2}, std::pair{9, 40}}) {
                    analyser.CorrectImage(frame.data(), pr.first, pr.second);
                    for (uint16_t v : frame.pixels) {
                        ASSERT_GE(v, 1000);
                        ASSERT_LE(v, 1010);
                    }
                }
            }
        }
    }
}

TEST(DefectClusterAnalyserCorrect, SizeSelectsTheRepair)
{
    // Content that depends on the column only: patch matching finds exact copies in other rows,
    // the masked mean does not. 4 pixels: masked mean; 5 and 41 (a 1 x 41 line): patch matching.
    auto content = [](int32_t, int32_t x) { return 1000 + (x * x * 7) % 97; };
    struct Case {
        int32_t x0, x1;
        bool exact;
    };
    for (const Case c : {Case{20, 23, false}, Case{20, 24, true}, Case{10, 50, true}}) {
        TestMap map(64, 40);
        map.MarkRect(20, c.x0, 1, c.x1 - c.x0 + 1);
        TestFrame frame = MakeFrame(64, 40, content);
        const TestFrame truth = frame;
        for (int32_t x = c.x0; x <= c.x1; ++x) {
            frame(20, x) = 60000;
        }
        DefectClusterAnalyser analyser(64, 40);
        ASSERT_EQ(analyser.LabelClusters(map.data(), 64, 40), 0);
        analyser.CorrectImage(frame.data(), 3, 10);
        bool allExact = true;
        for (int32_t x = c.x0; x <= c.x1; ++x) {
            allExact = allExact && frame(20, x) == truth(20, x);
            EXPECT_LT(frame(20, x), 1100);
        }
        EXPECT_EQ(allExact, c.exact) << c.x1 - c.x0 + 1 << " pixels";
    }
}

TEST(DefectClusterAnalyserCorrect, CompactLargeClusterStaysLongOneIsRepaired)
{
    TestMap map(80, 80);
    map.MarkRect(10, 10, 7, 7);  // 7 x 7 = 49 pixels, compact
    map.MarkRect(40, 20, 1, 45); // 1 x 45, a line piece
    TestFrame frame = MakeFrame(80, 80, [](int32_t y, int32_t x) { return 2000 + 3 * x + 2 * y; });
    const TestFrame truth = frame;
    for (int32_t y = 0; y < 80; ++y) {
        for (int32_t x = 0; x < 80; ++x) {
            if (map(y, x) != 0) {
                frame(y, x) = 60000;
            }
        }
    }
    DefectClusterAnalyser analyser(80, 80);
    ASSERT_EQ(analyser.LabelClusters(map.data(), 80, 80), 0);
    analyser.CorrectImage(frame.data(), 3, 10);
    for (int32_t y = 10; y <= 16; ++y) {
        for (int32_t x = 10; x <= 16; ++x) {
            EXPECT_EQ(frame(y, x), 60000);
        }
    }
    // Gentle plane: patch matching moves the value by a few steps of the gradient at most.
    for (int32_t x = 20; x <= 64; ++x) {
        EXPECT_NEAR(frame(40, x), truth(40, x), 12) << x;
    }
}

TEST(DefectClusterAnalyserCorrect, MediumClustersOnSmoothContentComeCloseToTheTruth)
{
    // Medium clusters in the interior and one whose top row is range - 1 from the top edge (the
    // candidates must stay inside the frame there).
    TestMap map(48, 48);
    map.MarkRect(20, 20, 3, 3); // 9 pixels
    map.MarkRect(9, 30, 3, 2);  // 6 pixels, minRow 9 = range - 1
    map.MarkRect(30, 10, 7, 1); // 7 pixels, a column piece
    TestFrame frame = MakeFrame(48, 48, [](int32_t y, int32_t x) { return 3000 + 4 * x + 3 * y; });
    const TestFrame truth = frame;
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 48; ++x) {
            if (map(y, x) != 0) {
                frame(y, x) = 100;
            }
        }
    }
    DefectClusterAnalyser analyser(48, 48);
    ASSERT_EQ(analyser.LabelClusters(map.data(), 48, 48), 0);
    analyser.CorrectImage(frame.data(), 3, 10);
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 48; ++x) {
            if (map(y, x) != 0) {
                EXPECT_NEAR(frame(y, x), truth(y, x), 30) << x << "," << y;
            } else {
                EXPECT_EQ(frame(y, x), truth(y, x));
            }
        }
    }
}

TEST(DefectClusterAnalyserCorrect, EachFrameIsRepairedFromTheTemplateMapAlone)
{
    const TestMap map = defect_test::RandomMap(40, 40, 8, 0.15);
    TestFrame one = defect_test::RandomFrame(40, 40, 1);
    TestFrame two = defect_test::RandomFrame(40, 40, 2);
    TestFrame twoFresh = two;
    DefectClusterAnalyser used(40, 40);
    DefectClusterAnalyser fresh(40, 40);
    ASSERT_EQ(used.LabelClusters(map.data(), 40, 40), 0);
    ASSERT_EQ(fresh.LabelClusters(map.data(), 40, 40), 0);
    used.CorrectImage(one.data(), 5, 6);
    used.CorrectImage(two.data(), 3, 10);
    fresh.CorrectImage(twoFresh.data(), 3, 10);
    EXPECT_EQ(two.pixels, twoFresh.pixels);
    EXPECT_EQ(used.ProcessedCount(), used.ClusterCount());
}

TEST(DefectClusterAnalyserCorrect, MediumBorderCaseThresholdsAreRangeMinusOneAndRange)
{
    // A 1 x 5 run on content that depends on the column only: the fast-marching fill copies
    // exact values from other rows, the 3 x 3 means of the border case do not. 64 x 40 frame,
    // range 10: border case when minRow < 9, maxRow >= 30, minColumn < 9 or maxColumn >= 54.
    auto content = [](int32_t, int32_t x) { return 1000 + (x * x * 7) % 97; };
    struct Case {
        int32_t x0, y;
        bool border;
    };
    const Case cases[] = {{20, 8, true}, {20, 9, false}, {20, 30, true}, {20, 29, false},
                          {8, 20, true}, {9, 20, false}, {50, 20, true}, {49, 20, false}};
    for (const Case& c : cases) {
        TestMap map(64, 40);
        map.MarkRect(c.y, c.x0, 1, 5);
        TestFrame frame = MakeFrame(64, 40, content);
        const TestFrame truth = frame;
        for (int32_t x = c.x0; x <= c.x0 + 4; ++x) {
            frame(c.y, x) = 60000;
        }
        DefectClusterAnalyser analyser(64, 40);
        ASSERT_EQ(analyser.LabelClusters(map.data(), 64, 40), 0);
        analyser.CorrectImage(frame.data(), 3, 10);
        bool allExact = true;
        for (int32_t x = c.x0; x <= c.x0 + 4; ++x) {
            allExact = allExact && frame(c.y, x) == truth(c.y, x);
        }
        EXPECT_EQ(allExact, !c.border) << "run at (" << c.x0 << ", " << c.y << ")";
    }
}

TEST(DefectClusterAnalyserCorrect, PixelWithoutAnyUsableNeighbourKeepsItsValue)
{
    // 3 x 3 block in the corner (medium, border case): (0,0), (1,0) and (0,1) see only
    // defective pixels in their clipped 3 x 3 windows when their turn comes and keep their value
    // instead of becoming 0; the others take means of the good 500s.
    TestMap map(12, 12);
    map.MarkRect(0, 0, 3, 3);
    TestFrame frame(12, 12, 500);
    for (int32_t y = 0; y <= 2; ++y) {
        for (int32_t x = 0; x <= 2; ++x) {
            frame(y, x) = 700;
        }
    }
    DefectClusterAnalyser analyser(12, 12);
    ASSERT_EQ(analyser.LabelClusters(map.data(), 12, 12), 0);
    analyser.CorrectImage(frame.data(), 3, 10);
    for (int32_t y = 0; y <= 2; ++y) {
        for (int32_t x = 0; x <= 2; ++x) {
            const bool stuck = (x == 0 && y == 0) || (x == 1 && y == 0) || (x == 0 && y == 1);
            EXPECT_EQ(frame(y, x), stuck ? 700 : 500) << x << "," << y;
        }
    }
}
