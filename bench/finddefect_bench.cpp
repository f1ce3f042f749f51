// The defect search's fan-outs on a 3072 x 3072 frame with noise and outliers (and its u32 sum):
// each parallel form against its one-thread form, beside a streaming pass that reads the frame
// once on the same threads. Run with --benchmark_counters_tabular=true; "parts" is the thread count.
// A pass that fails or finds nothing in the planted panel reports an error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "generation/finddefect/BlockMedian.h"
#include "generation/finddefect/DefectFrames.h"
#include "generation/finddefect/FindDefectCore.h"
#include "generation/finddefect/DefectGrid.h"
#include "generation/finddefect/GridFanOut.h"
#include "generation/finddefect/PartRuns.h"
#include "templates/TemplateFiles.h"

using finddefect::BlockMedianMap;
using finddefect::DefectGridHost;
using finddefect::FindDefectDone;
using finddefect::FindDefectPointsCore;
using finddefect::FramesOk;
using finddefect::LayOutGridPartitions;
using finddefect::LoadDefectGridIni;
using finddefect::LoadFindDefectFrames;
using finddefect::RunBlockMedianOverParts;
using finddefect::RunOverGridParts;
using finddefect::RunRectMedianOverParts;

namespace {

// The CI smoke pass (TRELVO_BENCH_SMOKE set) runs every case on a small frame.
const int kSize = std::getenv("TRELVO_BENCH_SMOKE") ? 512 : 3072;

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
        // 20000 outliers on the full frame, as dense on the smoke pass's frame.
        const size_t outliers = 20000 * n / (size_t(3072) * 3072);
        for (size_t i = 0; i < outliers; ++i) {
            p.frame[where(rng)] = static_cast<uint16_t>(i % 2 ? 200 : 30000);
        }
        for (size_t i = 0; i < n; ++i) {
            p.sum[i] = uint32_t(p.frame[i]) * 16u;
        }
        return p;
    }();
    return panel;
}

// Zone 0's default grid of 256 x 256 cells over the whole frame, in `parts` runs; null when it cannot be
// laid out.
const CGridPartition* Zone0(int parts)
{
    static std::unique_ptr<FindDefectConfig> cfg[5];
    static bool laidOut[5] = {};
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
        laidOut[parts] = LoadDefectGridIni(c, DefectGridHost{kSize, kSize, 256, 256, 0}, nullptr, 0, 0);
    }
    return laidOut[parts] ? &cfg[parts]->Partitions[0] : nullptr;
}

// The grid of the benchmark's parts, or null after reporting the error.
const CGridPartition* GridOf(benchmark::State& state)
{
    const CGridPartition* grid = Zone0(int(state.range(0)));
    if (grid == nullptr)
        state.SkipWithError("the grid cannot be laid out");
    return grid;
}

// Runs body(map, &count) once per iteration on a map cleared outside the timing; a failed pass or one
// that marks nothing in the planted panel is an error.
template <class Body>
void WithFreshMap(benchmark::State& state, Body&& body)
{
    std::vector<uint8_t> map(size_t(kSize) * kSize);
    for (auto _ : state) {
        state.PauseTiming();
        std::memset(map.data(), 0, map.size());
        state.ResumeTiming();
        uint32_t count = 0;
        if (!body(map.data(), &count)) {
            state.SkipWithError("the pass failed");
            break;
        }
        if (count == 0) {
            state.SkipWithError("the pass marked nothing");
            break;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 2);
}

void FindDefectInGridRectsParts(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    const CGridPartition* grid = GridOf(state);
    if (grid == nullptr)
        return;
    WithFreshMap(state, [&](uint8_t* map, uint32_t* count) {
        return RunOverGridParts(count, map, p.frame.data(), kSize, *grid, 3.0f, 3.0f, 300.0f, true, true, false);
    });
}

void UniformityOfGrid2Parts(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    const CGridPartition* grid = GridOf(state);
    if (grid == nullptr)
        return;
    WithFreshMap(state, [&](uint8_t* map, uint32_t* count) {
        return RunOverGridParts(count, map, p.frame.data(), kSize, *grid, 6.0f, 6.0f, false, false, false, false, 0.0f,
                                uint8_t(1), nullptr);
    });
}

// A median pass: an error when it fails or finds no median (the panel's level is far above 0).
template <class Pass>
void MedianLoop(benchmark::State& state, Pass&& pass)
{
    for (auto _ : state) {
        uint32_t max = 0;
        if (!pass(&max)) {
            state.SkipWithError("the median pass failed");
            break;
        }
        if (max == 0) {
            state.SkipWithError("the median pass found no median");
            break;
        }
        benchmark::DoNotOptimize(max);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

void RectMedianParts(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    const CGridPartition* grid = GridOf(state);
    if (grid == nullptr)
        return;
    MedianLoop(state, [&](uint32_t* max) { return RunRectMedianOverParts(max, p.sum.data(), kSize, *grid); });
}

void BlockMedianFourBands(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    MedianLoop(state, [&](uint32_t* max) { return RunBlockMedianOverParts(p.sum.data(), kSize, kSize, max); });
}

void BlockMedianOneThread(benchmark::State& state)
{
    const Panel& p = PanelOnce();
    std::vector<uint32_t> medians(size_t(kSize / 64) * (kSize / 64));
    std::vector<uint32_t> scratch(64 * 64);
    MedianLoop(state, [&](uint32_t* max) {
        BlockMedianMap(medians.data(), scratch.data(), 64, p.sum.data(), kSize, 0, kSize - 1);
        *max = *std::max_element(medians.begin(), medians.end());
        return true;
    });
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
        } else if (!finddefect::RunOnThreads(parts, band)) {
            state.SkipWithError("the band threads cannot start");
            break;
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

// ---- The search over a store: 10 pairs of 3072 x 3072 (groups of 1 and 9), noise and planted
// defects, written once to a temporary folder and removed at exit. ----
namespace {

constexpr int kPairs = 10;

struct Store {
    std::filesystem::path path;
    bool written = true; // every pair's file saved
    Store()
    {
        const char* tmp = std::getenv("TMPDIR");
        path = std::filesystem::path(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") /
               ("finddefect_bench_store_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        const Panel& panel = PanelOnce();
        std::vector<uint16_t> light(panel.frame.size());
        std::vector<uint16_t> dark(panel.frame.size());
        std::mt19937 rng(99);
        std::uniform_int_distribution<int> noise(-25, 25);
        for (int n = 1; n <= kPairs; ++n) {
            for (size_t i = 0; i < light.size(); ++i) {
                light[i] = static_cast<uint16_t>(panel.frame[i] * 4 + noise(rng));
                dark[i] = static_cast<uint16_t>(6000 + noise(rng));
            }
            CCommonTemplateFile file(kTypeNameDefectFrames);
            const auto bytes = static_cast<uint32_t>(light.size() * 2);
            written = written &&
                      file.SetData(kSize, kSize, reinterpret_cast<const uint8_t*>(light.data()), bytes,
                                   reinterpret_cast<const uint8_t*>(dark.data()), bytes) == kTemplateOk &&
                      file.Save(path.wstring() + L"/" + std::to_wstring(n) + L".dff", false) == kTemplateOk;
        }
    }
    ~Store()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::wstring Dir() const { return path.wstring() + L"/"; }
};

// The store, or null after reporting the error when it cannot be written.
const Store* StoreOf(benchmark::State& state)
{
    static const Store store;
    if (store.written)
        return &store;
    state.SkipWithError("the store cannot be written");
    return nullptr;
}

std::unique_ptr<FindDefectConfig> SearchConfig(int method, int threads, bool grid)
{
    auto cfg = std::make_unique<FindDefectConfig>();
    FindDefectConfig& c = *cfg;
    c.SetDefaults(256, 0, 0, 0, 0);
    c.Cfg_FindMethod = method;
    c.Width = c.Height = kSize;
    c.Cfg_Base = c.Base2 = 100;
    c.DoseCount = 2;
    c.FramesPerDose[0] = 1;
    c.FramesPerDose[1] = 9;
    c.PixelCount = kSize * kSize;
    c.GainArea[2] = c.GainArea[3] = kSize - 1;
    for (int e : {1, 3, 5}) {
        c.GridLengthX[e] = c.GridLengthX[e - 1];
        c.GridLengthY[e] = c.GridLengthY[e - 1];
        c.DummyLeft[e] = c.DummyTop[e] = c.DummyRight[e] = c.DummyBottom[e] = 0;
    }
    c.Cfg_FindDefectMaxThreads = threads;
    c.Cfg_EnablePreGridPartition = grid;
    if (grid && !LayOutGridPartitions(c, DefectGridHost{kSize, kSize, 256, 256, 0})) {
        return nullptr;
    }
    return cfg;
}

void RunSearch(benchmark::State& state, FindDefectConfig* c)
{
    const Store* store = StoreOf(state);
    if (store == nullptr)
        return;
    if (c == nullptr) {
        state.SkipWithError("the grid cannot be laid out");
        return;
    }
    std::vector<uint8_t> maps(size_t(kSize) * kSize * 3 + size_t(kSize) * 5);
    c->DefectMaps = maps.data();
    for (auto _ : state) {
        std::fill(c->StepCounts, c->StepCounts + FindDefectConfig::kStepEntries, 0);
        const int32_t r = FindDefectPointsCore(store->Dir().c_str(), *c);
        if (r != FindDefectDone) {
            state.SkipWithError(("the search failed (" + std::to_string(r) + ")").c_str());
            return;
        }
    }
    // The planted outliers are found: plane 0 holds the result.
    if (std::find(maps.begin(), maps.begin() + size_t(kSize) * kSize, uint8_t{255}) ==
        maps.begin() + size_t(kSize) * kSize) {
        state.SkipWithError("the search marked nothing");
        return;
    }
    state.counters["s_per_pair"] = benchmark::Counter(double(state.iterations()) * kPairs,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Method 2 over the grid partitions, in 1 or 4 parts.
void SearchMethod2Grid(benchmark::State& state)
{
    auto cfg = SearchConfig(2, static_cast<int>(state.range(0)), true);
    RunSearch(state, cfg.get());
}

// Method 5 with its quadrant threads (1) or without them (0: edge windows as wide as a window keep
// the tiling and turn the quadrants off).
void SearchMethod5(benchmark::State& state)
{
    auto cfg = SearchConfig(5, 1, false);
    if (state.range(0) == 0) {
        cfg->GridEdgeL[1] = cfg->GridEdgeL[3] = cfg->GridLengthX[1];
    }
    RunSearch(state, cfg.get());
}

// The I/O floor: every pair loaded once.
void LoadPairsOnly(benchmark::State& state)
{
    const Store* store = StoreOf(state);
    if (store == nullptr)
        return;
    std::vector<uint16_t> light(size_t(kSize) * kSize);
    std::vector<uint16_t> dark(light.size());
    for (auto _ : state) {
        for (int n = 1; n <= kPairs; ++n) {
            const int32_t r = LoadFindDefectFrames(light.data(), dark.data(), kSize, kSize, 0, 0, 0, 0,
                                                   store->Dir().c_str(), n, false, false);
            if (r != FramesOk) {
                state.SkipWithError(("pair " + std::to_string(n) + " cannot be loaded").c_str());
                return;
            }
        }
        benchmark::DoNotOptimize(light.data());
    }
    state.counters["s_per_pair"] = benchmark::Counter(double(state.iterations()) * kPairs,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(SearchMethod2Grid)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("parts")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(SearchMethod5)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("quadrants")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(LoadPairsOnly)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
