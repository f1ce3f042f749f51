/*
 * Reduces a frame to one brightness value by taking the median of many regions and keeping the
 * largest. Regions are either square blocks tiled over the frame or the cells of a grid partition,
 * and both paths copy a region into scratch with Gather and pick its median with UpperMedian. The
 * threaded variants give each worker its own slice of scratch and its own result slots, so workers
 * share only read-only input, and the maximum is taken after they have run. Templates hold the
 * logic once, and the public overloads bind it to u16 frames and u32 sums.
 */
#include "generation/finddefect/BlockMedian.h"

#include <algorithm>
#include <new>
#include <vector>

#include "generation/finddefect/DefectMapCells.h"
#include "generation/finddefect/PartRuns.h"

namespace finddefect {

namespace {

// Block edge in pixels for the whole-frame search; it sets the scratch size and the row boundaries
// of the bands.
constexpr int32_t kBlock = 64;

// Upper median of n pixels copied into scratch.
template <class Pixel>
Pixel UpperMedian(Pixel* scratch, size_t n)
{
    // With n = 4 this is index 2, the third smallest value. n must be at least 1, since the
    // element is read without a check. nth_element reorders the pixels, which is why callers pass
    // a copy and not the frame.
    Pixel* mid = scratch + n / 2;
    std::nth_element(scratch, mid, scratch + n);
    return *mid;
}

// Copies the inclusive region into scratch row by row; returns the pixel count.
template <class Pixel>
size_t Gather(Pixel* scratch, const Pixel* frame, size_t stride, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    Pixel* out = scratch;
    for (int64_t y = y0; y <= y1; ++y) {
        // The stride is the distance between row starts in pixels, not bytes. The +1 below turns
        // the inclusive x1 into the exclusive end that std::copy expects.
        const Pixel* row = frame + size_t(y) * stride;
        out = std::copy(row + x0, row + x1 + 1, out);
    }
    return size_t(out - scratch);
}

// Writes one median per block with no bound on the output, so the caller must provide room for the
// rounded-up number of block columns times block rows.
template <class Pixel>
void BlockMedianMapT(Pixel* medians, Pixel* scratch, int32_t k, const Pixel* frame, int32_t width, int32_t firstRow,
                     int32_t lastRow)
{
    if (medians == nullptr || scratch == nullptr || frame == nullptr || k < 1 || width < 1) {
        return;
    }
    // The 64-bit counter keeps y + k from overflowing near the int32_t limit.
    for (int64_t y = firstRow; y <= lastRow; y += k) {
        int64_t top = y;
        int64_t bottom = y + k - 1;
        if (bottom > lastRow) {
            // For rows 0 to 149 and k = 64 the third block starts at 128 and would end at 191, so
            // it becomes 86 to 149 and overlaps its neighbour. In the first block row there is
            // nothing to move back into, so the block is just shorter.
            top = y == firstRow ? y : int64_t(lastRow) - k + 1;
            bottom = lastRow;
        }
        for (int64_t x = 0; x < width; x += k) {
            int64_t left = x;
            int64_t right = x + k - 1;
            // An exact fit also enters here and is unchanged, as width - k then equals x. A frame
            // narrower than k yields one block of the full width.
            if (x + k >= width) {
                left = x == 0 ? 0 : int64_t(width) - k;
                right = width - 1;
            }
            *medians++ = UpperMedian(scratch, Gather(scratch, frame, size_t(width), left, top, right, bottom));
        }
    }
}

// The output is written only on success, after all medians are known.
template <class Pixel>
bool RunBlockMedianOverPartsT(const Pixel* frame, int32_t width, int32_t height, Pixel* maxMedianOut)
{
    if (frame == nullptr || maxMedianOut == nullptr || width < 1 || height < 1) {
        return false;
    }
    // Rounding up counts the partial block at the edge: 150 pixels give (150 + 63) / 64 = 3. This
    // must agree with the number of medians BlockMedianMapT writes, or bands would overwrite each
    // other.
    const int64_t blockCols = (int64_t(width) + kBlock - 1) / kBlock;
    const int64_t blockRows = (int64_t(height) + kBlock - 1) / kBlock;
    constexpr size_t kScratch = size_t(kBlock) * kBlock;
    try {
        std::vector<Pixel> medians(static_cast<size_t>(blockCols * blockRows));
        // Block rows per band. A height of 600 gives 10 block rows and q = 2, so bands 0 to 2 take
        // two each and band 3 takes rows 384 to 599, which are four block rows.
        const int64_t q = blockRows / 4;
        if (q >= 1) {
            std::vector<Pixel> scratch(4 * kScratch);
            const bool ran = RunOnThreads(4, [&](size_t band) {
                const int64_t first = int64_t(band) * q * kBlock;
                // Bands before the last end on a block boundary, so none of their blocks has to be
                // moved back and the blocks are the same as in a single pass.
                const int64_t last = band == 3 ? height - 1 : (int64_t(band) + 1) * q * kBlock - 1;
                // Each band starts at the slot of its first block row, which keeps the output
                // ranges disjoint and makes locking unnecessary.
                BlockMedianMapT(medians.data() + size_t(int64_t(band) * q * blockCols),
                                scratch.data() + band * kScratch, kBlock, frame, width, int32_t(first), int32_t(last));
            });
            if (!ran) {
                return false;
            }
        } else {
            // With fewer than four block rows a band would be empty, so the calling thread does
            // the whole frame.
            std::vector<Pixel> scratch(kScratch);
            BlockMedianMapT(medians.data(), scratch.data(), kBlock, frame, width, 0, height - 1);
        }
        *maxMedianOut = *std::max_element(medians.begin(), medians.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

template <class Pixel, class Cell>
Pixel RectMedianMaxT(std::span<Pixel> scratch, const Pixel* frame, int32_t stride, std::span<const Cell> rects)
{
    // Zero is the lowest unsigned pixel, so it never hides a median, and it is the result when
    // every cell is skipped.
    Pixel best = 0;
    for (const Cell& cell : rects) {
        const Region r = CellRegion(cell, stride);
        // An empty region has no middle element to read, and a region larger than scratch would be
        // copied past its end.
        if (r.Empty() || r.Pixels() > scratch.size()) {
            continue;
        }
        best = std::max(
            best, UpperMedian(scratch.data(), Gather(scratch.data(), frame, size_t(stride), r.x0, r.y0, r.x1, r.y1)));
    }
    return best;
}

template <class Pixel, class Cell>
bool RunRectMedianT(Pixel* maxMedianOut, const Pixel* frame, int32_t stride, const CGridPartition& p,
                    std::span<const Cell> cells)
{
    // Starting at 1 keeps the scratch from having zero length for an empty list. Sizing by the
    // largest cell means no cell is skipped for lack of room here.
    size_t largest = 1;
    for (const Cell& cell : cells) {
        largest = std::max(largest, CellRegion(cell, stride).Pixels());
    }
    try {
        if (p.PartCount < 2) {
            std::vector<Pixel> scratch(largest);
            *maxMedianOut = RectMedianMaxT(std::span<Pixel>(scratch), frame, stride, cells);
            return true;
        }
        const size_t runs = size_t(p.PartCount);
        // One allocation is cut into equal slices, run i using the elements from i * largest
        // onward.
        std::vector<Pixel> scratch(largest * runs);
        // A run without cells leaves 0, which cannot raise the maximum.
        std::vector<Pixel> results(runs, 0);
        const bool ran = RunOnThreads(runs, [&](size_t i) {
            results[i] = RectMedianMaxT(std::span<Pixel>(scratch.data() + i * largest, largest), frame, stride,
                                        RunCells(p, cells, int32_t(i)));
        });
        if (!ran) {
            return false;
        }
        *maxMedianOut = *std::max_element(results.begin(), results.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

template <class Pixel>
bool RunRectMedianOverPartsT(Pixel* maxMedianOut, const Pixel* frame, int32_t stride, const CGridPartition& p)
{
    if (maxMedianOut == nullptr || frame == nullptr || stride < 1) {
        return false;
    }
    // A partition is read from either its pair list or its rectangle list. CellRegion hides the
    // difference from there on.
    if (p.HoldsPairs()) {
        return RunRectMedianT(maxMedianOut, frame, stride, p, std::span<const CGridRectPair>(p.Pairs));
    }
    return RunRectMedianT(maxMedianOut, frame, stride, p, std::span<const CGridRect>(p.Rects));
}

} // namespace

void BlockMedianMap(uint16_t* medians, uint16_t* scratch, int32_t k, const uint16_t* frame, int32_t width,
                    int32_t firstRow, int32_t lastRow)
{
    BlockMedianMapT(medians, scratch, k, frame, width, firstRow, lastRow);
}

void BlockMedianMap(uint32_t* medians, uint32_t* scratch, int32_t k, const uint32_t* frame, int32_t width,
                    int32_t firstRow, int32_t lastRow)
{
    BlockMedianMapT(medians, scratch, k, frame, width, firstRow, lastRow);
}

bool RunBlockMedianOverParts(const uint16_t* frame, int32_t width, int32_t height, uint16_t* maxMedianOut)
{
    return RunBlockMedianOverPartsT(frame, width, height, maxMedianOut);
}

bool RunBlockMedianOverParts(const uint32_t* frame, int32_t width, int32_t height, uint32_t* maxMedianOut)
{
    return RunBlockMedianOverPartsT(frame, width, height, maxMedianOut);
}

void RectMedianMax(uint16_t* maxMedianOut, std::span<uint16_t> scratch, const uint16_t* frame, int32_t stride,
                   std::span<const CGridRect> rects)
{
    // A null frame still sets the output, to 0, so the caller does not read a stale value.
    if (maxMedianOut != nullptr) {
        *maxMedianOut = frame == nullptr ? 0 : RectMedianMaxT(scratch, frame, stride, rects);
    }
}

void RectMedianMax(uint32_t* maxMedianOut, std::span<uint32_t> scratch, const uint32_t* frame, int32_t stride,
                   std::span<const CGridRect> rects)
{
    if (maxMedianOut != nullptr) {
        *maxMedianOut = frame == nullptr ? 0 : RectMedianMaxT(scratch, frame, stride, rects);
    }
}

bool RunRectMedianOverParts(uint16_t* maxMedianOut, const uint16_t* frame, int32_t stride,
                            const CGridPartition& partition)
{
    return RunRectMedianOverPartsT(maxMedianOut, frame, stride, partition);
}

bool RunRectMedianOverParts(uint32_t* maxMedianOut, const uint32_t* frame, int32_t stride,
                            const CGridPartition& partition)
{
    return RunRectMedianOverPartsT(maxMedianOut, frame, stride, partition);
}

} // namespace finddefect
