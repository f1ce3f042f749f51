#pragma once
// The fan-out of the rectangle workers over the runs of a grid partition: one thread per run when
// the partition has two runs or more, else one call on the caller's thread; the answer is the sum
// of the runs' counts (u32, wrapping) in *countOut.
//
// false, writing nothing, when countOut is null; false with *countOut = 0 when map or frame is
// null, stride is 0, or the partition's cells are fewer than its Count (no array); false without
// writing *countOut when a thread cannot start (the threads already started are joined first).
// Each worker walks the array the partition holds; second regions exist only where it holds pairs.
#include <cstdint>

#include "generation/finddefect/UniformityTests.h"
#include "settings/GridPartition.h"

namespace finddefect {

// GridUniformityWorker (the partition's Rects).
bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                      const CGridPartition& partition, float low, float high, bool excludeMarked,
                      bool repeatWhileMarking, bool populationDeviation, bool doubleCornerFactor);

// GridUniformityWorker2, one FDP_Params_UniformityOfGrid_2 per run (the partition's Rects).
bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                      const CGridPartition& partition, float low, float high, bool excludeMarked, bool skipZeros,
                      bool repeatWhileMarking, bool populationDeviation, float trim, uint8_t varianceMode,
                      const GateRows* gate);

// FindDefectInGridRects (the partition's Rects).
bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                      const CGridPartition& partition, float lowFactor, float highFactor, float clipDistance,
                      bool skipMarked, bool repeat, bool populationStd);

// FindDefectInGridRectsByMean (Rects, else Pairs).
bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const float* frame, int32_t stride,
                      const CGridPartition& partition, float lowRatio, float highRatio, bool pairs,
                      float secondLowRatio, float secondHighRatio);

// FindDefectInGridRectPairs (Rects, else Pairs).
bool RunOverGridParts(uint32_t* countOut, uint8_t* map, const uint16_t* frame, int32_t stride,
                      const CGridPartition& partition, float lowFactor, float highFactor, bool pairs,
                      float secondLowFactor, float secondHighFactor, bool populationStd);

} // namespace finddefect
