#pragma once
// Statistics of image regions: the mean of a rectangle and the largest median of the blocks inside the margins.
// Images are row after row, `width` elements per row; `offset` moves the image start by that many elements.
// Kernels for u16 and u32; another type code, or a null image, gives 0.
#include <cstdint>

namespace vexa_calib_portable {

// Sum of the rectangle (inclusive corners) / its pixel count, truncated; summed in 64 bits, so any width is exact.
// 0 when a corner is outside the image or the corners are reversed.
uint64_t MeanOfRegion(uint32_t pixelType, const void* image, uint32_t width, uint32_t height, uint32_t x1, uint32_t y1,
                      uint32_t x2, uint32_t y2, uint64_t offset);

// The area inside the margins is tiled by blockWidth x blockHeight blocks, the last block of each row and the last
// row of blocks aligned to the area's right and bottom edges (narrower when the area is); a block's median is the
// element at index n / 2 of its n pixels sorted. work holds blockWidth x blockHeight elements. 0 when the area is
// empty (margins at or past the image) or a block side is 0.
uint64_t MaxOfBlockMedians(uint32_t pixelType, const void* image, uint32_t width, uint32_t height, void* work,
                           uint32_t blockWidth, uint32_t blockHeight, uint32_t left, uint32_t top, uint32_t right,
                           uint32_t bottom, uint64_t offset);

} // namespace vexa_calib_portable
