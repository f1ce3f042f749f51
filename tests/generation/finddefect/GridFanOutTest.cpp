// The fan-out over the runs of a partition: every worker gives the same map and count over four
// runs as over one, overlapping runs count a shared entry once, and the refusals.
#include <cstdint>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/GridFanOut.h"
#include "generation/finddefect/GridSplit.h"
#include "generation/finddefect/PartRuns.h"
#include "tests/support/TestFrame.h"

using finddefect::RunOverGridParts;
using finddefect::SplitIntoGridRects;

namespace {

// Runs several RunOverGridParts overloads on one noisy frame and checks that cutting the cells
// into runs changes neither the marked map nor the count. Partition builds the cells, kWorkers
// puts each overload behind one function pointer type, and the first two tests loop over that
// table with fresh maps. The later tests cover refused arguments, the sizes of the runs and a
// thread that fails to start.
constexpr int kW = 256;
constexpr int kH = 192;

struct Noisy {
    TestFrame frame{kW, kH};
    std::vector<float> plane;

    Noisy()
    {
        // The fixed seed makes the frame repeatable within a build. The two rng() arguments in the
        // loop may be evaluated in either order, so no expected value may depend on where an
        // outlier lands.
        std::mt19937 rng(11);
        frame.FillRandom(rng, 900, 1100);
        for (int i = 0; i < 300; ++i) {
            frame(int(rng() % kH), int(rng() % kW)) = uint16_t(i % 2 ? 40 : 9000);
        }
        plane.assign(frame.pixels.begin(), frame.pixels.end());
    }
};

// Cells of 32 x 32 in `runs` runs; with pairs, every cell on the window edge reaches the frame edge.
CGridPartition Partition(int32_t runs, bool pairs)
{
    CGridPartition p;
    // Margins of 8 leave 240 x 176 pixels, so steps of 32 give 8 columns and 6 bands, 48 cells.
    // The last column moves back from 232 ... 263 to 216 ... 247 and overlaps 200 ... 231, so
    // cells share pixels even in a single run.
    EXPECT_TRUE(SplitIntoGridRects(p, kW, kH, 8, 8, 8, 8, 32, 32, runs, false));
    if (pairs) {
        std::vector<CGridRectPair> cells;
        for (const CGridRect& r : p.Rects) {
            CGridRectPair c{};
            static_cast<CGridRect&>(c) = r;
            // Only cells at Left 8 or Top 8 are extended: the corner cell 8 ... 39 gets the outer
            // range 0 ... 39 on both axes. The right and bottom outer edges stay at the cell's
            // own.
            c.Extended = r.Top == 8 || r.Left == 8;
            c.OuterLeft = r.Left == 8 ? 0 : r.Left;
            c.OuterTop = r.Top == 8 ? 0 : r.Top;
            c.OuterRight = r.Right;
            c.OuterBottom = r.Bottom;
            cells.push_back(c);
        }
        p.Set(p.Bounds, {}, std::move(cells), p.Count, p.StepX, p.StepY, p.PartCount, p.PartStarts);
    }
    return p;
}

using Run = bool (*)(uint32_t*, uint8_t*, const Noisy&, const CGridPartition&);

struct WorkerCase {
    const char* name;
    bool pairs;
    Run run;
};

// The number and types of the arguments alone pick the overload, so changing a literal can select
// another worker. The lambdas capture nothing, which lets them convert to the plain pointer type
// Run.
const WorkerCase kWorkers[] = {
    {"GridUniformityWorker", false,
     [](uint32_t* c, uint8_t* m, const Noisy& n, const CGridPartition& p) {
         return RunOverGridParts(c, m, n.frame.pixels.data(), kW, p, 4.0f, 4.0f, false, true, false, true);
     }},
    {"GridUniformityWorker2", false,
     [](uint32_t* c, uint8_t* m, const Noisy& n, const CGridPartition& p) {
         return RunOverGridParts(c, m, n.frame.pixels.data(), kW, p, 3.0f, 3.0f, false, false, true, false, 0.0f,
                                 uint8_t(0), nullptr);
     }},
    {"FindDefectInGridRects", false,
     [](uint32_t* c, uint8_t* m, const Noisy& n, const CGridPartition& p) {
         return RunOverGridParts(c, m, n.frame.pixels.data(), kW, p, 3.0f, 3.0f, 200.0f, true, true, false);
     }},
    {"FindDefectInGridRectsByMean", true,
     [](uint32_t* c, uint8_t* m, const Noisy& n, const CGridPartition& p) {
         return RunOverGridParts(c, m, n.plane.data(), kW, p, 0.5f, 1.5f, true, 0.3f, 2.0f);
     }},
    {"FindDefectInGridRectPairs", true,
     [](uint32_t* c, uint8_t* m, const Noisy& n, const CGridPartition& p) {
         return RunOverGridParts(c, m, n.frame.pixels.data(), kW, p, 3.0f, 3.0f, true, 2.0f, 2.0f, false);
     }},
};

} // namespace

TEST(RunOverGridParts, FourRunsGiveTheMapAndCountOfOneForEveryWorker)
{
    const Noisy n;
    for (const WorkerCase& w : kWorkers) {
        SCOPED_TRACE(w.name);
        const CGridPartition one = Partition(1, w.pairs);
        const CGridPartition four = Partition(4, w.pairs);
        // With too few cells the split falls back to one run, and the comparison would then prove
        // nothing.
        ASSERT_EQ(four.PartCount, 4);
        TestMap a(kW, kH);
        TestMap b(kW, kH);
        uint32_t countOne = 0;
        uint32_t countFour = 0;
        ASSERT_TRUE(w.run(&countOne, a.bytes.data(), n, one));
        ASSERT_TRUE(w.run(&countFour, b.bytes.data(), n, four));
        // Two empty maps would be equal as well.
        EXPECT_GT(countOne, 0u);
        EXPECT_EQ(countOne, countFour);
        // Holds only if a pixel shared by overlapping cells is counted once.
        EXPECT_EQ(countOne, a.Count());
        EXPECT_EQ(a.bytes, b.bytes);
    }
}

TEST(RunOverGridParts, OverlappingRunsCountEachNewlySetEntryOnce)
{
    // Every run holds the same cells: all threads reach the same entries at once.
    const Noisy n;
    for (const WorkerCase& w : kWorkers) {
        SCOPED_TRACE(w.name);
        CGridPartition base = Partition(1, w.pairs);
        CGridPartition p;
        const int32_t copies = 6;
        std::vector<CGridRect> rects;
        std::vector<CGridRectPair> pairs;
        for (int k = 0; k < copies; ++k) {
            rects.insert(rects.end(), base.Rects.begin(), base.Rects.end());
            pairs.insert(pairs.end(), base.Pairs.begin(), base.Pairs.end());
        }
        // 48 cells x 6 copies = 288, which PartStarts cuts at 0, 48, 96 and so on, so each run is
        // one full copy of the grid.
        const int32_t count = base.Count * copies;
        p.Set(base.Bounds, std::move(rects), std::move(pairs), count, 32, 32, copies,
              finddefect::PartStarts(count, copies));
        TestMap map(kW, kH);
        // An entry set before the call must not be counted, which is why the check below adds 1.
        map.Mark(100, 100);
        uint32_t marked = 0;
        ASSERT_TRUE(w.run(&marked, map.bytes.data(), n, p));
        EXPECT_EQ(marked + 1, map.Count());
    }
}

TEST(RunOverGridParts, RefusalsAndTheCheckOfAPartitionWithoutCells)
{
    const Noisy n;
    const CGridPartition p = Partition(4, false);
    TestMap map(kW, kH);
    // The non-zero start value shows that a refusal writes 0 to the slot.
    uint32_t count = 17;
    EXPECT_FALSE(RunOverGridParts(&count, nullptr, n.frame.pixels.data(), kW, p, 3.0f, 3.0f, 1e9f, true, false, false));
    EXPECT_EQ(count, 0u);
    count = 17;
    EXPECT_FALSE(
        RunOverGridParts(&count, map.bytes.data(), n.frame.pixels.data(), 0, p, 3.0f, 3.0f, 1e9f, true, false, false));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(RunOverGridParts(nullptr, map.bytes.data(), n.frame.pixels.data(), kW, p, 3.0f, 3.0f, 1e9f, true,
                                  false, false));
    // Runs and a count but no cells: nothing is handed to the threads.
    CGridPartition hollow;
    hollow.Count = 10;
    hollow.PartCount = 4;
    hollow.PartStarts = {0, 2, 4, 7};
    count = 17;
    EXPECT_FALSE(RunOverGridParts(&count, map.bytes.data(), n.frame.pixels.data(), kW, hollow, 3.0f, 3.0f, 1e9f, true,
                                  false, false));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(map.Count(), 0u);
}

TEST(RunOverGridParts, TenCellsInFourRunsGiveTwoTwoThreeThree)
{
    CGridPartition p;
    std::vector<CGridRect> cells(10);
    p.Set(CGridRect{}, cells, {}, 10, 0, 0, 4, finddefect::PartStarts(10, 4));
    EXPECT_EQ(p.PartStarts, (std::vector<int32_t>{0, 2, 4, 7}));
    const std::span<const CGridRect> all(p.Rects);
    std::vector<size_t> sizes;
    for (int32_t i = 0; i < 4; ++i) {
        // The last run has no next start and must end at the cell count: 7 up to 10 gives 3.
        sizes.push_back(finddefect::RunCells(p, all, i).size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 3, 3}));
}

TEST(RunOnThreads, AThreadThatCannotStartJoinsTheStartedOnesAndFails)
{
    // Each thread writes its own element, so no lock is needed; reading them after the call relies
    // on the threads having been joined.
    std::vector<int> ran(4, 0);
    int starts = 0;
    const bool ok = finddefect::RunOnThreads(
        4, [&](size_t i) { ran[i] = 1; },
        [&](auto&& f) {
            // The first two calls return real threads and the third throws before creating one, so
            // indices 2 and 3 never run.
            if (++starts == 3) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(f);
        });
    EXPECT_FALSE(ok);
    EXPECT_EQ(ran, (std::vector<int>{1, 1, 0, 0}));
}
