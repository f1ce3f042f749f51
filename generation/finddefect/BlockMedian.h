#pragma once
// Brightness level of a frame as the largest median of its blocks, for single frames (u16) and
// frame sums (u32). A block's median is element count / 2 of its sorted pixels (the upper of the
// two middle values for an even count). Scratch buffers are allocated once per call.
#include <cstdint>
#include <span>

#include "settings/GridPartition.h"

namespace finddefect {

// Medians of the k x k blocks of rows firstRow ... lastRow (inclusive) of a frame of the given
// width, block rows outer; a block that would pass lastRow or the frame's right edge is moved back
// to end there (a range shorter than k gives blocks of its size). scratch holds k x k pixels.
void BlockMedianMap(uint16_t* medians, uint16_t* scratch, int32_t k, const uint16_t* frame, int32_t width,
                    int32_t firstRow, int32_t lastRow);
void BlockMedianMap(uint32_t* medians, uint32_t* scratch, int32_t k, const uint32_t* frame, int32_t width,
                    int32_t firstRow, int32_t lastRow);

// Largest median of the 64 x 64 blocks of the frame; with four block rows or more the block rows
// run as four bands on four threads (the last band takes the remainder). false for a null
// argument, an empty frame, or when the buffers or a thread cannot be had.
bool RunBlockMedianOverParts(const uint16_t* frame, int32_t width, int32_t height, uint16_t* maxMedianOut);
bool RunBlockMedianOverParts(const uint32_t* frame, int32_t width, int32_t height, uint32_t* maxMedianOut);

// Largest median of the cells of a list (0 for an empty list); each cell must fit into scratch,
// a cell that does not is left out. Nothing when maxMedianOut is null.
void RectMedianMax(uint16_t* maxMedianOut, std::span<uint16_t> scratch, const uint16_t* frame, int32_t stride,
                   std::span<const CGridRect> rects);
void RectMedianMax(uint32_t* maxMedianOut, std::span<uint32_t> scratch, const uint32_t* frame, int32_t stride,
                   std::span<const CGridRect> rects);

// Largest cell median of a partition, one thread per run when it has two runs or more, each with
// a scratch block as large as the largest cell. false for a null argument or when the buffers or
// a thread cannot be had.
bool RunRectMedianOverParts(uint16_t* maxMedianOut, const uint16_t* frame, int32_t stride,
                            const CGridPartition& partition);
bool RunRectMedianOverParts(uint32_t* maxMedianOut, const uint32_t* frame, int32_t stride,
                            const CGridPartition& partition);

} // namespace finddefect
