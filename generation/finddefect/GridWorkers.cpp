/*
 * Connects lists of grid cells to the statistics that judge one region. Every rectangle worker
 * goes through RunCells, which checks the arguments, walks the cells in order and sums the marks;
 * its judge turns a cell into a region and passes it to RobustRegion, MedianDeviationRegion or
 * MeanRatioRegion. The overloads for plain and paired lists share one template each, and SecondOf
 * supplies what differs between them. MarkWhereLess stands apart: it compares two frames pixel by
 * pixel, without statistics.
 */
#include "generation/finddefect/GridWorkers.h"

#include <type_traits>
#include <vector>

#include "generation/finddefect/RegionStatistics.h"

namespace finddefect {

namespace {

// The common contract of the rectangle workers: checks, then judge(cell) per cell.
template <class Pixel, class Cell, class Judge>
uint32_t RunCells(uint32_t* countOut, uint8_t* map, const Pixel* frame, int32_t stride, std::span<const Cell> rects,
                  Judge&& judge)
{
    // Without a place for the count nothing is judged either, so the map stays untouched.
    if (countOut == nullptr) {
        return 0;
    }
    uint32_t total = 0;
    // Besides 0, a negative stride is kept out here, because the judges cast it to size_t.
    if (map != nullptr && frame != nullptr && stride > 0) {
        for (const Cell& cell : rects) {
            total += judge(cell);
        }
    }
    *countOut = total;
    return total;
}

// Builds the second region with its own factors. A plain list, or a pair list with pairs off,
// keeps the default Region, which stands for no second region.
template <class Cell>
SecondRegion SecondOf(const Cell& cell, int32_t stride, bool pairs, float low, float high)
{
    SecondRegion second{Region{}, low, high};
    // Has to be decided at compile time: OuterRegion is called for the pair type alone, and the
    // discarded branch is not instantiated for CGridRect.
    if constexpr (std::is_same_v<Cell, CGridRectPair>) {
        if (pairs) {
            second.region = OuterRegion(cell, stride);
        }
    } else {
        (void)cell;
        (void)stride;
        (void)pairs;
    }
    return second;
}

template <class Cell>
uint32_t PairsWorker(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                     std::span<const Cell> rects, float low, float high, bool pairs, float secondLow, float secondHigh,
                     bool populationStd)
{
    // One buffer serves all cells of the call, which saves an allocation per cell. Being local, it
    // is not shared between runs on different threads.
    std::vector<uint16_t> values;
    return RunCells(countOut, map, frame, stride, rects, [&](const Cell& cell) {
        return MedianDeviationRegion(map, frame, size_t(stride), CellRegion(cell, stride), low, high,
                                     SecondOf(cell, stride, pairs, secondLow, secondHigh), populationStd, values);
    });
}

template <class Cell>
uint32_t ByMeanWorker(uint32_t* countOut, uint8_t* map, const float* frame, int32_t stride, std::span<const Cell> rects,
                      float low, float high, bool pairs, float secondLow, float secondHigh)
{
    return RunCells(countOut, map, frame, stride, rects, [&](const Cell& cell) {
        // No value buffer is passed, since a mean needs only a running sum and a count.
        return MeanRatioRegion(map, frame, size_t(stride), CellRegion(cell, stride), low, high,
                               SecondOf(cell, stride, pairs, secondLow, secondHigh));
    });
}

} // namespace

uint32_t FindDefectInGridRects(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                               std::span<const CGridRect> rects, float lowFactor, float highFactor, float clipDistance,
                               bool skipMarked, bool repeat, bool populationStd)
{
    // The fields are filled by position, so the order must stay that of RobustOptions; two
    // neighbouring bools swapped would still compile.
    const RobustOptions o{lowFactor, highFactor, clipDistance, skipMarked, repeat, populationStd};
    std::vector<double> values;
    return RunCells(countOut, map, frame, stride, rects, [&](const CGridRect& cell) {
        return RobustRegion(map, frame, size_t(stride), CellRegion(cell, stride), o, values);
    });
}

uint32_t FindDefectInGridRectPairs(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                                   std::span<const CGridRect> rects, float lowFactor, float highFactor, bool pairs,
                                   float secondLowFactor, float secondHighFactor, bool populationStd)
{
    return PairsWorker(countOut, map, frame, stride, rects, lowFactor, highFactor, pairs, secondLowFactor,
                       secondHighFactor, populationStd);
}

uint32_t FindDefectInGridRectPairs(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                                   std::span<const CGridRectPair> rects, float lowFactor, float highFactor, bool pairs,
                                   float secondLowFactor, float secondHighFactor, bool populationStd)
{
    return PairsWorker(countOut, map, frame, stride, rects, lowFactor, highFactor, pairs, secondLowFactor,
                       secondHighFactor, populationStd);
}

uint32_t FindDefectInGridRectsByMean(uint32_t* countOut, uint8_t* map, const float* frame, int32_t stride,
                                     std::span<const CGridRect> rects, float lowRatio, float highRatio, bool pairs,
                                     float secondLowRatio, float secondHighRatio)
{
    return ByMeanWorker(countOut, map, frame, stride, rects, lowRatio, highRatio, pairs, secondLowRatio,
                        secondHighRatio);
}

uint32_t FindDefectInGridRectsByMean(uint32_t* countOut, uint8_t* map, const float* frame, int32_t stride,
                                     std::span<const CGridRectPair> rects, float lowRatio, float highRatio, bool pairs,
                                     float secondLowRatio, float secondHighRatio)
{
    return ByMeanWorker(countOut, map, frame, stride, rects, lowRatio, highRatio, pairs, secondLowRatio,
                        secondHighRatio);
}

// The far edges are not known here, so the caller has to keep right below stride and bottom inside
// both frames and the map.
int32_t MarkWhereLess(uint8_t* map, const uint16_t* frameA, const uint16_t* frameB, int32_t left, int32_t top,
                      int32_t right, int32_t bottom, int32_t stride, bool zeroMode, bool strict)
{
    // The corners are inclusive, yet equal ones are refused: a rectangle one pixel wide or high
    // answers -1. frameB must be given even in zeroMode, although its pixels are then not read.
    if (map == nullptr || frameA == nullptr || frameB == nullptr || left < 0 || top < 0 || left >= right ||
        top >= bottom || stride < 2) {
        return -1;
    }
    int32_t marked = 0;
    ForEachPixel(Region{left, top, right, bottom}, size_t(stride), [&](size_t i) {
        // With frameA 5 and frameB 5 the pixel is a hit unless strict is set; with 4 and 5 it is a
        // hit either way.
        const bool hit = zeroMode ? frameA[i] == 0 : (frameA[i] < frameB[i] || (frameA[i] == frameB[i] && !strict));
        // The order matters: Mark runs only for a hit that is still unmarked, and its answer
        // decides whether this call counts the pixel.
        if (hit && Unmarked(map, i) && Mark(map, i)) {
            ++marked;
        }
    });
    return marked;
}

} // namespace finddefect
