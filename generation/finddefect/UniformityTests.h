#pragma once
// Uniformity tests of the defect search, in two forms that share one per-region procedure: over
// windows of a margin rectangle, and over the cells of a list (the fan-out's thread bodies).
//
// Robust uniformity: z = |v - median| / sd for the region's values, zMedian their median; marks
// unmarked pixels with d = (v - median) / sd below -k x low x zMedian or above k x high x zMedian,
// k = 2 for a corner region with doubleCornerFactor, else 1. A region whose sd is 0 marks nothing.
//
// Uniformity 2: median (integer mean of the two middle values for an even count), mean and sd of
// the region's values; marks unmarked, ungated pixels below median - low x sd or above
// median + high x sd. Options: excludeMarked (statistics of unmarked pixels only), skipZeros
// (statistics of non-zero pixels only), trim >= 0.1 (values farther than trim from the median
// count as the median), varianceMode 1 (variance over the unmarked pixels only), gate (rows and
// columns to leave alone; a gated row is skipped whole).
//
// Both need at least 2 values per region; with repeatWhileMarking a region that marked something
// is judged again. populationDeviation divides the variance by n instead of n - 1.
#include <cstdint>
#include <span>

#include "settings/FindDefectConfig.h"
#include "settings/GridPartition.h"

namespace finddefect {

using GateRows = LineSet;

struct FDP_Params_UniformityOfGrid_2A {
    int32_t* result = nullptr; // receives the number of pixels marked
    uint8_t* map = nullptr;
    const uint16_t* frame = nullptr;
    int32_t left = 0; // margins of the tested region
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    int32_t gridEdgeLeft = 0;  // > 0: the first window of a band ends at this column
    int32_t gridEdgeRight = 0; // > 0: a window starting at or beyond width - gridEdgeRight is the last
    float low = 0;
    float high = 0;
    uint8_t excludeMarked = 0;
    uint8_t skipZeros = 0;
    uint8_t repeatWhileMarking = 0;
    uint8_t populationDeviation = 0;
    float trim = 0;
    uint8_t varianceMode = 0;
    const GateRows* gate = nullptr;
};

// Cell form of uniformity 2, the thread body of the fan-out.
struct FDP_Params_UniformityOfGrid_2 {
    uint32_t* result = nullptr;
    uint8_t* map = nullptr;
    const uint16_t* frame = nullptr;
    int32_t stride = 0;
    std::span<const CGridRect> rects{};
    float low = 0;
    float high = 0;
    uint8_t excludeMarked = 0;
    uint8_t skipZeros = 0;
    uint8_t repeatWhileMarking = 0;
    uint8_t populationDeviation = 0;
    float trim = 0;
    uint8_t varianceMode = 0;
    const GateRows* gate = nullptr;
};

// Windows: W = min(max(windowWidth, minWindowWidth), width), H likewise. The first window of a
// band or column starts at the margin and spans at least the minimum; a window that reaches the
// region's end ends there and starts early enough to span the minimum (overlapping the previous).
// Corner windows start in row 0 and start in column 0 or end at column width. -1 when map or frame
// is null, a margin is negative, width or height is below 2 or a minimum window size is below 2.
int32_t RobustUniformityOfWindows(uint8_t* map, const uint16_t* frame, int32_t left, int32_t top, int32_t right,
                                  int32_t bottom, int32_t width, int32_t height, int32_t stride, int32_t windowWidth,
                                  int32_t windowHeight, float low, float high, int32_t gridEdgeLeft,
                                  int32_t gridEdgeRight, bool excludeMarked, bool repeatWhileMarking,
                                  bool populationDeviation, bool doubleCornerFactor, int32_t minWindowWidth,
                                  int32_t minWindowHeight);

// Windows: W = min(windowWidth, width), H likewise; the last window of a band may be narrower.
// Stores the count into *p.result; 0 when map or frame is null, a margin is negative, or width,
// height, windowWidth or windowHeight is below 2; nothing when result is null.
void UniformityOfGrid2A(FDP_Params_UniformityOfGrid_2A p);

// Cells: corner cells have top 0 and left 0 or right stride - 1. Store the count into *countOut;
// 0 when map, frame, stride or the list is missing; nothing when countOut is null.
void GridUniformityWorker(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                          std::span<const CGridRect> rects, float low, float high, bool excludeMarked,
                          bool repeatWhileMarking, bool populationDeviation, bool doubleCornerFactor);
void GridUniformityWorker2(FDP_Params_UniformityOfGrid_2 p);

} // namespace finddefect
