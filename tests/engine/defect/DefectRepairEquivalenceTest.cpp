// The list repair against the direct repair, and both against the truth on smooth frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/defect/Chamfer.h"
#include "engine/defect/DefectRepair.h"
#include "tests/engine/defect/DefectFrames.h"

using defect::ApplyDefectRepairList;
using defect::BuildDefectLists;
using defect::ChamferCorners;
using defect::DefectRepairList;
using defect::FrameArea;
using defect::kDefectListSpareEntries;
using defect::LinePairEntry;
using defect::RepairDefectsByMap;
using defect::RepairGeometry;

namespace {

struct Shape {
    int w, h;
    MarginRect m;
    int chamfer;
};

// From ordinary frames down to areas of one or two lines and areas that the margins leave empty.
const Shape kShapes[] = {
    {16, 12, {0, 0, 0, 0}, 0}, {16, 12, {1, 2, 2, 1}, 3}, {13, 9, {0, 0, 0, 0}, 2}, {9, 7, {2, 0, 0, 2}, 5},
    {5, 5, {0, 0, 0, 0}, 1},   {4, 4, {0, 0, 0, 0}, 0},   {3, 3, {0, 0, 0, 0}, 1},  {2, 2, {0, 0, 0, 0}, 0},
    {1, 1, {0, 0, 0, 0}, 0},   {1, 9, {0, 0, 0, 0}, 0},   {9, 1, {0, 0, 0, 0}, 2},  {9, 2, {0, 0, 0, 0}, 1},
    {2, 9, {0, 0, 0, 0}, 0},   {8, 6, {4, 0, 4, 0}, 0},   {8, 6, {1, 1, 1, 1}, 9},  {7, 7, {-2, -1, 0, 0}, 2},
};

RepairGeometry GeometryOf(const Shape& s)
{
    return RepairGeometry{s.w, s.h, s.m, s.chamfer};
}

TestMap RandomMap(const Shape& s, std::mt19937& rng, double density)
{
    TestMap map(s.w, s.h);
    std::bernoulli_distribution defect(density);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            if (defect(rng)) {
                map.Mark(y, x);
            }
        }
    }
    return map;
}

// Pairs at the four special positions of both orientations, plus pairs outside the area.
std::vector<LinePairEntry> SpecialPairs(const Shape& s)
{
    const FrameArea a = FrameArea::Of(s.w, s.h, s.m);
    std::vector<LinePairEntry> pairs;
    for (uint8_t rows : {0, 1}) {
        const int lo = rows ? a.y0 : a.x0;
        const int hi = (rows ? a.y1 : a.x1) - 1;
        for (int first : {lo, lo + 1, hi - 2, hi - 1, -1, hi, hi + 1}) {
            pairs.push_back({1, rows, static_cast<uint32_t>(first)});
        }
    }
    return pairs;
}

void ExpectListMatchesDirect(const Shape& s, const TestMap& map, const std::vector<LinePairEntry>& pairs,
                             std::mt19937& rng, int tolerance)
{
    TestFrame frame(s.w, s.h);
    frame.FillRandom(rng, 0, 16383);
    const RepairGeometry g = GeometryOf(s);
    TestFrame direct = frame;
    RepairDefectsByMap(direct.data(), map.data(), pairs.data(), static_cast<uint32_t>(pairs.size()), 14, g);

    DefectRepairList list;
    list.capacity = 3 * frame.size() + 64;
    ASSERT_TRUE(BuildDefectLists(list, map.data(), pairs.data(), static_cast<uint32_t>(pairs.size()), g));
    TestFrame listed = frame;
    ApplyDefectRepairList(listed.data(), listed.size(), list, 14);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        ASSERT_LE(std::abs(listed.pixels[i] - direct.pixels[i]), tolerance)
            << s.w << "x" << s.h << " chamfer " << s.chamfer << " pixel " << i;
    }
}

TEST(DefectRepairEquivalence, ListEqualsDirectRepairOnRandomMaps)
{
    std::mt19937 rng(2024);
    for (const Shape& s : kShapes) {
        for (double density : {0.02, 0.3, 0.9}) {
            for (int round = 0; round < 4; ++round) {
                const TestMap map = RandomMap(s, rng, density);
                ExpectListMatchesDirect(s, map, {}, rng, 0);
                ExpectListMatchesDirect(s, map, SpecialPairs(s), rng, 0);
            }
        }
    }
}

TEST(DefectRepairEquivalence, GeneralPairsDifferByAtMostOne)
{
    // Single precision and another order of summation may move a truncation by one.
    std::mt19937 rng(99);
    const Shape s{16, 12, {1, 1, 1, 1}, 0};
    for (uint8_t rows : {0, 1}) {
        for (int round = 0; round < 20; ++round) {
            const TestMap map = RandomMap(s, rng, 0.05);
            ExpectListMatchesDirect(s, map, {{1, rows, 6}}, rng, 1);
        }
    }
}

// A plane a*x + b*y + c with margins that hold the largest value: every repaired pixel comes close to
// the plane, pixels with eight good neighbours to within the ceiling, and nothing in the margins is
// read or written.
TEST(DefectRepairEquivalence, RepairsOfAPlaneComeCloseToThePlane)
{
    const int w = 64, h = 48;
    const MarginRect m{2, 1, 3, 2};
    const int chamfer = 4;
    const int a = 3, b = 2, c = 2000;
    const RepairGeometry g{w, h, m, chamfer};
    const FrameArea area = FrameArea::Of(w, h, m);
    auto inside = [&](int y, int x) { return y >= area.y0 && y < area.y1 && x >= area.x0 && x < area.x1; };
    auto truth = [&](int y, int x) { return a * x + b * y + c; };

    TestFrame frame(w, h, 65535);
    TestMap map(w, h);
    std::mt19937 rng(5);
    std::bernoulli_distribution defect(0.03);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (inside(y, x)) {
                frame(y, x) = static_cast<uint16_t>(truth(y, x));
            }
            if (defect(rng)) {
                map.Mark(y, x); // margins included: they must stay as they are
            }
        }
    }
    map.MarkRect(area.y0 + chamfer, area.x0, 4, 4); // cluster at the corner of the rectangle
    map.MarkRect(20, 30, 3, 3);                     // cluster inside
    const std::vector<LinePairEntry> pairs{{1, 0, 20}, {1, 1, 25}, {1, 0, 2}, {1, 1, 1}};
    std::vector<bool> repaired(static_cast<size_t>(w) * h, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool onPair = x == 20 || x == 21 || y == 25 || y == 26 || x == 2 || x == 3 || y == 1 || y == 2;
            if (onPair) {
                map.Mark(y, x); // a defect template marks the pixels of its bad lines as well
            }
            repaired[static_cast<size_t>(y) * w + x] = inside(y, x) && map.IsMarked(y, x);
            if (repaired[static_cast<size_t>(y) * w + x]) {
                frame(y, x) = 0;
            }
        }
    }
    ChamferCorners::Of(area, chamfer).ForEachRun([&](size_t first, int n) {
        for (int i = 0; i < n; ++i) {
            repaired[first + i] = true;
            frame.pixels[first + i] = 0;
        }
    });

    TestFrame direct = frame;
    RepairDefectsByMap(direct.data(), map.data(), pairs.data(), 4, 16, g);
    DefectRepairList list;
    list.capacity = map.Count() + chamfer * (chamfer + 1) + kDefectListSpareEntries + 4 * 2 * w;
    ASSERT_TRUE(BuildDefectLists(list, map.data(), pairs.data(), 4, g));
    TestFrame listed = frame;
    ApplyDefectRepairList(listed.data(), listed.size(), list, 16);

    for (const TestFrame* out : {&direct, &listed}) {
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (!inside(y, x)) {
                    ASSERT_EQ(out->pixels[i], 65535) << y << "," << x;
                    continue;
                }
                const int error = std::abs(out->pixels[i] - truth(y, x));
                if (!repaired[i]) {
                    ASSERT_EQ(error, 0);
                    continue;
                }
                worst = std::max(worst, error);
                // A lone defect of the rectangle's interior: its symmetric neighbourhood gives the plane.
                bool lone = y > area.y0 + chamfer && y < area.y1 - 1 && x > area.x0 && x < area.x1 - 1;
                for (int dy = -1; lone && dy <= 1; ++dy) {
                    for (int dx = -1; lone && dx <= 1; ++dx) {
                        lone = (dy == 0 && dx == 0) || !repaired[static_cast<size_t>(y + dy) * w + x + dx];
                    }
                }
                if (lone) {
                    EXPECT_LE(error, 1) << y << "," << x;
                }
            }
        }
        // Corner fills and one-sided means drift by a few gradient steps at most.
        EXPECT_LE(worst, chamfer * (a + b));
    }
}

} // namespace
