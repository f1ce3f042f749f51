/*
 * Reduces an unsigned integer image to one number, either a rectangle's mean or the highest of its
 * block medians. The public functions check the bounds first, because the templates do unsigned
 * size arithmetic without checks of their own, and then pick the element type. The mean only reads
 * the image; the medians copy one block at a time into the caller's work buffer, which is
 * overwritten for each block.
 */
#include "portable/core/RegionStatistics.h"

#include <algorithm>
#include <cstddef>

#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

namespace {

template <class T>
uint64_t Mean(const T* image, size_t width, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2)
{
    // Both corners belong to the rectangle, so x1 = 2 and x2 = 5 give n = 4; widening before the
    // subtraction keeps the + 1 from wrapping in 32 bits.
    const size_t n = size_t{x2} - x1 + 1;
    uint64_t total = 0;
    for (size_t y = y1; y <= y2; ++y) {
        const T* row = image + y * width + x1;
        // One row in a 64-bit total; a contiguous loop the compiler vectorises.
        uint64_t sum = 0;
        for (size_t x = 0; x < n; ++x)
            sum += row[x];
        total += sum;
    }
    return total / (uint64_t{n} * (uint64_t{y2} - y1 + 1));
}

template <class T>
uint64_t BlockMedian(const T* image, size_t width, size_t x, size_t y, size_t w, size_t h, T* work)
{
    T* out = work;
    for (size_t r = 0; r < h; ++r)
        out = std::copy_n(image + (y + r) * width + x, w, out);
    const size_t n = w * h;
    // Only the middle element has to land in its sorted place, which is cheaper than a full sort.
    // For an even count it is the upper middle: 4, 1, 3, 2 gives 3.
    std::nth_element(work, work + n / 2, work + n);
    return work[n / 2];
}

template <class T>
uint64_t MaxMedian(const T* image, size_t w, size_t h, T* work, size_t bw, size_t bh, size_t l, size_t t, size_t r,
                   size_t b)
{
    // The area inside the margins: x in [l, w - r), y in [t, h - b).
    const size_t areaW = w - l - r;
    const size_t areaH = h - t - b;
    const size_t lastW = std::min(bw, areaW);
    const size_t lastH = std::min(bh, areaH);
    // With w = 10, margins of 1 and bw = 3 the last block starts at 6, after blocks at 1 and 4, so
    // column 6 belongs to two blocks.
    const size_t lastX = w - r - lastW;
    const size_t lastY = h - b - lastH;
    uint64_t best = 0;
    const auto row = [&](size_t y, size_t height) {
        // Where a block is wider than the area, w - bw - r could wrap; the test leaves such a row
        // to the edge-aligned block alone.
        if (w > bw + l + r)
            for (size_t x = l; x < w - bw - r; x += bw)
                best = std::max(best, BlockMedian(image, w, x, y, bw, height, work));
        best = std::max(best, BlockMedian(image, w, lastX, y, lastW, height, work));
    };
    if (h > t + bh + b)
        for (size_t y = t; y < h - bh - b; y += bh)
            row(y, bh);
    row(lastY, lastH);
    return best;
}

} // namespace

uint64_t MeanOfRegion(uint32_t pixelType, const void* image, uint32_t width, uint32_t height, uint32_t x1, uint32_t y1,
                      uint32_t x2, uint32_t y2, uint64_t offset)
{
    if (image == nullptr || x1 >= width || x2 >= width || y1 >= height || y2 >= height || x2 < x1 || y2 < y1)
        return 0;
    switch (pixelType) {
    case kPixelU16: return Mean(static_cast<const uint16_t*>(image) + offset, width, x1, y1, x2, y2);
    case kPixelU32: return Mean(static_cast<const uint32_t*>(image) + offset, width, x1, y1, x2, y2);
    default: return 0;
    }
}

uint64_t MaxOfBlockMedians(uint32_t pixelType, const void* image, uint32_t width, uint32_t height, void* work,
                           uint32_t blockWidth, uint32_t blockHeight, uint32_t left, uint32_t top, uint32_t right,
                           uint32_t bottom, uint64_t offset)
{
    // An empty area or a block side of 0 would wrap the corner block or never advance.
    if (image == nullptr || work == nullptr || blockWidth == 0 || blockHeight == 0 || uint64_t{left} + right >= width ||
        uint64_t{top} + bottom >= height)
        return 0;
    switch (pixelType) {
    case kPixelU16:
        return MaxMedian(static_cast<const uint16_t*>(image) + offset, width, height, static_cast<uint16_t*>(work),
                         blockWidth, blockHeight, left, top, right, bottom);
    case kPixelU32:
        return MaxMedian(static_cast<const uint32_t*>(image) + offset, width, height, static_cast<uint32_t*>(work),
                         blockWidth, blockHeight, left, top, right, bottom);
    default: return 0;
    }
}

} // namespace vexa_calib_portable
