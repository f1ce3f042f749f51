#pragma once
// Window scans of the defect search: a window moved over the frame inside four margins, each
// window judged like a cell of the rectangle workers (GridWorkers.h). They return the number of
// pixels marked, or -1 when map or frame is null, a margin is negative, width or height is below 2
// or the window width or height is below 2; 0 when height - bottom is below 1.
//
// Layout: row bands start at 0, stepY, 2 stepY, ... (stepY = min(height, windowHeight)) while below
// height - bottom; the first band starts at top, the last ends at height - bottom. Columns likewise
// inside each band; firstWindowWidth > 0 ends the first window there (the next still starts at
// stepX); lastWindowMargin > 0 makes the window starting at or beyond width - lastWindowMargin end
// at width - right and the last of its band.
#include <cstdint>

namespace finddefect {

// Median, clipped mean and deviation per window (GridWorkers.h, FindDefectInGridRects).
int32_t WindowScan(uint8_t* map, const uint16_t* frame, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t width, int32_t height, int32_t stride, int32_t windowWidth, int32_t windowHeight,
                   float lowFactor, float highFactor, float clipDistance, int32_t firstWindowWidth,
                   int32_t lastWindowMargin, bool skipMarked, bool repeat, bool populationStd);

// Median and deviation per window (GridWorkers.h, FindDefectInGridRectPairs). With edgeBand a
// window of the first or last band or column is followed by its edge band, judged with the band
// factors: the band reaches from the window to the frame edge through the margins. `reserved` is
// not read.
int32_t WindowScanWithEdgeBand(uint8_t* map, const uint16_t* frame, int32_t left, int32_t top, int32_t right,
                               int32_t bottom, int32_t width, int32_t height, int32_t stride, int32_t windowWidth,
                               int32_t windowHeight, float lowFactor, float highFactor, float bandLowFactor,
                               float bandHighFactor, bool edgeBand, uint32_t reserved, int32_t firstWindowWidth,
                               int32_t lastWindowMargin, bool populationStd);

// Mean ratio per window of a float frame of row stride width (GridWorkers.h,
// FindDefectInGridRectsByMean), with the edge band of WindowScanWithEdgeBand.
int32_t WindowScanByMean(uint8_t* map, const float* frame, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         int32_t width, int32_t height, int32_t windowWidth, int32_t windowHeight, float lowRatio,
                         float highRatio, float bandLowRatio, float bandHighRatio, bool edgeBand);

} // namespace finddefect
