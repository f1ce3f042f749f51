#pragma once
// Frame statistics: means and medians of whole frames and of rectangular regions, and the tiled
// block-median statistic CGainArithBaseT run on four worker threads.
//
// A region is given by its inclusive corners (x1, y1) and (x2, y2) in a frame of width x height
// pixels; it is invalid when x1 >= width, x2 >= width, x1 > x2, y1 >= height, y2 >= height or
// y1 > y2. The statistics return 0 for a null frame or an invalid region.
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kernels {

// Floor of the mean of n pixels.
uint32_t MeanOfFrame16(const uint16_t* frame, uint32_t n);
// Floor of the mean of a region.
uint32_t MeanOfRoi16(const uint16_t* frame, uint32_t width, uint32_t height, uint32_t x1, uint32_t y1, uint32_t x2,
                     uint32_t y2);
// Whether the region lies inside the frame (see above).
bool RegionValid(uint32_t width, uint32_t height, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2);
// Sum of the pixels first .. first + count - 1 of a region of regionWidth columns whose top left
// pixel is (x1, y1), taken row after row: pixel k of the region is at row y1 + k / regionWidth,
// column x1 + k % regionWidth. Any run of the region can be summed on its own.
uint64_t SumOfRegionRun16(const uint16_t* frame, uint32_t width, uint32_t x1, uint32_t y1, uint64_t regionWidth,
                          uint64_t first, uint64_t count);
// Sum of the pixels of a run of a frame that lie in the region (x1, y1) - (x2, y2): run holds the
// frame's pixels first .. first + count - 1 (row after row); the caller has checked the region. The
// sums of runs that cover the frame add up to the region's sum.
uint64_t SumOfRegionInFrameRun16(const uint16_t* run, uint32_t width, uint32_t x1, uint32_t y1, uint32_t x2,
                                 uint32_t y2, uint64_t first, uint64_t count);
// Median of a region; an even count gives the mean of the two middle values rounded down. 0 also
// when the work buffer cannot be allocated.
uint16_t MedianOfRoi16(const uint16_t* frame, uint32_t width, uint32_t height, uint32_t x1, uint32_t y1, uint32_t x2,
                       uint32_t y2);
uint32_t MedianOfRoi32(const uint32_t* frame, uint32_t width, uint32_t height, uint32_t x1, uint32_t y1, uint32_t x2,
                       uint32_t y2);

// Largest of the medians of the 64 x 64 tiles of a frame. The last tile row and column are moved
// inward so that they end at the frame's edge (overlapping their neighbours); a frame smaller than
// 64 in a direction has tiles of its own size there. A tile's value is element count / 2 of its
// sorted pixels (for a full tile element 2048, the upper of the two middle values). The tile rows
// are split into four bands, one worker thread each.
template <typename Pixel>
class CGainArithBaseT {
public:
    struct THREAD_PARAM {
        uint32_t state = 0; // 1 while the worker runs, 2 when it has finished
        std::thread thread;
        CGainArithBaseT* owner = nullptr;
        int32_t firstTileRow = 0;
        int32_t tileRowCount = 0;
    };

    static constexpr int32_t kTile = 64;

    CGainArithBaseT(int32_t width, int32_t height);
    ~CGainArithBaseT();
    CGainArithBaseT(const CGainArithBaseT&) = delete;
    CGainArithBaseT& operator=(const CGainArithBaseT&) = delete;

    // 0 done; -1 null frame; -2 another run holds the lock; -3 the tile values cannot be allocated.
    int32_t Run(const Pixel* frame);
    // Thread body: 1 done, 0 when its work buffer cannot be allocated.
    static int32_t TileWorker(THREAD_PARAM* record);

    Pixel Result() const { return result_; }
    uint32_t Elapsed() const { return elapsed_; }
    int32_t TileRows() const { return tileRows_; }
    int32_t TileColumns() const { return tileColumns_; }
    const THREAD_PARAM& ThreadRecord(int index) const { return threads_[index]; }

protected:
    THREAD_PARAM threads_[4];
    int32_t width_;
    int32_t height_;
    const Pixel* frame_ = nullptr;
    int32_t tileRows_;
    int32_t tileColumns_;
    std::vector<Pixel> tileValues_;
    uint32_t elapsed_ = 0;
    Pixel result_ = 0;
    std::mutex lock_; // one run at a time, taken without waiting
};

extern template class CGainArithBaseT<uint32_t>;

} // namespace kernels
