// The tests of the defect search as its passes call them: thresholds, rectangles and windows of the
// pass filled in, the grid-partition form when it is enabled, and the four quadrant threads of
// method 5.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "generation/finddefect/FindDefectCoreState.h"
#include "generation/finddefect/GridFanOut.h"
#include "generation/finddefect/StatisticsTests.h"
#include "generation/finddefect/UniformityTests.h"
#include "generation/finddefect/WindowScan.h"

namespace finddefect {

namespace {

// Clamping before the cast prevents wrapping: 70000 becomes 65535 instead of 4464, and -1 becomes
// 0 instead of 65535.
uint16_t HardCutValue(int32_t v)
{
    return static_cast<uint16_t>(std::clamp(v, 0, 65535));
}

} // namespace

// Returns the number of newly marked pixels, or -1 from the loop below when the rectangle is too
// small. b may be null, in which case that loop checks only a.
int64_t FindDefectCore::HardCut(uint8_t* map, const uint16_t* a, const uint16_t* b, const Margins& m, int32_t lowIn,
                                int32_t high, bool strictLow)
{
    const int32_t x0 = m.left, y0 = m.top, x1 = w_ - 1 - m.right, y1 = h_ - 1 - m.bottom;
    const uint16_t hi = HardCutValue(high);
    const uint16_t low = HardCutValue(lowIn);
    // A strict low end is passed on one lower, so 100 goes in as 99. At 0 the subtraction would
    // wrap to 65535, which is why that case has its own loop.
    if (!strictLow || low > 0) {
        return MarkOutOfRange(map, a, b, x0, y0, x1, y1, w_, strictLow ? static_cast<uint16_t>(low - 1) : low, hi);
    }
    // A strict low end of 0 marks nothing low: only values above high.
    if (x0 < 0 || y0 < 0 || x0 >= x1 || y0 >= y1) {
        // Both ends are inclusive, so a rectangle only one pixel wide or high is refused as well.
        return -1;
    }
    int64_t n = 0;
    for (const uint16_t* f : {a, b}) {
        for (int32_t y = y0; f != nullptr && y <= y1; ++y) {
            const size_t row = static_cast<size_t>(y) * w_;
            for (int32_t x = x0; x <= x1; ++x) {
                // Pixels already marked are skipped, so one that is too high in both frames is
                // counted once.
                if (map[row + x] == 0 && f[row + x] > hi) {
                    map[row + x] = 255;
                    ++n;
                }
            }
        }
    }
    return n;
}

// The margins are distances from the frame edges, not coordinates. The result pointer is left for
// the caller to set before UniformityOfGrid2A runs. A caller working on a quadrant replaces width
// and height but keeps the stride at the full frame width.
FDP_Params_UniformityOfGrid_2A FindDefectCore::GridParams(uint8_t* map, const uint16_t* frame, const Margins& m,
                                                          int32_t ww, int32_t wh, float low, float high) const
{
    FDP_Params_UniformityOfGrid_2A p;
    p.map = map;
    p.frame = frame;
    p.left = m.left;
    p.top = m.top;
    p.right = m.right;
    p.bottom = m.bottom;
    p.width = w_;
    p.height = h_;
    p.stride = w_;
    p.windowWidth = ww;
    p.windowHeight = wh;
    p.low = low;
    p.high = high;
    p.populationDeviation = cfg_.Cfg_EnableOldStd ? 1 : 0;
    return p;
}

// p is a private copy, so pointing its result at the local counter does not reach the caller. In
// the partition form only the thresholds and test options of p are used; its margins, window and
// grid edges are not passed on.
int64_t FindDefectCore::UniformityOfGrid(uint8_t* map, const uint16_t* frame, int partition,
                                         FDP_Params_UniformityOfGrid_2A p)
{
    if (OverPartitions()) {
        uint32_t n = 0;
        Require(RunOverGridParts(&n, map, frame, w_, Partition(partition), p.low, p.high, p.excludeMarked, p.skipZeros,
                                 p.repeatWhileMarking, p.populationDeviation, p.trim, p.varianceMode, p.gate) ||
                Partition(partition).Count == 0);
        return n;
    }
    int32_t n = 0;
    p.result = &n;
    p.map = map;
    p.frame = frame;
    UniformityOfGrid2A(p);
    return n;
}

// r picks the rectangle, window and edges, while partition separately picks the grid used in the
// partition form.
int64_t FindDefectCore::RobustWindows(int r, uint8_t* map, const uint16_t* frame, int partition, float low, float high,
                                      int32_t edgeL, int32_t edgeR, bool doubleCorner, bool quadrants)
{
    const Margins& m = passRect_[r];
    const bool oldStd = cfg_.Cfg_EnableOldStd;
    if (OverPartitions()) {
        uint32_t n = 0;
        Require(
            RunOverGridParts(&n, map, frame, w_, Partition(partition), low, high, false, false, oldStd, doubleCorner) ||
            Partition(partition).Count == 0);
        return n;
    }
    const int32_t ww = windowW_[r], wh = windowH_[r];
    const int32_t minX = cfg_.Cfg_GridMinLengthX, minY = cfg_.Cfg_GridMinLengthY;
    if (quadrants) {
        // Margins and edges are passed as 0 here, which is right only because QuadrantsAllowed
        // requires them to be 0 for the whole frame. The stride stays w_, since a quadrant is a
        // view into the full frame.
        return OverQuadrants(map, frame, [&](uint8_t* qm, const uint16_t* qf, int32_t qw, int32_t qh) {
            return RobustUniformityOfWindows(qm, qf, 0, 0, 0, 0, qw, qh, w_, ww, wh, low, high, 0, 0, false, false,
                                             oldStd, doubleCorner, minX, minY);
        });
    }
    return RobustUniformityOfWindows(map, frame, m.left, m.top, m.right, m.bottom, w_, h_, w_, ww, wh, low, high, edgeL,
                                     edgeR, false, false, oldStd, doubleCorner, minX, minY);
}

int64_t FindDefectCore::WeakCut6(uint8_t* map, const uint16_t* dark)
{
    // The thresholds are those of set 0 in either pass, and weak cut 6 has its own rectangle and
    // window. The trim table counts from 0, hence index 5.
    auto p = GridParams(map, dark, weakCut6Rect_, weakCut6WindowW_, weakCut6WindowH_, WeakMin(6, 0), WeakMax(6, 0));
    p.trim = cfg_.WeakCutTrim[5][0];
    p.varianceMode = static_cast<uint8_t>(cfg_.Cfg_WeakCut6Method);
    p.gate = cfg_.Cfg_WeakCut6KeepGateDividerGood ? &cfg_.GateRows : nullptr;
    return UniformityOfGrid(map, dark, 5, p);
}

int64_t FindDefectCore::GroupAverageTest(uint8_t* map, const uint16_t* frame, int r, bool quadrants)
{
    const bool ff = cfg_.Cfg_EnableFullField;
    const int set = r;
    const float lo = WeakMin(3, set), hi = WeakMax(3, set), elo = WeakEdgeMin(3, set), ehi = WeakEdgeMax(3, set);
    const bool oldStd = cfg_.Cfg_EnableOldStd;
    if (OverPartitions()) {
        uint32_t n = 0;
        const CGridPartition& partition = Partition(r * 2 + (ff ? 1 : 0));
        Require(RunOverGridParts(&n, map, frame, w_, partition, lo, hi, ff, elo, ehi, oldStd) || partition.Count == 0);
        return n;
    }
    const int32_t ww = windowW_[r], wh = windowH_[r];
    // Full field rules out the quadrants, because it scans fullFieldRect_ and not the pass
    // rectangle.
    if (quadrants && !ff) {
        return OverQuadrants(map, frame, [&](uint8_t* qm, const uint16_t* qf, int32_t qw, int32_t qh) {
            return WindowScanWithEdgeBand(qm, qf, 0, 0, 0, 0, qw, qh, w_, ww, wh, lo, hi, elo, ehi, false, r, 0, 0,
                                          oldStd);
        });
    }
    const Margins& m = ff ? fullFieldRect_ : passRect_[r];
    return WindowScanWithEdgeBand(map, frame, m.left, m.top, m.right, m.bottom, w_, h_, w_, ww, wh, lo, hi, elo, ehi,
                                  ff, static_cast<uint32_t>(r), edgeL_[r], edgeR_[r], oldStd);
}

// The split must give the same windows as a scan of the whole frame, so each half has to hold a
// whole number of windows. A width of 3072 with windows of 128 gives 1536 / 128 = 12 and passes;
// windows of 100 leave 36 over and do not. The checks for ww and wh >= 1 stand before the
// remainders to prevent a division by zero.
bool FindDefectCore::QuadrantsAllowed(int r) const
{
    const int32_t ww = windowW_[r], wh = windowH_[r];
    return method_ == 5 && !OverPartitions() && w_ % 2 == 0 && h_ % 2 == 0 && edgeL_[r] == 0 && edgeR_[r] == 0 &&
           passRect_[r].Zero() && ww >= 1 && wh >= 1 && (w_ / 2) % ww == 0 && (h_ / 2) % wh == 0;
}

} // namespace finddefect
