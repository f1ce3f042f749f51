/*
 * Judges pixels for uniformity over sets of regions and adds up how many each region marked. In
 * the window forms, AxisWindows cuts rows and columns into spans, ForEachUniformityWindow pairs
 * them into regions, and a lambda hands each region to the per-region procedure. The cell forms
 * skip that layout and loop over a given list of rectangles. Regions of one call run one after
 * another on the same map, sharing scratch vectors created once per call.
 */
#include "generation/finddefect/UniformityTests.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "generation/finddefect/UniformityRegion.h"

namespace finddefect {

namespace {

// Starts come from 32-bit coordinates, so none can reach this value and the test against lastFrom
// stays false.
constexpr int64_t kNoLast = INT64_MAX;

// Half-open, unlike the Region built from it, whose x1 is the last column inside the window.
struct Span {
    int32_t start;
    int32_t end; // exclusive
};

// Windows along one axis of a region [lo, end): nominal starts 0, w, 2w, ... while below end.
// The first starts at lo; a window reaching end ends there. The robust form (minimum > 0) makes
// the first span at least the minimum and moves the last one's start back to span it;
// the plain form only raises a start above lo. firstEnd > 0 ends the first window there;
// a start at or beyond lastFrom makes the window starting at or beyond it end at end and be the last.
std::vector<Span> AxisWindows(int32_t lo, int32_t end, int32_t w, int32_t minimum, int32_t firstEnd, int64_t lastFrom)
{
    // Needs w of at least 1, as the loop advances by it; the callers pass 2 or more. An end of 0
    // or below gives an empty list.
    std::vector<Span> spans;
    const bool robust = minimum > 0;
    // Counting in 64 bits keeps s + w from overflowing when end is close to the 32-bit limit.
    for (int64_t s = 0; s < end; s += w) {
        int64_t nominalEnd = s + w;
        // Only the end of the first window moves; the second still starts at w.
        if (s == 0 && firstEnd > 0) {
            nominalEnd = firstEnd;
        }
        const bool last = s >= lastFrom;
        int64_t start = s;
        int64_t stop = nominalEnd;
        if (s == 0) {
            start = lo;
            // With lo 10, w 20 and minimum 16 the robust form stops at 26 instead of 20, so it
            // overlaps the window starting at 20.
            stop = std::min<int64_t>(robust ? std::max<int64_t>(nominalEnd, int64_t(lo) + minimum) : nominalEnd, end);
        }
        // With end 100, w 30 and minimum 20, the start at 90 would leave only 10, so the robust
        // form moves it back to 80 and overlaps the window before. The start never goes below lo,
        // so a short axis can still give less than the minimum. The plain form keeps 90 to 100.
        if (nominalEnd >= end || last) {
            stop = end;
            start = robust ? std::max<int64_t>(lo, std::min<int64_t>(s, int64_t(end) - minimum))
                           : std::max<int64_t>(start, lo);
        }
        // Drops an empty or reversed span, such as a first window whose margin lies beyond its
        // end.
        if (start < stop) {
            spans.push_back(Span{int32_t(start), int32_t(stop)});
        }
        if (last) {
            break;
        }
    }
    return spans;
}

// Calls visit(window) for every window of the margin rectangle, band by band.
template <class Visit>
void ForEachUniformityWindow(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height,
                             int32_t w, int32_t h, int32_t minW, int32_t minH, int32_t gridEdgeLeft,
                             int32_t gridEdgeRight, Visit&& visit)
{
    // The grid edges apply to columns only, so the rows get neutral values for both.
    const std::vector<Span> rows = AxisWindows(top, height - bottom, h, minH, 0, kNoLast);
    // The right edge is measured from the full frame width, not from the margin: with width 1000,
    // gridEdgeRight 120 and w 100, the window starting at 900 is the first at or beyond 880 and
    // becomes the last.
    const std::vector<Span> columns = AxisWindows(left, width - right, w, minW, gridEdgeLeft,
                                                  gridEdgeRight > 0 ? int64_t(width) - gridEdgeRight : kNoLast);
    for (const Span& r : rows) {
        for (const Span& c : columns) {
            visit(WindowRegion(c.start, r.start, c.end, r.end));
        }
    }
}

// Looks at signs and sizes only. A bottom or right margin as large as the frame passes, and
// AxisWindows then returns no spans.
bool MarginsRefused(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height)
{
    return left < 0 || top < 0 || right < 0 || bottom < 0 || width < 2 || height < 2;
}

} // namespace

int32_t RobustUniformityOfWindows(uint8_t* map, const uint16_t* frame, int32_t left, int32_t top, int32_t right,
                                  int32_t bottom, int32_t width, int32_t height, int32_t stride, int32_t windowWidth,
                                  int32_t windowHeight, float low, float high, int32_t gridEdgeLeft,
                                  int32_t gridEdgeRight, bool excludeMarked, bool repeatWhileMarking,
                                  bool populationDeviation, bool doubleCornerFactor, int32_t minWindowWidth,
                                  int32_t minWindowHeight)
{
    if (map == nullptr || frame == nullptr || MarginsRefused(left, top, right, bottom, width, height) ||
        minWindowWidth < 2 || minWindowHeight < 2) {
        return -1;
    }
    // The minimum wins over a smaller request and the frame size wins over both: windowWidth 10
    // with minimum 32 gives 32, but 20 on a frame 20 wide.
    const int32_t w = std::min(std::max(windowWidth, minWindowWidth), width);
    const int32_t h = std::min(std::max(windowHeight, minWindowHeight), height);
    const RobustUniformityOptions o{low, high, excludeMarked, repeatWhileMarking, populationDeviation};
    std::vector<double> values;
    std::vector<double> z;
    uint32_t total = 0;
    ForEachUniformityWindow(left, top, right, bottom, width, height, w, h, minWindowWidth, minWindowHeight,
                            gridEdgeLeft, gridEdgeRight, [&](const Region& window) {
                                // The test uses the window after the margins are applied, so a top
                                // margin above 0 leaves no corner windows. Windows at the bottom
                                // never count as corners.
                                const bool corner = window.y0 == 0 && (window.x0 == 0 || window.x1 + 1 == width);
                                const int k = doubleCornerFactor && corner ? 2 : 1;
                                total += RobustUniformityRegion(map, frame, size_t(stride), window, k, o, values, z);
                            });
    return static_cast<int32_t>(total);
}

void UniformityOfGrid2A(FDP_Params_UniformityOfGrid_2A p)
{
    if (p.result == nullptr) {
        return;
    }
    *p.result = 0;
    // The result was set to 0 before this test, so a refused call reads as nothing marked.
    if (p.map == nullptr || p.frame == nullptr || MarginsRefused(p.left, p.top, p.right, p.bottom, p.width, p.height) ||
        p.windowWidth < 2 || p.windowHeight < 2) {
        return;
    }
    // Only the upper limit is needed here, as sizes below 2 were refused above.
    const int32_t w = std::min(p.windowWidth, p.width);
    const int32_t h = std::min(p.windowHeight, p.height);
    const Uniformity2Options o{p.low,
                               p.high,
                               p.excludeMarked != 0,
                               p.skipZeros != 0,
                               p.repeatWhileMarking != 0,
                               p.populationDeviation != 0,
                               p.trim,
                               p.varianceMode};
    const GateLookup gate(p.gate);
    std::vector<uint16_t> values;
    uint32_t total = 0;
    // The two zero minimums select the plain form of AxisWindows, which never moves a last window
    // back over its neighbour.
    ForEachUniformityWindow(p.left, p.top, p.right, p.bottom, p.width, p.height, w, h, 0, 0, p.gridEdgeLeft,
                            p.gridEdgeRight, [&](const Region& window) {
                                total += Uniformity2Region(p.map, p.frame, size_t(p.stride), window, o, gate, values);
                            });
    *p.result = static_cast<int32_t>(total);
}

// The total and the buffers are local and the count is stored once at the end, so calls on
// different threads share only what the caller passes to them.
void GridUniformityWorker(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                          std::span<const CGridRect> rects, float low, float high, bool excludeMarked,
                          bool repeatWhileMarking, bool populationDeviation, bool doubleCornerFactor)
{
    if (countOut == nullptr) {
        return;
    }
    uint32_t total = 0;
    if (map != nullptr && frame != nullptr && stride > 0) {
        const RobustUniformityOptions o{low, high, excludeMarked, repeatWhileMarking, populationDeviation};
        std::vector<double> values;
        std::vector<double> z;
        for (const CGridRect& cell : rects) {
            // No width is passed, so the last column is taken from the stride. Right is the last
            // column inside the cell.
            const bool corner = cell.Top == 0 && (cell.Left == 0 || cell.Right == stride - 1);
            const int k = doubleCornerFactor && corner ? 2 : 1;
            total += RobustUniformityRegion(map, frame, size_t(stride), CellRegion(cell, stride), k, o, values, z);
        }
    }
    *countOut = total;
}

// Same frame as GridUniformityWorker but without a corner factor. An empty list falls through the
// loop and stores 0.
void GridUniformityWorker2(FDP_Params_UniformityOfGrid_2 p)
{
    if (p.result == nullptr) {
        return;
    }
    uint32_t total = 0;
    if (p.map != nullptr && p.frame != nullptr && p.stride > 0) {
        const Uniformity2Options o{p.low,
                                   p.high,
                                   p.excludeMarked != 0,
                                   p.skipZeros != 0,
                                   p.repeatWhileMarking != 0,
                                   p.populationDeviation != 0,
                                   p.trim,
                                   p.varianceMode};
        const GateLookup gate(p.gate);
        std::vector<uint16_t> values;
        for (const CGridRect& cell : p.rects) {
            total += Uniformity2Region(p.map, p.frame, size_t(p.stride), CellRegion(cell, p.stride), o, gate, values);
        }
    }
    *p.result = total;
}

} // namespace finddefect
