// Direct repair and list repair on small frames with values worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "engine/defect/DefectRepair.h"
#include "tests/engine/defect/DefectFrames.h"

using defect::ApplyDefectRepairList;
using defect::BuildDefectLists;
using defect::DefectRepairList;
using defect::kDefectListSpareEntries;
using defect::kRepairColumnPair;
using defect::kRepairRowPair;
using defect::kRepairWideMean;
using defect::LinePairEntry;
using defect::RepairDefectsByMap;
using defect::RepairGeometry;

namespace {

RepairGeometry Geometry(const TestFrame& f, MarginRect m = {}, int chamfer = 0)
{
    return RepairGeometry{f.w, f.h, m, chamfer};
}

// Repairs a copy of the frame directly and another copy through a list; both must be built.
struct Repaired {
    TestFrame direct;
    TestFrame listed;
    DefectRepairList list;
};

Repaired RepairBoth(const TestFrame& frame, const TestMap& map, const RepairGeometry& g,
                    const std::vector<LinePairEntry>& pairs = {}, uint8_t bitDepth = 16)
{
    Repaired r{frame, frame, {}};
    RepairDefectsByMap(r.direct.data(), map.data(), pairs.data(), static_cast<uint32_t>(pairs.size()), bitDepth, g);
    r.list.capacity = 2 * frame.size() + 64;
    EXPECT_TRUE(BuildDefectLists(r.list, map.data(), pairs.data(), static_cast<uint32_t>(pairs.size()), g));
    ApplyDefectRepairList(r.listed.data(), frame.size(), r.list, bitDepth);
    return r;
}

TEST(DefectPixelRepair, InteriorPixelTakesTheCeilingMeanOfItsEightNeighbours)
{
    TestFrame f(5, 5, 100);
    TestMap map(5, 5);
    int v = 100;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dy != 0 || dx != 0) {
                f(2 + dy, 2 + dx) = static_cast<uint16_t>(v++);
            }
        }
    }
    f(2, 2) = 9999;
    map.Mark(2, 2);
    const Repaired r = RepairBoth(f, map, Geometry(f));
    EXPECT_EQ(r.direct(2, 2), 104); // (828 + 7) / 8
    EXPECT_EQ(r.listed.pixels, r.direct.pixels);
    TestFrame untouched = r.direct;
    untouched(2, 2) = 9999;
    EXPECT_EQ(untouched.pixels, f.pixels); // only the defective pixel changes
}

TEST(DefectPixelRepair, LaterPixelsUseTheRepairedValueOfTheirUpperNeighbour)
{
    TestFrame f(6, 6);
    f.Fill([](int y, int x) { return 100 + 10 * y + x; });
    TestMap map(6, 6);
    map.Mark(1, 2);
    map.Mark(2, 2);
    f(1, 2) = 0;
    f(2, 2) = 0;
    const Repaired r = RepairBoth(f, map, Geometry(f));
    // (1,2): good pixels 101 102 103 111 113 121 123 -> (774 + 6) / 7.
    EXPECT_EQ(r.direct(1, 2), 111);
    // (2,2): 111 111(repaired) 113 121 123 131 132 133 -> (975 + 7) / 8.
    EXPECT_EQ(r.direct(2, 2), 122);
    EXPECT_EQ(r.listed.pixels, r.direct.pixels);
}

TEST(DefectPixelRepair, OuterRowWeighsTheRowInwardTwice)
{
    TestFrame f(5, 4, 0);
    TestMap map(5, 4);
    f(0, 1) = 10, f(0, 3) = 20;
    f(1, 1) = 30, f(1, 2) = 40, f(1, 3) = 50;
    f(0, 2) = 60000;
    map.Mark(0, 2);
    const Repaired r = RepairBoth(f, map, Geometry(f));
    EXPECT_EQ(r.direct(0, 2), 34); // (10 + 20 + 2 x 120 + 7) / 8
    EXPECT_EQ(r.listed.pixels, r.direct.pixels);
}

TEST(DefectPixelRepair, FirstInteriorPixelFallsBackToTheFirstRingWithGoodPixels)
{
    TestFrame f(10, 10);
    f.Fill([](int y, int x) { return 100 + 10 * y + x; });
    TestMap map(10, 10);
    map.MarkRect(0, 0, 4, 4);
    const Repaired r = RepairBoth(f, map, Geometry(f));
    // Ring 3: column 4 rows 0..4 (104 114 124 134 144), row 4 columns 0..3 (140 141 142 143).
    EXPECT_EQ(r.direct(1, 1), 132); // (1186 + 8) / 9
    EXPECT_EQ(r.listed.pixels, r.direct.pixels);
    bool wide = false;
    for (uint32_t i = 0; i < r.list.count; ++i) {
        wide |= r.list.entries[i].kind == kRepairWideMean;
    }
    EXPECT_TRUE(wide) << "nine pixels do not fit one entry";
}

TEST(DefectPixelRepair, RingsStopAtTheAreaEdge)
{
    // Area of 6 x 4: the rows of rings 3 and later lie below the area and are not read.
    TestFrame f(6, 5, 60000);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            f(y, x) = static_cast<uint16_t>(200 + y);
        }
    }
    TestMap map(6, 5);
    map.MarkRect(0, 0, 4, 4);
    const Repaired r = RepairBoth(f, map, Geometry(f, {0, 0, 0, 1}));
    EXPECT_EQ(r.direct(1, 1), 202); // column 4, rows 0..3: (806 + 3) / 4
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(r.direct(4, x), 60000);
    }
    EXPECT_EQ(r.listed.pixels, r.direct.pixels);
}

TEST(DefectPixelRepair, ChamferBandAndCorners)
{
    TestFrame f(8, 6);
    f.Fill([](int y, int x) { return 100 + 10 * y + x; });
    for (int x : {0, 1, 6, 7}) {
        f(0, x) = 0;
    }
    f(1, 0) = 0, f(1, 7) = 0, f(1, 3) = 0;
    TestMap map(8, 6);
    map.Mark(1, 3);
    const Repaired r = RepairBoth(f, map, Geometry(f, {}, 2));
    // Band pixel (1,3): row above 102 103 104, left 112, right 114, below 122 123 124.
    EXPECT_EQ(r.direct(1, 3), 113);
    // Row 1 fills columns 0 and 7 from below and from the inner neighbour.
    EXPECT_EQ(r.direct(1, 0), 116); // (120 + 111 + 1) / 2
    EXPECT_EQ(r.direct(1, 7), 122); // (127 + 116 + 1) / 2
    // Row 0 fills column 1, then 0, and column 6, then 7.
    EXPECT_EQ(r.direct(0, 1), 107); // (111 + 102 + 1) / 2
    EXPECT_EQ(r.direct(0, 0), 112); // (116 + 107 + 1) / 2
    EXPECT_EQ(r.direct(0, 6), 111); // (116 + 105 + 1) / 2
    EXPECT_EQ(r.direct(0, 7), 117); // (122 + 111 + 1) / 2
    EXPECT_EQ(r.listed.pixels, r.direct.pixels);
}

TEST(DefectPixelRepair, MarginsAreNeitherRepairedNorRead)
{
    TestFrame f(7, 6, 65535);
    TestMap map(7, 6);
    const MarginRect m{1, 1, 2, 1}; // area: columns 1..4, rows 1..4
    for (int y = 1; y <= 4; ++y) {
        for (int x = 1; x <= 4; ++x) {
            f(y, x) = 500;
        }
    }
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
            map.Mark(y, x);
        }
    }
    // Leave two good pixels so that every defect of the area has something to average.
    map.bytes[static_cast<size_t>(2) * 7 + 2] = 0;
    map.bytes[static_cast<size_t>(3) * 7 + 3] = 0;
    const Repaired r = RepairBoth(f, map, Geometry(f, m));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
            const bool inside = y >= 1 && y <= 4 && x >= 1 && x <= 4;
            EXPECT_EQ(r.direct(y, x), inside ? 500 : 65535) << y << "," << x;
        }
    }
    EXPECT_EQ(r.listed.pixels, r.direct.pixels);
}

// Column pair at the first two columns of the area: column x0+1 from column x0+2, then column x0
// from the new column x0+1.
TEST(LinePairRepair, PairAtTheFirstColumnsCopiesAnEvenColumn)
{
    for (int left : {0, 1}) {
        TestFrame f(8, 6);
        std::mt19937 rng(7);
        f.FillRandom(rng, 0, 4000);
        for (int y = 0; y < 6; ++y) {
            f(y, left + 2) = 700;
        }
        TestMap map(8, 6);
        const std::vector<LinePairEntry> pairs{{1, 0, static_cast<uint32_t>(left)}};
        const Repaired r = RepairBoth(f, map, Geometry(f, {left, 0, 0, 0}), pairs);
        for (int y = 0; y < 6; ++y) {
            EXPECT_EQ(r.direct(y, left), 700);
            EXPECT_EQ(r.direct(y, left + 1), 700);
        }
        EXPECT_EQ(r.listed.pixels, r.direct.pixels);
    }
}

TEST(LinePairRepair, PairsNextToTheFirstAndLastLinesMixBothSides)
{
    // Column pair at x0+1: column x0+2 from column x0+3, column x0+1 from columns x0 and x0+2.
    TestFrame f(8, 4);
    f.Fill([](int, int x) { return 100 * (x + 1); });
    TestMap map(8, 4);
    const Repaired a = RepairBoth(f, map, Geometry(f), {{1, 0, 1}});
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(a.direct(y, 2), 400);
        EXPECT_EQ(a.direct(y, 1), 250); // (100 + 400) / 2
    }
    EXPECT_EQ(a.listed.pixels, a.direct.pixels);
    // Row pair at H-3 (rows 5 and 6 of 8): row 5 from row 4, row 6 from rows 5 and 7.
    TestFrame g(4, 8);
    g.Fill([](int y, int) { return 100 * (y + 1); });
    TestMap gmap(4, 8);
    const Repaired b = RepairBoth(g, gmap, Geometry(g), {{1, 1, 5}});
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(b.direct(5, x), 500);
        EXPECT_EQ(b.direct(6, x), 650); // (500 + 800) / 2
    }
    EXPECT_EQ(b.listed.pixels, b.direct.pixels);
}

TEST(LinePairRepair, GeneralPairFormulas)
{
    struct Case {
        uint8_t orientation;
        uint16_t value;
        uint16_t first;  // direct repair, pixel of the first line
        uint16_t second; // direct repair, pixel of the second line
    };
    const Case cases[] = {
        {0, 1000, 1000, 1000},
        {1, 1000, 1000, 1000},
        {0, 29, 28, 29}, // 28.999... truncated
        {1, 29, 28, 29},
    };
    for (const Case& c : cases) {
        TestFrame f(10, 10, c.value);
        const bool rows = c.orientation != 0;
        for (int i = 0; i < 10; ++i) {
            (rows ? f(4, i) : f(i, 4)) = 0;
            (rows ? f(5, i) : f(i, 5)) = 0;
        }
        TestMap map(10, 10);
        TestFrame direct = f;
        const std::vector<LinePairEntry> pairs{{1, c.orientation, 4}};
        RepairDefectsByMap(direct.data(), map.data(), pairs.data(), 1, 16, Geometry(f));
        for (int i = 0; i < 10; ++i) {
            const bool outer = i == 0 || i == 9; // the general formula leaves the outer positions
            EXPECT_EQ(rows ? direct(4, i) : direct(i, 4), outer ? 0 : c.first);
            EXPECT_EQ(rows ? direct(5, i) : direct(i, 5), outer ? 0 : c.second);
        }
    }
}

TEST(LinePairRepair, ListFormulasInSinglePrecision)
{
    // All neighbours 7: the single-precision sums come to 6.9999995 and truncate to 6.
    for (uint8_t orientation : {0, 1}) {
        TestFrame f(10, 10, 7);
        TestMap map(10, 10);
        DefectRepairList list;
        list.capacity = 100;
        const LinePairEntry pair{1, orientation, 4};
        ASSERT_TRUE(BuildDefectLists(list, map.data(), &pair, 1, Geometry(f)));
        ASSERT_EQ(list.count, 16u); // two entries for each of the 8 inner positions
        for (uint32_t i = 0; i < list.count; ++i) {
            EXPECT_EQ(list.entries[i].kind, orientation ? kRepairRowPair : kRepairColumnPair);
        }
        ApplyDefectRepairList(f.data(), f.size(), list, 16);
        for (int i = 1; i < 9; ++i) {
            EXPECT_EQ(orientation ? f(4, i) : f(i, 4), 6);
            EXPECT_EQ(orientation ? f(5, i) : f(i, 5), 6);
        }
    }
}

TEST(LinePairRepair, GeneralFormulaIsLimitedToTheBitDepth)
{
    // 0.5 x 16000 x 3 - 0.3 x 0 - 0.2 x 0 = 24000, above 14 bits; and 0 - ... below zero.
    for (bool high : {true, false}) {
        TestFrame f(10, 6, 0);
        for (int y = 0; y < 6; ++y) {
            f(y, 3) = high ? 16000 : 0; // c-1
            f(y, 6) = high ? 16000 : 0; // c+2
            f(y, 2) = high ? 0 : 16000; // c-2
            f(y, 7) = high ? 0 : 16000; // c+3
        }
        TestMap map(10, 6);
        const std::vector<LinePairEntry> pairs{{1, 0, 4}};
        const Repaired r = RepairBoth(f, map, Geometry(f), pairs, 14);
        for (int y = 1; y < 5; ++y) {
            EXPECT_EQ(r.direct(y, 4), high ? 16383 : 0);
            EXPECT_EQ(r.listed(y, 4), high ? 16383 : 0);
        }
    }
}

TEST(LinePairRepair, PairsOutsideTheAreaAreSkipped)
{
    TestFrame f(10, 8);
    std::mt19937 rng(3);
    f.FillRandom(rng, 0, 3000);
    TestMap map(10, 8);
    const MarginRect m{1, 1, 1, 1}; // columns 1..8, rows 1..6
    const std::vector<LinePairEntry> pairs{
        {1, 0, 0},                                           // first line in the left margin
        {1, 0, 8},                                           // second line in the right margin
        {1, 0, 9},                                           // last column of the frame
        {1, 0, 4000000000u}, {1, 1, 0},           {1, 1, 6}, // second line in the bottom margin
        {1, 1, 7},           {1, 1, 0xFFFFFFFFu}, {0, 0, 4}, // not valid
    };
    const Repaired r = RepairBoth(f, map, Geometry(f, m), pairs);
    EXPECT_EQ(r.direct.pixels, f.pixels);
    EXPECT_EQ(r.list.count, 0u);
}

TEST(DefectRepairList, LinePairsThatDoNotFitFailTheBuild)
{
    TestFrame f(10, 6);
    TestMap map(10, 6);
    map.Mark(2, 2);
    // One pixel entry, then the pair at column 0 (12 entries) fits, the general pair (8) does not.
    const std::vector<LinePairEntry> pairs{{1, 0, 0}, {1, 0, 4}};
    DefectRepairList list;
    list.capacity = 1 + 12 + 7;
    EXPECT_FALSE(BuildDefectLists(list, map.data(), pairs.data(), 2, Geometry(f)));
    EXPECT_EQ(list.count, 13u);
    list.capacity = 1 + 12 + 8;
    EXPECT_TRUE(BuildDefectLists(list, map.data(), pairs.data(), 2, Geometry(f)));
    EXPECT_EQ(list.count, 21u);
}

TEST(DefectRepairList, AreaCornersAreRepairedTwiceWithinTheRoom)
{
    TestFrame f(10, 8);
    std::mt19937 rng(11);
    f.FillRandom(rng, 100, 900);
    TestMap map(10, 8);
    for (auto [y, x] : {std::pair{0, 0}, {0, 9}, {7, 0}, {7, 9}, {3, 3}, {4, 6}}) {
        map.Mark(y, x);
    }
    DefectRepairList list;
    list.capacity = map.Count(); // one entry per defect: too little, the corners take two
    EXPECT_FALSE(BuildDefectLists(list, map.data(), nullptr, 0, Geometry(f)));
    EXPECT_EQ(list.count, list.capacity);
    EXPECT_EQ(list.entries.size(), list.capacity);

    list.capacity = map.Count() + kDefectListSpareEntries;
    ASSERT_TRUE(BuildDefectLists(list, map.data(), nullptr, 0, Geometry(f)));
    EXPECT_EQ(list.count, 10u);
    TestFrame direct = f, listed = f;
    RepairDefectsByMap(direct.data(), map.data(), nullptr, 0, 16, Geometry(f));
    ApplyDefectRepairList(listed.data(), listed.size(), list, 16);
    EXPECT_EQ(listed.pixels, direct.pixels);
}

TEST(DefectRepairList, RefusesMissingInputAndForeignFrames)
{
    TestFrame f(6, 6, 50);
    TestMap map(6, 6);
    map.Mark(2, 2);
    f(2, 2) = 0;
    DefectRepairList list;
    list.capacity = 10;
    EXPECT_FALSE(BuildDefectLists(list, nullptr, nullptr, 0, Geometry(f)));
    EXPECT_FALSE(BuildDefectLists(list, map.data(), nullptr, 0, RepairGeometry{0, 6, {}, 0}));
    EXPECT_FALSE(BuildDefectLists(list, map.data(), nullptr, 0, RepairGeometry{70000, 1, {}, 0}));
    ASSERT_TRUE(BuildDefectLists(list, map.data(), nullptr, 0, Geometry(f)));
    ASSERT_EQ(list.count, 1u);

    TestFrame other(7, 6, 50);
    other(2, 2) = 0;
    ApplyDefectRepairList(other.data(), other.size(), list, 16); // built for 6 x 6
    EXPECT_EQ(other(2, 2), 0);
    ApplyDefectRepairList(nullptr, f.size(), list, 16);
    ApplyDefectRepairList(f.data(), f.size(), list, 16);
    EXPECT_EQ(f(2, 2), 50);

    TestFrame g(6, 6, 50);
    g(2, 2) = 0;
    RepairDefectsByMap(g.data(), nullptr, nullptr, 0, 16, Geometry(g));
    RepairDefectsByMap(nullptr, map.data(), nullptr, 0, 16, Geometry(g));
    EXPECT_EQ(g(2, 2), 0);
}

} // namespace
