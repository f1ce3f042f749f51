/*
 * Times two block calculations on the same synthetic frame and keeps running totals for the whole
 * process. BenchmarkBlockMedian builds the frame, times RunBlockMedianOverParts and then the tile
 * run, and adds a run and its milliseconds only on success. BlockMedianBenchmarkResults reads the
 * totals, which are atomic and only grow.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/calibration/BlockMedianBenchmark.h"
#include "engine/calibration/CCalibration.h"
#include "engine/kernels/ImageStatistics.h"
#include "generation/finddefect/BlockMedian.h"

using finddefect::RunBlockMedianOverParts;
using kernels::CGainArithBaseT;

namespace {

std::atomic<uint64_t> g_fanOutRuns{0};
std::atomic<uint64_t> g_fanOutMs{0};
std::atomic<uint64_t> g_tileRuns{0};
std::atomic<uint64_t> g_tileMs{0};

constexpr int32_t kWidth = 1126;
constexpr int32_t kHeight = 34;

} // namespace

BlockMedianBenchmarkTotals BlockMedianBenchmarkResults()
{
    return BlockMedianBenchmarkTotals{g_fanOutRuns.load(), g_fanOutMs.load(), g_tileRuns.load(), g_tileMs.load()};
}

void CCalibration::BenchmarkBlockMedian()
{
    // Each run of 64 consecutive pixels holds one random value.
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
    std::mt19937 rng(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    for (size_t i = 0; i < frame.size(); i += 64) {
        const uint32_t v = rng();
        // The second bound matters for the last run: 1126 * 34 is 38284 pixels, or 598 runs of 64
        // and a rest of 12.
        for (size_t k = i; k < i + 64 && k < frame.size(); ++k) {
            frame[k] = v;
        }
    }
    PerfTimer timer;
    timer.Begin();
    uint32_t largest = 0;
    const bool ran = RunBlockMedianOverParts(frame.data(), kWidth, kHeight, &largest);
    timer.End();
    // Leaving here also skips the tile run, so tile runs are never counted without a fan-out run.
    if (!ran) {
        return;
    }
    g_fanOutRuns.fetch_add(1);
    g_fanOutMs.fetch_add(QpcElapsedMs(timer));

    CGainArithBaseT<uint32_t> tiles(kWidth, kHeight);
    timer.Begin();
    const int32_t result = tiles.Run(frame.data());
    timer.End();
    if (result == 0) {
        g_tileRuns.fetch_add(1);
        g_tileMs.fetch_add(QpcElapsedMs(timer));
    }
}
