// The stage fan-out: parts of a frame on the filter's own pool of six workers, made at set-up.
#include <atomic>

#include "filters/odml/OdmlState.h"

namespace {

std::atomic<bool> g_callingThreadOnly{false};
std::atomic<bool> g_failPoolStart{false};

} // namespace

void StartOdmlPool(OdmlState& st)
{
    if (st.Pool != nullptr) {
        return;
    }
    try {
        if (g_failPoolStart.load()) {
            return;
        }
        st.Pool = std::make_unique<WorkerPool>(kOdmlMaxParts);
    } catch (...) {
        st.Pool.reset(); // the parts run on the calling thread
    }
}

void RunOdmlParts(int32_t n, int32_t parts, OdmlPartBody body)
{
    WorkerPool* pool = g_callingThreadOnly.load(std::memory_order_relaxed) ? nullptr : Odml().Pool.get();
    const auto run = [&](int32_t part) {
        const LaneSlice s = SliceOfLane(n, parts, part);
        body(part, s.start, s.start + s.count);
    };
    int32_t handed = 1; // parts 1 .. handed - 1 are on the pool
    if (pool != nullptr) {
        try {
            for (; handed < parts; ++handed) {
                const LaneSlice s = SliceOfLane(n, parts, handed);
                // The body reference and the part are held by value in the pool's ring.
                pool->Schedule(
                    [b = &body, part = handed, first = s.start, last = s.start + s.count] { (*b)(part, first, last); });
            }
        } catch (...) {
            // The parts not handed over run on this thread below.
        }
    }
    run(0);
    for (int32_t part = handed; part < parts; ++part) {
        run(part);
    }
    if (pool != nullptr) {
        pool->Wait();
    }
}

namespace odml_testing {

void SetCallingThreadOnly(bool on)
{
    g_callingThreadOnly.store(on);
}

void SetPoolStartFailure(bool on)
{
    g_failPoolStart.store(on);
}

} // namespace odml_testing
