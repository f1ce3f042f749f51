#pragma once
// The lane threads of one gain worker, kept from one correction to the next: the split of a part over
// `threads` slices (pixelCount / threads pixels each, the last takes the rest) runs on a worker pool
// made at the first correction that needs it and made again only when the thread count changes, so a
// correction after the first allocates nothing.
#include <cstdint>
#include <memory>

namespace kernels {
class WorkerPool;
} // namespace kernels

namespace vexa_calib_portable {

class GainLanePool {
public:
    // A non-owning reference to a callable run(first, count) that outlives the call it is passed to.
    class SliceRun {
    public:
        template <typename F>
        SliceRun(const F& run) noexcept
            : object_(&run),
              invoke_([](const void* o, uint64_t first, uint64_t count) { (*static_cast<const F*>(o))(first, count); })
        {}
        void operator()(uint64_t first, uint64_t count) const { invoke_(object_, first, count); }

    private:
        const void* object_;
        void (*invoke_)(const void*, uint64_t, uint64_t);
    };

    GainLanePool();
    ~GainLanePool();
    GainLanePool(const GainLanePool&) = delete;
    GainLanePool& operator=(const GainLanePool&) = delete;

    // Runs run over the slices of a part of pixelCount pixels, one lane thread per slice, and returns
    // when every slice is done; threads is at least 2 and below pixelCount. When the threads cannot be
    // made or a slice cannot be handed over, the calling thread corrects the slices not handed over, so
    // every pixel is corrected exactly once.
    void Run(uint32_t threads, uint64_t pixelCount, SliceRun run);
    // Stops and joins the threads.
    void Release();

private:
    std::unique_ptr<kernels::WorkerPool> pool_;
    uint32_t threads_ = 0;
};

namespace gain_lanes_testing {
// Test seam: the k-th lane thread (1-based, counted from this call on) that any later pool would
// start fails as if the system refused it, and that pool is not made; 0 turns it off.
void FailThreadStart(uint32_t k);
} // namespace gain_lanes_testing

} // namespace vexa_calib_portable
