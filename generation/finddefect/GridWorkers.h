#pragma once
// The rectangle workers of the defect search and the two-frame comparison. A rectangle worker
// judges each cell of its list in list order, marks outliers with 255 in the u8 defect map (same
// stride as the frame) and writes the number it set into *countOut: nothing when countOut is null,
// 0 when map or frame is null, stride is 0 or the list is empty. An entry already at 255 is never
// counted again; entries shared with a worker on another thread are counted by one of them.
//
// Pair lists: with `pairs` set, the outer cell of an extended pair is judged by the statistics of
// its cell with the second factors; the outer cell's pixels do not enter the statistics. A plain
// list has no second regions.
#include <cstdint>
#include <span>

#include "settings/GridPartition.h"

namespace finddefect {

// Median, clipped mean and deviation per cell (at least 2 values); values farther than clipDistance
// from the median count as the median. With skipMarked only unmarked pixels enter the statistics;
// with repeat a cell that marked something is judged again.
uint32_t FindDefectInGridRects(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                               std::span<const CGridRect> rects, float lowFactor, float highFactor, float clipDistance,
                               bool skipMarked, bool repeat, bool populationStd);

// Median (single precision), mean and deviation of the unmarked pixels per cell (at least 17);
// a cell is judged again while it marks anything.
uint32_t FindDefectInGridRectPairs(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                                   std::span<const CGridRect> rects, float lowFactor, float highFactor, bool pairs,
                                   float secondLowFactor, float secondHighFactor, bool populationStd);
uint32_t FindDefectInGridRectPairs(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                                   std::span<const CGridRectPair> rects, float lowFactor, float highFactor, bool pairs,
                                   float secondLowFactor, float secondHighFactor, bool populationStd);

// Mean of the unmarked pixels of a float frame per cell (at least 17): marks v < lowRatio x mean or
// v > highRatio x mean; a cell is judged again while it marks anything.
uint32_t FindDefectInGridRectsByMean(uint32_t* countOut, uint8_t* map, const float* frame, int32_t stride,
                                     std::span<const CGridRect> rects, float lowRatio, float highRatio, bool pairs,
                                     float secondLowRatio, float secondHighRatio);
uint32_t FindDefectInGridRectsByMean(uint32_t* countOut, uint8_t* map, const float* frame, int32_t stride,
                                     std::span<const CGridRectPair> rects, float lowRatio, float highRatio, bool pairs,
                                     float secondLowRatio, float secondHighRatio);

// Over the inclusive rect, every unmarked pixel: with zeroMode marked where frameA is 0 (frameB
// is not read), otherwise where frameA < frameB, or frameA = frameB unless strict. Returns the
// number set; -1 when a pointer is null, left or top is negative,
// left >= right, top >= bottom or stride < 2.
int32_t MarkWhereLess(uint8_t* map, const uint16_t* frameA, const uint16_t* frameB, int32_t left, int32_t top,
                      int32_t right, int32_t bottom, int32_t stride, bool zeroMode, bool strict);

} // namespace finddefect
