// Frame statistics of the correction methods over the lanes.
#include <atomic>
#include <cstdint>
#include <limits>

#include "engine/kernels/ImageStatistics.h"
#include "engine/kernels/Lanes.h"
#include "engine/methods/CCalibrationMethods.h"

using kernels::MeanOfRoi16;
using kernels::RegionValid;
using kernels::RunLaneSlices;
using kernels::SumOfRegionRun16;

namespace {

// Regions below this many pixels are summed on the calling thread: handing a few microseconds of
// work to the lanes costs more than it saves.
constexpr uint64_t kLaneRegionPixels = uint64_t{1} << 18;

} // namespace

uint32_t CCalibrationMethods::MeanOfRegion16(const uint16_t* frame, uint32_t width, uint32_t height, uint32_t x1,
                                             uint32_t y1, uint32_t x2, uint32_t y2)
{
    if (frame == nullptr || !RegionValid(width, height, x1, y1, x2, y2))
        return 0;
    const uint64_t rw = uint64_t{x2} - x1 + 1;
    const uint64_t pixels = rw * (uint64_t{y2} - y1 + 1);
    if (pixels < kLaneRegionPixels || pixels > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return MeanOfRoi16(frame, width, height, x1, y1, x2, y2);
    // Every lane sums its run of the region; the sums are exact, so their order does not matter.
    struct {
        const uint16_t* frame;
        uint64_t rw;
        uint32_t width;
        uint32_t x1;
        uint32_t y1;
        std::atomic<uint64_t> total;
    } a{frame, rw, width, x1, y1, {0}};
    const ParallelLanesPair& lanes = Config_->ParallelLanes.Clipping;
    RunLaneSlices(lanes.Auto, lanes.Lanes, static_cast<int32_t>(pixels), PoolKey, [&a](int32_t start, int32_t count) {
        const uint64_t sum = SumOfRegionRun16(a.frame, a.width, a.x1, a.y1, a.rw, static_cast<uint64_t>(start),
                                              static_cast<uint64_t>(count));
        a.total.fetch_add(sum, std::memory_order_relaxed);
    });
    return static_cast<uint32_t>(a.total.load() / pixels);
}
