#pragma once
// Statistics tests of the defect search on a u16 frame (one on a float map) with a u8 defect map of
// the same geometry (0 good, 255 defective). The pixel tests set 255, never count an entry already
// at 255, and return the number they set, or -1 when they refuse their arguments. Rectangles
// x0, y0, x1, y1 are inclusive; margin rectangles cover columns left ... width - 1 - right and rows
// top ... height - 1 - bottom.
#include <cstdint>
#include <span>

#include "settings/GridPartition.h"

namespace finddefect {

// Hard cut: for frame a, then frame b (each skipped when null), marks v <= low or v > high. -1 when
// map is null, x0 or y0 < 0, x0 >= x1, y0 >= y1 or stride < 2.
int32_t MarkOutOfRange(uint8_t* map, const uint16_t* a, const uint16_t* b, int32_t x0, int32_t y0, int32_t x1,
                       int32_t y1, int32_t stride, uint16_t low, uint16_t high);

// Repeats while it marks: mean of the unmarked values (accumulated in double), then marks
// v < low x mean or v > high x mean. -1 as MarkOutOfRange, or for null values.
int32_t MeanRatioTest(uint8_t* map, const float* values, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t stride,
                      float low, float high);

// Column medians over the region's rows; their median M and deviation sd (divisor count - 1) bound
// the region's pixels: marks v < M - low x sd or v > M + high x sd. A region of one column marks
// nothing. -1 when a pointer is null, a margin is negative or width or height < 2.
int32_t ColumnMedianTest(uint8_t* map, const uint16_t* frame, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         int32_t width, int32_t height, float low, float high);
// The same for each cell of the list in turn; stores the total into *result (0 when map, frame,
// stride or the list is missing; nothing when result is null).
void ColumnMedianTestRects(int32_t* result, uint8_t* map, const uint16_t* frame, int32_t stride,
                           std::span<const CGridRect> rects, float low, float high);

// Divider columns 62 + 126 k (k = 0 ... 17, or 0 ... 11 with twelveOnly) judged against the unmarked
// non-zero pixels of their neighbourhood columns; only columns inside the frame take part. -1 when
// a pointer is null or width or height < 2.
int32_t CheckDividerColumns(uint8_t* map, const uint16_t* frame, int32_t width, int32_t height, float low, float high,
                            bool populationDeviation, bool twelveOnly);

// Whole bad rows and columns: a line with a segment whose clipped sum leaves
// (1 -/+ segmentFactor) x mean x segment is set whole. Pixels outside (1 -/+ factor) x M (M the
// median of the row medians; bounds limited to 0 ... 65535) count as M. A segment longer than the
// line is cut to it. Returns width x bad rows + height x bad columns; -1 when a pointer is null,
// width or height < 2 or segment < 1.
int32_t MarkBadLinesBySegments(uint8_t* map, const uint16_t* frame, int32_t width, int32_t height, float factor,
                               int32_t segment, float segmentFactor);

// With n > 0: the top-left and top-right triangles of side n are set to the median of the row
// medians (halves rounded up) of rows y0 ... y1, columns x0 ... x1. Nothing for n above width or
// an empty region.
void FillChamferCorners(int32_t width, int32_t n, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t* frame);

} // namespace finddefect
