// Tests of the cluster repair modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/defect/ClusterDefect.h"
#include "tests/engine/defect/DefectFrames.h"

using defect::CClusterDefect;
using defect::ClusterRecord;
using defect_test::MakeFrame;
using defect_test::Ramp;
using defect_test::WithValueAtDefects;

namespace {

// Opens the repair flags so single methods can be run as Correct would run them.
class Probe : public CClusterDefect {
public:
    using CClusterDefect::ResetFlagsFromMap;
    std::vector<uint8_t>& Flags() { return repairFlags_; }
};

// Clears the fast-marching state over the whole frame before every medium cluster.
class WholeFrameClear : public CClusterDefect {
public:
    void MarchCluster(uint16_t* frame, const ClusterRecord& cluster) override
    {
        std::fill(marchState_.begin(), marchState_.end(), 0);
        std::fill(arrivalTime_.begin(), arrivalTime_.end(), 0.0);
        CClusterDefect::MarchCluster(frame, cluster);
    }
};

} // namespace

TEST(ClusterRepairSolveQuadrant, WorkedValues)
{
    CClusterDefect defect;
    struct Case {
        bool a, b;
        double ta, tb, want;
    };
    const Case cases[] = {
        {false, false, 0.0, 0.0, std::sqrt(2.0) - 1.0},
        {true, false, 3.0, 7.0, 8.0}, // first set: tb + 1
        {true, true, 3.0, 7.0, 8.0},  // whatever the second
        {false, true, 3.0, 7.0, 4.0}, // only the second: ta + 1
        {false, false, 0.2, 0.0, -0.9 + std::sqrt(2.0 - 0.01)},
        {false, false, 0.5, 0.5, -0.5 + std::sqrt(1.75)},
        {false, false, 3.0, 3.0, 100000.0}, // m = 2 too small, radicand negative
        {false, false, 1.0, 0.0, 100000.0}, // m + q = 0.82... < 1
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(defect.SolveQuadrant(c.a, c.b, c.ta, c.tb), c.want)
            << c.a << c.b << " " << c.ta << "," << c.tb;
    }
}

TEST(ClusterRepairMask, SinglePixelTakesTheMaskMeanAndCornerPixelTheMirroredOne)
{
    // The mask window around (5, 5), the eight positions outside the mask at 5000: 320 / 16 = 20,
    // flag 1.
    TestMap map(11, 11);
    map.Mark(5, 5);
    TestFrame frame = defect_test::MaskWindowFrame();
    CClusterDefect defect;
    ASSERT_TRUE(defect.Init(map.data(), 11, 11, 0, -1, -1));
    defect.Correct(frame.data(), -1, -1);
    EXPECT_EQ(frame(5, 5), 20);
    EXPECT_EQ(defect.RepairFlags()[5 * 11 + 5], CClusterDefect::kFlagMask);

    // Corner (0, 0) of 100 + 10 y + x through the mirrored index: 1798 / 16 = 112.
    TestMap corner(6, 6);
    corner.Mark(0, 0);
    TestFrame ramp = Ramp(6, 6);
    ramp(0, 0) = 60000;
    ASSERT_TRUE(defect.Init(corner.data(), 6, 6, 0, -1, -1));
    defect.Correct(ramp.data(), -1, -1);
    EXPECT_EQ(ramp(0, 0), 112);

    // The same in region mode: CorrectRegionByMask, flag 32.
    frame(5, 5) = 60000;
    ASSERT_TRUE(defect.Init(map.data(), 11, 11, 32, -1, -1));
    defect.Correct(frame.data(), 5, -1);
    EXPECT_EQ(frame(5, 5), 20);
    EXPECT_EQ(defect.RepairFlags()[5 * 11 + 5], CClusterDefect::kFlagRegionMask);
}

TEST(ClusterRepairMask, MapBytesOtherThan255StayUsableNeighboursForTheClusterCorrection)
{
    // A two-pixel cluster on 1000s: (5,5) marked 255 and hot, (6,5) marked 1 and at 5000.
    // Correct sets every defective pixel to 255: both take the mean of 1000s. CorrectClusters keeps
    // the map bytes as flags, so the 5000 counts: (5,5) (15 x 1000 + 5000) / 16 = 1250, then
    // (6,5) with itself and the repaired (5,5): (15 x 1000 + 5000 + 1250) / 17 = 1250.
    TestMap map(11, 11);
    map.Mark(5, 5);
    map.Mark(5, 6, 1);
    TestFrame source(11, 11, 1000);
    source(5, 5) = 9000;
    source(5, 6) = 5000;
    CClusterDefect defect;
    ASSERT_TRUE(defect.Init(map.data(), 11, 11, 0, -1, -1));
    ASSERT_EQ(defect.Clusters().size(), 1u);

    TestFrame engineForm = source;
    defect.Correct(engineForm.data(), -1, -1);
    EXPECT_EQ(engineForm(5, 5), 1000);
    EXPECT_EQ(engineForm(5, 6), 1000);

    TestFrame copiedMap = source;
    defect.CorrectClusters(copiedMap.data(), 5, 40);
    EXPECT_EQ(copiedMap(5, 5), 1250);
    EXPECT_EQ(copiedMap(5, 6), 1250);
}

TEST(ClusterRepairMarch, ClusterNearTheBorderTakesTheMeanOfItsUpperLeftNeighbours)
{
    // Plus of 5 pixels centred at (5, 2) on 100 + 10 y + x, range 10: border case. Each point in
    // order takes the mean of the usable pixels among itself and its left, upper and upper-left
    // neighbours (worked by hand): (5,1) (104 + 105 + 114) / 3, (5,2) (114 + 107) / 2,
    // (6,2) (107 + 116 + 110) / 3, (5,3) (110 + 134) / 2, (4,2) (113 + 114 + 123) / 3; flag 3.
    TestMap map(12, 12);
    map.Mark(1, 5);
    map.MarkRect(2, 4, 1, 3);
    map.Mark(3, 5);
    TestFrame frame = WithValueAtDefects(Ramp(12, 12), map, 60000);
    CClusterDefect defect;
    ASSERT_TRUE(defect.Init(map.data(), 12, 12, 0, -1, -1));
    defect.Correct(frame.data(), -1, -1);
    EXPECT_EQ(frame(1, 5), 107);
    EXPECT_EQ(frame(2, 5), 110);
    EXPECT_EQ(frame(2, 6), 111);
    EXPECT_EQ(frame(3, 5), 122);
    EXPECT_EQ(frame(2, 4), 116);
    EXPECT_EQ(defect.RepairFlags()[2 * 12 + 5], CClusterDefect::kFlagBorderMean);

    // In the last column the window holds only the column to the left: the good 900 above in the
    // pixel's own column is not used. (11,5): (310 + 300) / 2.
    TestMap edge(12, 12);
    edge.MarkRect(5, 11, 5, 1); // 5 pixels in the last column
    TestFrame flat = WithValueAtDefects(TestFrame(12, 12, 300), edge, 60000);
    flat(4, 10) = 310;
    flat(4, 11) = 900;
    ASSERT_TRUE(defect.Init(edge.data(), 12, 12, 0, -1, -1));
    defect.Correct(flat.data(), -1, -1);
    EXPECT_EQ(flat(5, 11), 305);
    for (int32_t y = 6; y <= 9; ++y) {
        EXPECT_EQ(flat(y, 11), 300) << y;
    }

    // A run along the top row from the corner: every point sees only itself and the points before
    // it, none usable, so all keep their values and their flag 255.
    TestMap corner(12, 12);
    corner.MarkRect(0, 0, 1, 5);
    TestFrame hot = WithValueAtDefects(TestFrame(12, 12, 300), corner, 60000);
    ASSERT_TRUE(defect.Init(corner.data(), 12, 12, 0, -1, -1));
    defect.Correct(hot.data(), -1, -1);
    for (int32_t x = 0; x <= 4; ++x) {
        EXPECT_EQ(hot(0, x), 60000) << x;
        EXPECT_EQ(defect.RepairFlags()[static_cast<size_t>(x)], CClusterDefect::kFlagDefective) << x;
    }
}

TEST(ClusterRepairMarch, BorderCaseThresholdIsTheRangeOnEverySide)
{
    // A medium 1 x 5 run, 64 x 40 frame, range 10: border mean (flag 3) when minRow < 10,
    // maxRow >= 30, minColumn < 10 or maxColumn >= 54, else the fast-marching fill (flag 2).
    struct Case {
        int32_t x0, y;
        bool border;
    };
    const Case cases[] = {{20, 9, true}, {20, 10, false}, {20, 30, true}, {20, 29, false},
                          {9, 20, true}, {10, 20, false}, {50, 20, true}, {49, 20, false}};
    for (const Case& c : cases) {
        TestMap map(64, 40);
        map.MarkRect(c.y, c.x0, 1, 5);
        TestFrame frame = WithValueAtDefects(defect_test::RandomFrame(64, 40, 5), map, 0);
        CClusterDefect defect;
        ASSERT_TRUE(defect.Init(map.data(), 64, 40, 0, 1, 10));
        defect.Correct(frame.data(), 5, 40);
        for (int32_t x = c.x0; x <= c.x0 + 4; ++x) {
            EXPECT_EQ(defect.RepairFlags()[static_cast<size_t>(c.y * 64 + x)],
                      c.border ? CClusterDefect::kFlagBorderMean : CClusterDefect::kFlagMarch)
                << "run at (" << c.x0 << ", " << c.y << "), pixel " << x;
        }
    }
}

TEST(ClusterRepairMarch, MediumColumnIsFilledFromMatchingWindows)
{
    // 12 defective pixels in one column, sizes 5 and 40: fast-marching fill. On content that
    // depends on the row only, windows beside the column match exactly.
    TestMap map(64, 64);
    map.MarkRect(20, 30, 12, 1);
    auto byRow = [](int32_t y, int32_t) { return 1000 + (y * y * 5) % 211; };
    TestFrame frame = WithValueAtDefects(MakeFrame(64, 64, byRow), map, 0);
    CClusterDefect defect;
    ASSERT_TRUE(defect.Init(map.data(), 64, 64, 0, 1, 10));
    defect.Correct(frame.data(), 5, 40);
    for (int32_t y = 20; y <= 31; ++y) {
        EXPECT_EQ(frame(y, 30), byRow(y, 30)) << y;
        EXPECT_EQ(defect.RepairFlags()[static_cast<size_t>(y * 64 + 30)], CClusterDefect::kFlagMarch);
    }

    // On a gentle plane the fill comes close to the truth.
    auto plane = [](int32_t y, int32_t x) { return 2000.0 + 2.5 * x + 1.5 * y; };
    TestMap blob(64, 64);
    blob.MarkRect(25, 25, 4, 5); // 20 pixels
    blob.MarkRect(30, 40, 6, 1);
    TestFrame smooth = WithValueAtDefects(MakeFrame(64, 64, plane), blob, 0);
    ASSERT_TRUE(defect.Init(blob.data(), 64, 64, 0, 1, 10));
    defect.Correct(smooth.data(), 5, 40);
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            if (blob(y, x) != 0) {
                EXPECT_NEAR(smooth(y, x), plane(y, x), 12.0) << x << "," << y;
            }
        }
    }
}

TEST(ClusterRepairMarch, ClearingTheClusterBoxEqualsClearingTheFrame)
{
    // Many medium clusters close to each other, so each march sees the traces of the last.
    for (uint32_t seed = 0; seed < 6; ++seed) {
        const TestMap map = defect_test::RandomMap(60, 50, 100 + seed, 0.25);
        const TestFrame source = defect_test::RandomFrame(60, 50, seed);
        for (int32_t range : {1, 2, 4}) {
            CClusterDefect boxed;
            WholeFrameClear whole;
            ASSERT_TRUE(boxed.Init(map.data(), 60, 50, 0, 1, range));
            ASSERT_TRUE(whole.Init(map.data(), 60, 50, 0, 1, range));
            TestFrame a = source;
            TestFrame b = source;
            boxed.Correct(a.data(), 1, 400);
            whole.Correct(b.data(), 1, 400);
            EXPECT_EQ(a.pixels, b.pixels) << seed << " " << range;
            EXPECT_EQ(boxed.RepairFlags(), whole.RepairFlags());
        }
    }
}

TEST(ClusterRepairMarch, RangeOneKeepsTheMarchInsideTheFrame)
{
    // With range 1 a cluster may start at row 1: its band reaches row 0 and the neighbours above
    // are outside the frame.
    TestMap map(10, 10);
    map.MarkRect(1, 1, 2, 3);
    map.MarkRect(7, 6, 2, 3);
    TestFrame frame = WithValueAtDefects(defect_test::RandomFrame(10, 10, 2, 500, 520), map, 0);
    CClusterDefect defect;
    ASSERT_TRUE(defect.Init(map.data(), 10, 10, 0, 1, 1));
    defect.Correct(frame.data(), 5, 40);
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            if (map(y, x) != 0) {
                EXPECT_EQ(defect.RepairFlags()[static_cast<size_t>(y * 10 + x)], CClusterDefect::kFlagMarch);
                EXPECT_GE(frame(y, x), 500);
                EXPECT_LE(frame(y, x), 520);
            }
        }
    }
}

TEST(ClusterRepairLarge, LongClusterIsMatchedPixelByPixelCompactOneOnlyWithBit16)
{
    auto byRow = [](int32_t y, int32_t) { return 1000 + y * y; };
    TestMap line(64, 80);
    line.MarkRect(10, 30, 41, 1); // 1 x 41
    TestFrame frame = WithValueAtDefects(MakeFrame(64, 80, byRow), line, 0);
    CClusterDefect defect;
    ASSERT_TRUE(defect.Init(line.data(), 64, 80, 0, 1, 10));
    defect.Correct(frame.data(), 5, 40);
    for (int32_t y = 10; y <= 50; ++y) {
        EXPECT_EQ(frame(y, 30), byRow(y, 30)) << y;
        EXPECT_EQ(defect.RepairFlags()[static_cast<size_t>(y * 64 + 30)], CClusterDefect::kFlagLarge);
    }

    // Bits 512 and 1024 together evaluate no candidate: every pixel takes its window mean.
    // (30,10): 3 x 1081 + 2 x 1100 + 2 x 1121 over 7 = 1097; (30,11): 2 x 1100 + 1097 +
    // 2 x 1121 + 2 x 1144 over 7 = 1118.
    frame = WithValueAtDefects(MakeFrame(64, 80, byRow), line, 0);
    ASSERT_TRUE(defect.Init(line.data(), 64, 80, 512 | 1024, 1, 10));
    defect.Correct(frame.data(), 5, 40);
    EXPECT_EQ(frame(10, 30), 1097);
    EXPECT_EQ(frame(11, 30), 1118);

    // A compact 15 x 15 block stays as it is, unless bit 16 asks for every large cluster.
    TestMap block(64, 64);
    block.MarkRect(20, 20, 15, 15);
    for (uint32_t options : {0u, 16u}) {
        TestFrame f = WithValueAtDefects(defect_test::RandomFrame(64, 64, 3), block, 7);
        ASSERT_TRUE(defect.Init(block.data(), 64, 64, options, 1, 10));
        defect.Correct(f.data(), 5, 40);
        const bool repaired = options == 16;
        EXPECT_EQ(f(27, 27) != 7, repaired);
        EXPECT_EQ(defect.RepairFlags()[27 * 64 + 27],
                  repaired ? CClusterDefect::kFlagLarge : CClusterDefect::kFlagDefective);
    }
}

TEST(ClusterRepairRegion, ThreeByThreeMeanOrPatchMatchByGoodNeighbours)
{
    TestMap map(11, 11);
    map.Mark(5, 5);
    TestFrame ramp = Ramp(11, 11);
    ramp(5, 5) = 9;
    CClusterDefect defect;
    // 3 x 3 mean of the 8 neighbours of a plane: the plane's own value, flag 33.
    TestFrame a = ramp;
    ASSERT_TRUE(defect.Init(map.data(), 11, 11, 32, 1, 4));
    defect.Correct(a.data(), -1, -1);
    EXPECT_EQ(a(5, 5), 155);
    EXPECT_EQ(defect.RepairFlags()[5 * 11 + 5], CClusterDefect::kFlagRegionMean);
    // Bit 128: patch matching, flag 42 - 8 for a pixel with 8 good neighbours.
    TestFrame b = ramp;
    ASSERT_TRUE(defect.Init(map.data(), 11, 11, 32 | 128, 1, 4));
    defect.Correct(b.data(), -1, -1);
    EXPECT_EQ(defect.RepairFlags()[5 * 11 + 5], 34);
    EXPECT_NE(b(5, 5), 9);
}

TEST(ClusterRepairMatchPatch, RowStepsAndCandidateParity)
{
    // Random content with one exact copy of the target's neighbourhood whose centre holds 7777.
    // Target (20,20), range 10: search rows 10..30, candidate rows 11..29, 19 candidates per row.
    struct Case {
        uint32_t options;
        int32_t copyX, copyY;
        bool found;
    };
    const Case cases[] = {
        {0, 15, 13, true},     {1, 15, 13, true},    {2, 15, 13, false},
        {1, 15, 14, false},    {2, 15, 14, true},    {512, 15, 13, true}, // running number 2 x 19 + 4 = 42
        {1024, 15, 13, false}, {1024, 16, 13, true}, {512 | 1024, 15, 13, false},
    };
    for (const Case& c : cases) {
        TestMap map(48, 48);
        map.Mark(20, 20);
        TestFrame frame = defect_test::RandomFrame(48, 48, 21, 1000, 3000);
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                frame(c.copyY + dy, c.copyX + dx) = frame(20 + dy, 20 + dx);
            }
        }
        frame(c.copyY, c.copyX) = 7777;
        int32_t sum = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                if (dx != 0 || dy != 0) {
                    sum += frame(20 + dy, 20 + dx);
                }
            }
        }
        Probe probe;
        ASSERT_TRUE(probe.Init(map.data(), 48, 48, c.options, 1, 10));
        probe.ResetFlagsFromMap();
        probe.MatchPatch(frame.data(), 20, 20, 20, 20, 20, 20, 255);
        EXPECT_EQ(frame(20, 20) == 7777, c.found) << "options " << c.options;
        if (c.options == (512 | 1024)) {
            EXPECT_EQ(frame(20, 20), sum / 8);
        }
    }
}

TEST(ClusterRepairMatchPatch, CorrelationOfIdenticalWindowsIsNotLostToRounding)
{
    // Zero frame; the target's known neighbours hold three 1s (sum of squares 3, for which
    // sqrt(3) * sqrt(3) < 3) and an identical window elsewhere has 50 at its centre. Its
    // correlation quotient rounds above 1; it must still win with angle 0.
    TestMap map(48, 48);
    map.Mark(20, 20);
    TestFrame frame(48, 48, 0);
    const int32_t pattern[3][2] = {{-1, -1}, {0, -1}, {1, 1}};
    for (const auto& p : pattern) {
        frame(20 + p[1], 20 + p[0]) = 1;
        frame(26 + p[1], 27 + p[0]) = 1;
    }
    frame(26, 27) = 50;
    frame(20, 20) = 999;
    ASSERT_GT(3.0 / (std::sqrt(3.0) * std::sqrt(3.0)), 1.0);
    Probe probe;
    ASSERT_TRUE(probe.Init(map.data(), 48, 48, 4, 1, 10));
    probe.ResetFlagsFromMap();
    probe.MatchPatch(frame.data(), 20, 20, 20, 20, 20, 20, 255);
    EXPECT_EQ(frame(20, 20), 50);
}

TEST(ClusterRepairMatchPatch, RatioModeTakesTheLastConsistentGoodSource)
{
    // Flat 1000 around the target: every candidate is consistent. Difference mode takes the
    // first exact window's source (1000); ratio mode the last consistent candidate with a good
    // source. The last candidate (29,29) is made inconsistent by 5000 at (30,30), so the one
    // before it, (28,29) holding 1004, is chosen.
    TestMap map(48, 48);
    map.Mark(20, 20);
    TestFrame base(48, 48, 1000);
    base(29, 29) = 1005;
    base(29, 28) = 1004;
    base(30, 30) = 5000;
    base(20, 20) = 1;
    for (const auto& [options, want] : {std::pair{0u, 1000}, std::pair{256u, 1004}}) {
        TestFrame frame = base;
        Probe probe;
        ASSERT_TRUE(probe.Init(map.data(), 48, 48, options, 1, 10));
        probe.ResetFlagsFromMap();
        probe.MatchPatch(frame.data(), 20, 20, 20, 20, 20, 20, 255);
        EXPECT_EQ(frame(20, 20), want) << options;
    }
    // A consistent candidate whose source is defective is not a good choice: the fallback of a
    // usable repaired source (flag below the threshold) is taken when no good one exists.
    TestFrame frame(48, 48, 1000);
    frame(20, 20) = 1;
    Probe probe;
    ASSERT_TRUE(probe.Init(map.data(), 48, 48, 256, 1, 10));
    probe.ResetFlagsFromMap();
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 48; ++x) {
            if (x != 20 || y != 20) {
                probe.Flags()[static_cast<size_t>(y * 48 + x)] = 255; // nothing usable...
            }
        }
    }
    // ... except the neighbours (known target entries) and one repaired source.
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0) {
                probe.Flags()[static_cast<size_t>((20 + dy) * 48 + 20 + dx)] = 0;
            }
        }
    }
    probe.Flags()[12 * 48 + 12] = 2;
    frame(12, 12) = 1003;
    probe.MatchPatch(frame.data(), 20, 20, 20, 20, 20, 20, 255);
    EXPECT_EQ(frame(20, 20), 1003);
}

TEST(ClusterRepairAll, AnyMapAndOptionsStayInsideSmallFrames)
{
    // Dense maps on small frames with every option family; repaired values are means or copies
    // of frame pixels, so they stay within the frame's range. The sanitizer build checks reads.
    const uint32_t optionSets[] = {0, 1, 2, 4, 8, 16, 256, 512, 1024, 32, 64, 32 | 128, 64 | 128 | 4, 32 | 256};
    for (int32_t w : {3, 4, 7, 12}) {
        for (int32_t h : {3, 5, 9, 12}) {
            for (uint32_t options : optionSets) {
                const TestMap map = defect_test::RandomMap(w, h, static_cast<uint32_t>(w * 100 + h) + options, 0.4);
                TestFrame frame = WithValueAtDefects(defect_test::RandomFrame(w, h, options, 2000, 2100), map, 2050);
                for (const auto& [window, range] : {std::pair{-1, -1}, std::pair{9, 30}, std::pair{1, 1}}) {
                    CClusterDefect defect;
                    ASSERT_TRUE(defect.Init(map.data(), w, h, options, window, range));
                    defect.Correct(frame.data(), 2, 6);
                    defect.Correct(frame.data(), -1, -1);
                    for (uint16_t v : frame.pixels) {
                        ASSERT_GE(v, 2000);
                        ASSERT_LE(v, 2100);
                    }
                }
            }
        }
    }
}
