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

namespace {

// The part of the k-th claim among `parts` parts when `spread`: with q parts per worker, first
// every q-th part from 0, then every q-th from 1, and so on, so that the parts that run at the same
// time lie q parts apart instead of side by side. Otherwise the k-th part.
int32_t ClaimedPart(int32_t k, int32_t parts, int32_t workers, bool spread)
{
    if (!spread) {
        return k;
    }
    const int32_t q = (parts + workers - 1) / workers;
    for (int32_t r = 0; r < q; ++r) {
        const int32_t count = (parts - r + q - 1) / q;
        if (k < count) {
            return r + k * q;
        }
        k -= count;
    }
    return k;
}

void RunParts(int32_t n, int32_t maxParts, bool spread, OdmlPartBody body)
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
            const int32_t part = ClaimedPart(i, parts, workers, spread);
            const LaneSlice s = SliceOfLane(n, parts, part);
            body(OdmlPart{worker, part, s.start, s.start + s.count});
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

} // namespace

void RunOdmlParts(int32_t n, int32_t maxParts, OdmlPartBody body)
{
    RunParts(n, maxParts, false, body);
}

void RunOdmlColumnParts(int32_t maxParts, OdmlPartBody body)
{
    constexpr int32_t kLine = 8;
    const int32_t w = Odml().Width;
    auto columns = [&](const OdmlPart& p) {
        body(OdmlPart{p.worker, p.index, p.first * kLine, std::min(w, p.last * kLine)});
    };
    RunParts((w + kLine - 1) / kLine, maxParts, true, OdmlPartBody(columns));
}

namespace odml_testing {

void SetBaselineOnly(bool on)
{
    g_baselineOnly.store(on);
}

} // namespace odml_testing
