// The stage fan-out: the parts of a stage claimed one after the other by the calling thread and
// the tasks handed to the frame's pool.
#include <algorithm>
#include <atomic>

#include "filters/odml/OdmlState.h"

using kernels::LaneSlice;
using kernels::SliceOfLane;
using kernels::WorkerPool;

namespace {

std::atomic<bool> g_baselineOnly{false};

bool ProcessorHasAvx2()
{
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

} // namespace

bool OdmlUseAvx2()
{
    return !g_baselineOnly.load(std::memory_order_relaxed) && ProcessorHasAvx2();
}

void RunOdmlParts(int32_t n, int32_t maxParts, OdmlPartBody body)
{
    if (n < 1) {
        return;
    }
    const OdmlState& st = Odml();
    WorkerPool* pool = st.Workers > 1 ? st.Pool : nullptr;
    const int32_t workers = pool != nullptr ? std::min(st.Workers, kOdmlMaxWorkers) : 1;
    const int32_t parts =
        workers == 1 ? 1 : std::clamp(std::min({n, maxParts, workers * kOdmlPartsPerWorker}), 1, kOdmlMaxParts);
    std::atomic<int32_t> next{0};
    const auto drain = [&](int32_t worker) {
        for (int32_t i = next.fetch_add(1, std::memory_order_relaxed); i < parts;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            const LaneSlice s = SliceOfLane(n, parts, i);
            body(OdmlPart{worker, i, s.start, s.start + s.count});
        }
    };
    if (pool != nullptr && parts > 1) {
        try {
            for (int32_t worker = 1; worker < std::min(workers, parts); ++worker) {
                // The drain reference and the worker are held by value in the pool's ring.
                pool->Schedule([d = &drain, worker] { (*d)(worker); });
            }
        } catch (...) {
            // The parts no task claims run on this thread below.
        }
        drain(0);
        pool->Wait();
        return;
    }
    drain(0);
}

void RunOdmlColumnParts(int32_t maxParts, OdmlPartBody body)
{
    constexpr int32_t kLine = 8;
    const int32_t w = Odml().Width;
    RunOdmlParts((w + kLine - 1) / kLine, maxParts, [&](const OdmlPart& p) {
        body(OdmlPart{p.worker, p.index, p.first * kLine, std::min(w, p.last * kLine)});
    });
}

namespace odml_testing {

void SetBaselineOnly(bool on)
{
    g_baselineOnly.store(on);
}

} // namespace odml_testing
