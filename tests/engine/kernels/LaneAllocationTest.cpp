// Once a key's pool exists, a frame's lane run allocates nothing, on the calling thread or on the
// pool's threads.
#include "tests/support/AllocationCounter.h" // the one file of this executable that includes it

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/kernels/Lanes.h"

using kernels::RegisterPool;
using kernels::RunLanesClipping;
using kernels::RunLanesGain;
using kernels::RunLanesGainVariant;
using kernels::RunLaneSlices;
using kernels::RunLanesOffset;
using kernels::RunLanesOffsetGain;
using kernels::RunLanesOstrel;
using kernels::UnregisterPool;
using kernels::WorkerPool;

namespace {

using Frame = std::vector<uint16_t>;

// The counter sees explicit calls on this thread and on a pool thread, so a zero below is real.
TEST(LaneAllocation, CounterSeesEveryThread)
{
    WorkerPool pool(1);
    int64_t counted = 0;
    {
        alloc_count::Window window;
        ::operator delete(::operator new(16));
        pool.Schedule([] { ::operator delete(::operator new(8)); });
        pool.Wait();
        counted = window.Count();
    }
    EXPECT_EQ(counted, 2);
}

TEST(LaneAllocation, SecondFrameOnAWarmPoolAllocatesNothing)
{
    const int32_t key = RegisterPool();
    const int32_t n = 2000000;
    Frame frame(n, 9000);
    const Frame raw(n, 9000);
    const Frame offset(n, 100);
    const Frame gain(n, 8000);
    const Frame smoothed(n, 500);
    const Frame second(n, 20);
    const auto* secondOffset = reinterpret_cast<const int16_t*>(second.data());
    const uint16_t targets[] = {4000, 8000, 12000};
    const Frame planes(3 * static_cast<size_t>(n), 6000);
    uint16_t* f = frame.data();
    const uint16_t* r = raw.data();
    const uint16_t* o = offset.data();
    const uint16_t* g = gain.data();

    // Every driver, and a body capturing more by value than a small-buffer callable holds.
    const auto frameRun = [&](int32_t lanes) {
        RunLanesClipping(false, lanes, f, r, 14, 12000, n, key);
        RunLanesGain(false, lanes, f, r, g, 9000, 14, 100, n, key);
        RunLanesOstrel(false, lanes, f, r, smoothed.data(), n, -0.37, 3000, 16383, key);
        RunLanesGainVariant(false, lanes, f, f, 1, planes.data(), targets, 14, 100, n, n, 0, key);
        RunLanesGainVariant(false, lanes, f, f, 3, planes.data(), targets, 14, 100, n, n, 0, key);
        RunLanesOffsetGain(false, lanes, f, o, g, 9000, 14, 100, n, key);
        RunLanesOffset(false, lanes, f, r, o, nullptr, 14, 100, n, key);
        RunLanesOffset(false, lanes, f, r, o, secondOffset, 16, 100, n, key);
        RunLaneSlices(false, lanes, n, key, [=](int32_t start, int32_t count) {
            for (int32_t i = start; i < start + count; ++i) {
                f[i] = static_cast<uint16_t>((r[i] + o[i] + g[i]) & 0x3FFF);
            }
        });
    };

    for (int32_t lanes : {4, 8}) {
        frameRun(lanes); // makes the pool for this lane count
        int64_t counted = 0;
        {
            alloc_count::Window window;
            frameRun(lanes);
            counted = window.Count();
        }
        EXPECT_EQ(counted, 0) << lanes << " lanes";
        const auto run = kernels::testing::LastRun();
        EXPECT_EQ(run.lanes, lanes);
        EXPECT_EQ(run.handedOver, lanes);
        EXPECT_FALSE(run.fellBack);
    }
    UnregisterPool(key);
}

} // namespace
