#include "portable/corrections/GainLanePool.h"

#include <atomic>
#include <system_error>

#include "engine/kernels/Lanes.h"

using kernels::WorkerPool;

namespace vexa_calib_portable {

namespace {

std::atomic<uint32_t> gFailStartAt{0};
std::atomic<uint32_t> gStartsSinceArmed{0};

// Makes a pool of `threads` lane threads; throws std::system_error as the thread library does when
// one cannot start (the pool then joins those already started).
std::unique_ptr<WorkerPool> MakePool(uint32_t threads)
{
    const uint32_t failAt = gFailStartAt.load(std::memory_order_relaxed);
    if (failAt != 0) {
        const uint32_t first = gStartsSinceArmed.fetch_add(threads, std::memory_order_relaxed) + 1;
        if (failAt >= first && failAt - first < threads)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::make_unique<WorkerPool>(static_cast<int32_t>(threads));
}

// What every lane of one run reads: lane t corrects slice t.
struct LaneJob {
    GainLanePool::SliceRun run;
    uint64_t slice;
    uint64_t pixelCount;
    uint32_t threads;

    uint64_t FirstOf(uint32_t t) const { return uint64_t{t} * slice; }
    uint64_t CountOf(uint32_t t) const { return t + 1 == threads ? pixelCount - FirstOf(t) : slice; }
    void RunLane(uint32_t t) const { run(FirstOf(t), CountOf(t)); }
};

} // namespace

GainLanePool::GainLanePool() = default;

GainLanePool::~GainLanePool()
{
    Release();
}

void GainLanePool::Release()
{
    pool_.reset();
    threads_ = 0;
}

void GainLanePool::Run(uint32_t threads, uint64_t pixelCount, SliceRun run)
{
    const LaneJob job{run, pixelCount / threads, pixelCount, threads};
    uint32_t handed = 0;
    try {
        if (pool_ == nullptr || threads_ != threads) {
            Release(); // the old threads are joined before the new ones start
            pool_ = MakePool(threads);
            threads_ = threads;
        }
        // The job and the lane index are held by value in the pool's ring, which has room for a task
        // per thread: handing over allocates nothing.
        for (; handed < threads; ++handed)
            pool_->Schedule([&job, t = handed] { job.RunLane(t); });
    } catch (...) {
        // Slices not handed over are corrected here, so the frame is always complete.
    }
    for (uint32_t t = handed; t < threads; ++t)
        job.RunLane(t);
    if (handed != 0)
        pool_->Wait();
}

namespace gain_lanes_testing {

void FailThreadStart(uint32_t k)
{
    gStartsSinceArmed.store(0, std::memory_order_relaxed);
    gFailStartAt.store(k, std::memory_order_relaxed);
}

} // namespace gain_lanes_testing

} // namespace vexa_calib_portable
