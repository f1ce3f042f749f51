// Means and medians of frames and regions, and the tiled statistics.
#include "engine/kernels/ImageStatistics.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "engine/kernels/Kernels.h"
#include "platform/Clock.h"

namespace kernels {

namespace {

// Copies the region row by row into a buffer and returns its median; 0 when the buffer cannot be
// allocated. Only the middle element(s) are needed, so a partial sort gives the sorted values there.
template <typename Pixel>
Pixel MedianOfRegion(const Pixel* frame, uint32_t width, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2)
{
    // Corners are inclusive, hence the + 1: x1 = 2 and x2 = 5 span 4 columns. Widening to size_t
    // before the arithmetic keeps the sizes and the row offset below out of 32-bit wraparound.
    const size_t rw = size_t{x2} - x1 + 1;
    const size_t rh = size_t{y2} - y1 + 1;
    std::vector<Pixel> values;
    try {
        values.resize(rw * rh);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (size_t y = 0; y < rh; ++y) {
        const Pixel* row = frame + (size_t{y1} + y) * width + x1;
        std::copy(row, row + rw, values.begin() + static_cast<ptrdiff_t>(y * rw));
    }
    const size_t count = values.size();
    const auto mid = values.begin() + static_cast<ptrdiff_t>(count / 2);
    // After this call nothing before mid is greater than *mid, though neither side is sorted. For
    // an even count the lower middle value is therefore the maximum of the front part: 7, 1, 4, 2
    // gives upper 4 and lower 2, so the median is 3.
    std::nth_element(values.begin(), mid, values.end());
    const uint64_t upper = *mid;
    if (count % 2 == 1) {
        return static_cast<Pixel>(upper);
    }
    const uint64_t lower = *std::max_element(values.begin(), mid);
    // 64-bit sum: two u32 values may exceed 32 bits.
    return static_cast<Pixel>((lower + upper) / 2);
}

// First row (or column) of tile `index` of `tiles` along a side of `dim` pixels: the last tile is
// moved inward to end at the edge, never before pixel 0.
int32_t TileStart(int32_t index, int32_t tiles, int32_t dim)
{
    constexpr int32_t tile = CGainArithBaseT<uint32_t>::kTile;
    // With a remainder the last tile overlaps the one before it, if there is one, so the shared
    // pixels count in both. A side that divides evenly needs no shift, and a side shorter than a
    // tile starts at 0.
    if (index == tiles - 1 && dim % tile != 0) {
        return std::max(0, dim - tile);
    }
    return index * tile;
}

} // namespace

// The division drops the fraction, so pixels 1 and 2 average to 1. An empty frame also gives 0,
// which a caller can't tell from a black one.
uint32_t MeanOfFrame16(const uint16_t* frame, uint32_t n)
{
    if (frame == nullptr || n == 0) {
        return 0;
    }
    return static_cast<uint32_t>(SumOfPixels16(frame, n) / n);
}

// Both corners belong to the region, so x2 may be at most width - 1, and a region of one pixel has
// x1 == x2 and y1 == y2. A zero width or height fails every region.
bool RegionValid(uint32_t width, uint32_t height, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2)
{
    return x1 < width && x2 < width && x1 <= x2 && y1 < height && y2 < height && y1 <= y2;
}

// Numbers the region's pixels row by row from 0 and sums those from first to first + count - 1, so
// a region can be summed in separate runs. With regionWidth 10, first 7 and count 8, it adds 3
// pixels of row 0, then 5 of row 1. The corner and the run are not checked against the frame here.
uint64_t SumOfRegionRun16(const uint16_t* frame, uint32_t width, uint32_t x1, uint32_t y1, uint64_t regionWidth,
                          uint64_t first, uint64_t count)
{
    if (frame == nullptr || regionWidth == 0) {
        return 0;
    }
    // Each row piece is summed in 32-bit chunks of 65536 pixels, so no width can overflow a partial sum.
    uint64_t total = 0;
    for (uint64_t k = first, end = first + count; k < end;) {
        const uint64_t row = k / regionWidth;
        const uint64_t column = k % regionWidth;
        const uint64_t len = std::min(regionWidth - column, end - k);
        total += SumOfPixels16(frame + (y1 + row) * width + x1 + column, len);
        k += len;
    }
    return total;
}

// Here the run is a stretch of the whole frame, and run points at frame pixel first, not at the
// frame's start. Only pixels that also lie in the region are added. With width 10, columns 2 to 5,
// rows 1 to 3, first 14 and count 10, it adds pixels 14 and 15, then 22 and 23.
uint64_t SumOfRegionInFrameRun16(const uint16_t* run, uint32_t width, uint32_t x1, uint32_t y1, uint32_t x2,
                                 uint32_t y2, uint64_t first, uint64_t count)
{
    if (run == nullptr || width == 0 || count == 0) {
        return 0;
    }
    // last is inclusive, so the count of 0 had to be turned away above or this would wrap.
    const uint64_t last = first + count - 1;
    const uint64_t rowFirst = std::max<uint64_t>(first / width, y1);
    const uint64_t rowLast = std::min<uint64_t>(last / width, y2);
    uint64_t total = 0;
    for (uint64_t row = rowFirst; row <= rowLast; ++row) {
        // The run's part of this row, then its part within the region's columns.
        const uint64_t rowStart = row * width;
        const uint64_t from = std::max<uint64_t>(std::max(first, rowStart), rowStart + x1);
        const uint64_t to = std::min<uint64_t>(std::min(last, rowStart + width - 1), rowStart + x2);
        // A run that starts right of the region or stops left of it leaves from beyond to in that
        // row, and the unsigned length would wrap without this test.
        if (from <= to) {
            total += SumOfPixels16(run + (from - first), to - from + 1);
        }
    }
    return total;
}

uint32_t MeanOfRoi16(const uint16_t* frame, uint32_t width, uint32_t height, uint32_t x1, uint32_t y1, uint32_t x2,
                     uint32_t y2)
{
    if (frame == nullptr || !RegionValid(width, height, x1, y1, x2, y2)) {
        return 0;
    }
    const uint64_t rw = uint64_t{x2} - x1 + 1;
    const uint64_t rh = uint64_t{y2} - y1 + 1;
    return static_cast<uint32_t>(SumOfRegionRun16(frame, width, x1, y1, rw, 0, rw * rh) / (rw * rh));
}

uint16_t MedianOfRoi16(const uint16_t* frame, uint32_t width, uint32_t height, uint32_t x1, uint32_t y1, uint32_t x2,
                       uint32_t y2)
{
    if (frame == nullptr || !RegionValid(width, height, x1, y1, x2, y2)) {
        return 0;
    }
    return MedianOfRegion(frame, width, x1, y1, x2, y2);
}

uint32_t MedianOfRoi32(const uint32_t* frame, uint32_t width, uint32_t height, uint32_t x1, uint32_t y1, uint32_t x2,
                       uint32_t y2)
{
    if (frame == nullptr || !RegionValid(width, height, x1, y1, x2, y2)) {
        return 0;
    }
    return MedianOfRegion(frame, width, x1, y1, x2, y2);
}

// ---- CGainArithBaseT ----

namespace {

// Number of tiles along a side; a frame without pixels has none.
int32_t TileCount(int32_t dim, bool empty)
{
    constexpr int32_t tile = CGainArithBaseT<uint32_t>::kTile;
    // Rounds up, so a partial tile at the edge still counts. The 64-bit sum keeps a side near the
    // int32_t limit from overflowing.
    return empty ? 0 : static_cast<int32_t>((int64_t{dim} + tile - 1) / tile);
}

} // namespace

template <typename Pixel>
CGainArithBaseT<Pixel>::CGainArithBaseT(int32_t width, int32_t height)
    : width_(width), height_(height), tileRows_(TileCount(height, width < 1 || height < 1)),
      tileColumns_(TileCount(width, width < 1 || height < 1))
{}

// Destroying a std::thread that is still joinable ends the program, so any such thread is joined
// first.
template <typename Pixel>
CGainArithBaseT<Pixel>::~CGainArithBaseT()
{
    for (auto& record : threads_) {
        if (record.thread.joinable()) {
            record.thread.join();
        }
    }
}

template <typename Pixel>
int32_t CGainArithBaseT<Pixel>::Run(const Pixel* frame)
{
    // A second call during a run returns -2 at once instead of waiting. The lock is held until Run
    // returns, because the workers read frame_ and write tileValues_.
    std::unique_lock<std::mutex> lock(lock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return -2;
    }
    if (frame == nullptr) {
        return -1;
    }
    try {
        // Zeroed, so a tile whose worker failed counts as 0 instead of being read uninitialised.
        tileValues_.assign(static_cast<size_t>(tileRows_) * static_cast<size_t>(tileColumns_), 0);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    frame_ = frame;
    const uint32_t started = platform::TickMs();

    // The tile rows are split into four bands, the last taking the remainder: 10 rows give 2, 2, 2
    // and 4. With fewer than 4 rows, q is 0 and the last band does all the work.
    const int32_t q = tileRows_ / 4;
    for (int i = 0; i < 4; ++i) {
        THREAD_PARAM& record = threads_[i];
        record = THREAD_PARAM{};
        record.state = 1;
        record.owner = this;
        record.firstTileRow = i * q;
        record.tileRowCount = i == 3 ? q + tileRows_ % 4 : q;
    }
    for (auto& record : threads_) {
        try {
            record.thread = std::thread([&record] { TileWorker(&record); });
        } catch (...) {
            // No thread: the band is computed on this thread instead.
            TileWorker(&record);
        }
    }
    // All workers must be done before the results are read and frame_ is cleared.
    for (auto& record : threads_) {
        if (record.thread.joinable()) {
            record.thread.join();
        }
    }

    // The result is the largest of the tile medians, or 0 for a frame without tiles.
    result_ = tileValues_.empty() ? 0 : *std::max_element(tileValues_.begin(), tileValues_.end());
    elapsed_ = platform::TickMs() - started;
    frame_ = nullptr;
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<Pixel>().swap(tileValues_);
    return 0;
}

// Stores the median of each tile in its band. Bands don't overlap, so workers write different
// elements of tileValues_ and need no lock. State 2 means finished, whether or not the buffer
// could be allocated; only the return value tells these apart.
template <typename Pixel>
int32_t CGainArithBaseT<Pixel>::TileWorker(THREAD_PARAM* record)
{
    record->state = 1;
    CGainArithBaseT& self = *record->owner;
    std::vector<Pixel> work;
    try {
        work.resize(static_cast<size_t>(kTile) * kTile);
    } catch (const std::bad_alloc&) {
        record->state = 2;
        return 0;
    }
    // A frame smaller than a tile shrinks the tile, so only the first count elements of work hold
    // pixels and the selection below must stop there.
    const int32_t tileHeight = std::min(kTile, self.height_);
    const int32_t tileWidth = std::min(kTile, self.width_);
    const size_t count = static_cast<size_t>(tileHeight) * static_cast<size_t>(tileWidth);
    const int32_t end = record->firstTileRow + record->tileRowCount;
    for (int32_t r = record->firstTileRow; r < end; ++r) {
        const int32_t top = TileStart(r, self.tileRows_, self.height_);
        for (int32_t c = 0; c < self.tileColumns_; ++c) {
            const int32_t left = TileStart(c, self.tileColumns_, self.width_);
            Pixel* out = work.data();
            for (int32_t y = 0; y < tileHeight; ++y) {
                const size_t rowStart = (static_cast<size_t>(top) + y) * static_cast<size_t>(self.width_);
                const Pixel* row = self.frame_ + rowStart + left;
                out = std::copy(row, row + tileWidth, out);
            }
            const auto mid = work.begin() + static_cast<ptrdiff_t>(count / 2);
            std::nth_element(work.begin(), mid, work.begin() + static_cast<ptrdiff_t>(count));
            // For an even count this is the upper middle value, not the average that
            // MedianOfRegion returns: 1, 2, 4, 7 gives 4.
            self.tileValues_[static_cast<size_t>(r) * static_cast<size_t>(self.tileColumns_) + c] = *mid;
        }
    }
    record->state = 2;
    return 1;
}

// The member definitions are in this source file, so another pixel type needs its own
// instantiation here to link.
template class CGainArithBaseT<uint32_t>;

} // namespace kernels
