// The defect search's fan-outs on a 3072 x 3072 frame with noise and outliers (and its u32 sum):
// each parallel form against its one-thread form, beside a streaming pass that reads the frame
// once on the same threads. Run with --benchmark_counters_tabular=true; "parts" is the thread count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "generation/finddefect/BlockMedian.h"
#include "generation/finddefect/DefectGrid.h"
#include "generation/finddefect/GridFanOut.h"
#include "generation/finddefect/PartRuns.h"

namespace {

constexpr int kSize = 3072;

struct Panel {
    std::vector<uint16_t> frame;
    std::vector<uint32_t> sum; // 16 frames
};

const Panel& PanelOnce()
{
    static const Panel panel = [] {
        Panel p;
        const size_t n = size_t(kSize) * kSize;
        p.frame.resize(n);
        p.sum.resize(n);
        std::mt19937 rng(2024);
        std::normal_distribution<double> noise(0.0, 25.0);
        for (size_t i = 0; i < n; ++i) {
            p.frame[i] = static_cast<uint16_t>(std::clamp(4000.0 + noise(rng), 0.0, 65535.0));
        }
        std::uniform_int_distribution<size_t> where(0, n - 1);
        for (int i = 0; i < 20000; ++i) {
            p.frame[where(rng)] = static_cast<uint16_t>(i % 2 ? 200 : 30000);
        }
        for (size_t i = 0; i < n; ++i) {
            p.sum[i] = uint32_t(p.frame[i]) * 16u;
        }
        return p;
    }();
    return panel;
}

// Zone 0's default grid of 256 x 256 cells over the whole frame, in `parts` runs.
const CGridPartition& Zone0(int parts)
{
    static std::unique_ptr<FindDefectConfig> cfg[5];
    if (!cfg[parts]) {
        cfg[parts] = std::make_unique<FindDefectConfig>();
        FindDefectConfig& c = *cfg[parts];
        c.SetDefaults(256, 0, 0, 0, 0);
        c.Width = kSize;
        c.Height = kSize;
        for (int k : {1, 3, 5}) {
            c.GridLengthX[k] = c.GridLengthY[k] = 256;
        }
        c.Cfg_FindDefectMaxThreads = parts;
        LoadDefectGridIni(c, DefectGridHost{kSize, kSize, 256, 256, 0}, nullptr, 0, 0);
    }
    return cfg[parts]->Partitions[0];
}

// Runs body once per iteration on a map cleared outside the timing.
template <class Body>
void WithFreshMap(benchmark::State& state, Body&& body)
{
    std::vector<uint8_t> map(size_t(kSize) * kSize);
    for (auto _ : state) {
        state.PauseTiming();
        std::memset(map.data(), 0, map.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(body(map.data()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 2);
}

void FindDefectInGridRectsParts(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    const CGridPartition& grid = Zone0(int(state.range(0)));
    WithFreshMap(state, [&](uint8_t* map) {
        uint32_t count = 0;
        RunOverGridParts(&count, map, p.frame.data(), kSize, grid, 3.0f, 3.0f, 300.0f, true, true, false);
        return count;
    });
}

void UniformityOfGrid2Parts(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    const CGridPartition& grid = Zone0(int(state.range(0)));
    WithFreshMap(state, [&](uint8_t* map) {
        uint32_t count = 0;
        RunOverGridParts(&count, map, p.frame.data(), kSize, grid, 6.0f, 6.0f, false, false, false, false, 0.0f,
                         uint8_t(1), nullptr);
        return count;
    });
}

void RectMedianParts(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    const CGridPartition& grid = Zone0(int(state.range(0)));
    for (auto _ : state) {
        uint32_t max = 0;
        RunRectMedianOverParts(&max, p.sum.data(), kSize, grid);
        benchmark::DoNotOptimize(max);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

void BlockMedianFourBands(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    for (auto _ : state) {
        uint32_t max = 0;
        RunBlockMedianOverParts(p.sum.data(), kSize, kSize, &max);
        benchmark::DoNotOptimize(max);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

void BlockMedianOneThread(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    std::vector<uint32_t> medians(size_t(kSize / 64) * (kSize / 64));
    std::vector<uint32_t> scratch(64 * 64);
    for (auto _ : state) {
        BlockMedianMap(medians.data(), scratch.data(), 64, p.sum.data(), kSize, 0, kSize - 1);
        benchmark::DoNotOptimize(*std::max_element(medians.begin(), medians.end()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

// The frame read once in `parts` bands: the bound that memory sets for any of the passes above.
void StreamingPass(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    const size_t parts = size_t(state.range(0));
    std::vector<uint64_t> sums(parts);
    const size_t n = p.frame.size();
    for (auto _ : state) {
        auto band = [&](size_t i) {
            const uint16_t* begin = p.frame.data() + n * i / parts;
            const uint16_t* end = p.frame.data() + n * (i + 1) / parts;
            uint64_t s = 0;
            for (const uint16_t* v = begin; v < end; ++v) { // contiguous: vectorised
                s += *v;
            }
            sums[i] = s;
        };
        if (parts < 2) {
            band(0);
        } else {
            finddefect::RunOnThreads(parts, band);
        }
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 2);
}

} // namespace

BENCHMARK(FindDefectInGridRectsParts)->Arg(1)->Arg(4)->ArgName("parts")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UniformityOfGrid2Parts)->Arg(1)->Arg(4)->ArgName("parts")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RectMedianParts)->Arg(1)->Arg(4)->ArgName("parts")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BlockMedianOneThread)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BlockMedianFourBands)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StreamingPass)->Arg(1)->Arg(4)->ArgName("parts")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
