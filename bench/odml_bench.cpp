// OD_ML on a full 3072 x 3072 frame (flat field with noise, line segments, a row stripe): per mode
// of the parameters the whole filter on the lanes (auto lane count, one pool key as the engine
// holds it) right before its floor, a streaming pass that reads and writes the frame once on the
// same lanes; the default mode also on the calling thread; and one benchmark per stage shape, on
// all the lanes (workers:0) and on 1, 2 and 4 workers.
//
//   odml_bench --benchmark_filter='OdmlApply'
//   python3 bench/ratios.py build/release/bench/odml_bench -- --benchmark_filter='OdmlApply'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "filters/odml/Odml.h"
#include "filters/odml/OdmlState.h"

using kernels::FindPoolSlot;
using kernels::PoolSlot;
using kernels::RegisterPool;

namespace {

constexpr int kSide = 3072;
constexpr int32_t kPixels = kSide * kSide;

// The lanes of the runs: one lane per processor on a pool key of the benchmark's own.
const ParallelLanesPair kLanes{true, 0};

int32_t PoolKey()
{
    static const int32_t key = RegisterPool();
    return key;
}

OdmlLanes Lanes()
{
    return OdmlLanes{kLanes.Auto, kLanes.Lanes, PoolKey()};
}

const std::vector<uint16_t>& Frame()
{
    static const std::vector<uint16_t> frame = [] {
        std::vector<uint16_t> f(static_cast<size_t>(kPixels));
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0.0, 40.0);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                double v = 9000 + noise(rng);
                if ((y == 700 && x >= 400 && x < 900) || (y == 1900 && x >= 2000 && x < 2300) ||
                    (y == 2500 && x >= 100 && x < 3000)) {
                    v += 250;
                }
                if (y == 1200) {
                    v += 50; // row stripe
                }
                f[static_cast<size_t>(y) * kSide + x] = static_cast<uint16_t>(v);
            }
        }
        return f;
    }();
    return frame;
}

// The modes: the configuration's defaults (both passes, P first, parity-keeping) and one change each.
struct Mode {
    const char* name;
    void (*change)(OdmlParams&);
};
const Mode kModes[] = {
    {"default", [](OdmlParams&) {}},
    {"plain", [](OdmlParams& p) { p.IsDual = 0; }},
    {"w_first", [](OdmlParams& p) { p.IsFirstP = 0; }},
    {"p_only", [](OdmlParams& p) { p.EnableW = 0; }},
    {"w_only", [](OdmlParams& p) { p.EnableP = 0; }},
    {"stats_twice", [](OdmlParams& p) { p.WP = 1; }},
    {"no_clusters", [](OdmlParams& p) { p.WP = 2; }},
    {"no_stage3", [](OdmlParams& p) { p.PP = 1; }},
    {"closed_pairs",
     [](OdmlParams& p) {
         p.WPG = 1;
         p.WPF = 1;
     }},
};

// Sets the filter up with the mode and runs one frame so every plane holds real data; false when
// the filter cannot be set up.
bool SetUp(const Mode& mode)
{
    static const Mode* current = nullptr;
    if (current == &mode) {
        return true;
    }
    current = nullptr;
    OdmlParams p;
    p.SetDefaults();
    mode.change(p);
    if (InitOdml(&p, kSide, kSide) != kOdmlInitReady) {
        return false;
    }
    std::vector<uint16_t> f = Frame();
    if (ApplyOdml(f.data(), kSide, kSide, false, Lanes()) != kOdmlFiltered) {
        return false;
    }
    current = &mode;
    return true;
}

void ReportFrame(benchmark::State& state)
{
    bench::ReportBytes(state, kPixels, 2, kLanes);
}

void Apply(benchmark::State& state, const Mode& mode, bool oneThread)
{
    if (!SetUp(mode)) {
        state.SkipWithError("OD_ML could not be set up");
        return;
    }
    std::vector<uint16_t> f = Frame();
    for (auto _ : state) {
        state.PauseTiming();
        f = Frame();
        state.ResumeTiming();
        if (oneThread) {
            benchmark::DoNotOptimize(ApplyOdml(f.data(), kSide, kSide, true));
        } else {
            benchmark::DoNotOptimize(ApplyOdml(f.data(), kSide, kSide, true, Lanes()));
        }
    }
    ReportFrame(state);
}

// The floor: every pixel read and written once on the same lanes.
void Stream(benchmark::State& state)
{
    std::vector<uint16_t> f = Frame();
    for (auto _ : state) {
        bench::StreamPass<0, bench::MapUse::None>(kLanes, PoolKey(), kPixels, f.data(), nullptr, nullptr, nullptr,
                                                  nullptr);
        benchmark::ClobberMemory();
    }
    ReportFrame(state);
}

// The stage benchmarks run on the lanes of the filter's last frame, on all of them (workers 0) or
// on the first `workers`, to show how a stage scales.
struct StageLanes {
    explicit StageLanes(int64_t workers)
    {
        slot = FindPoolSlot(PoolKey());
        Odml().Pool = slot != nullptr ? slot->pool.get() : nullptr;
        const int32_t all = slot != nullptr ? std::min(slot->laneCount, kOdmlMaxWorkers) : 1;
        Odml().Workers = workers > 0 ? std::min(all, static_cast<int32_t>(workers)) : all;
    }
    ~StageLanes()
    {
        Odml().Pool = nullptr;
        Odml().Workers = 1;
    }
    std::shared_ptr<PoolSlot> slot;
};

template <typename Stage>
void RunStage(benchmark::State& state, Stage stage)
{
    if (!SetUp(kModes[0])) {
        state.SkipWithError("OD_ML could not be set up");
        return;
    }
    const StageLanes lanes(state.range(0));
    for (auto _ : state) {
        stage();
        benchmark::ClobberMemory();
    }
    ReportFrame(state);
    state.counters["workers"] = Odml().Workers;
}

void BM_OdmlFitVertical(benchmark::State& state)
{
    RunStage(state, [] { RunLocalResidual(Frame().data(), 0, 1, 65535, 0, 0.0); });
}
void BM_OdmlFitVerticalWide(benchmark::State& state)
{
    RunStage(state, [] { RunLocalResidual(Frame().data(), 0, 16, 4000, 0, 0.0); });
}
void BM_OdmlFitHorizontal(benchmark::State& state)
{
    RunStage(state, [] { RunLocalResidual(Frame().data(), 1, 0, 65535, 0, 0.0); });
}
void BM_OdmlFitTwoDimensional(benchmark::State& state)
{
    RunStage(state, [] { RunLocalResidual(Frame().data(), 1, 16, 65535, 1, 0.0); });
}
void BM_OdmlFitResidualInPlace(benchmark::State& state)
{
    RunStage(state, [] { RunLocalResidualF64(0, 1, 65535); });
}
void BM_OdmlLineDetect(benchmark::State& state)
{
    RunStage(state, [] { RunLineDetect(128, 98, 1, true, 0.0); });
}
void BM_OdmlClusterDetect(benchmark::State& state)
{
    RunStage(state, [] { RunClusterDetect(10, 10, false, false, true); });
}
void BM_OdmlResidualStats(benchmark::State& state)
{
    std::vector<uint16_t> f = Frame();
    RunStage(state, [&] { RunResidualStats(f.data(), 64, 0, 65535, 0, true); });
}
void BM_OdmlCopyAndRepair(benchmark::State& state)
{
    std::vector<uint16_t> f = Frame();
    RunStage(state, [&] {
        CopyWithLineMask(Odml().WorkFrame.data(), f.data());
        RepairMaskedPixels(f.data(), Odml().WorkFrame.data(), 7, true);
    });
}

void RegisterAll()
{
    std::vector<benchmark::internal::Benchmark*> all;
    for (const Mode& mode : kModes) {
        const std::string args = std::string("/mode:") + mode.name;
        all.push_back(benchmark::RegisterBenchmark(("OdmlApply" + args).c_str(),
                                                   [&mode](benchmark::State& s) { Apply(s, mode, false); }));
        all.push_back(benchmark::RegisterBenchmark(("OdmlApply.stream" + args).c_str(), Stream));
    }
    all.push_back(benchmark::RegisterBenchmark("OdmlApplyOneThread/mode:default",
                                               [](benchmark::State& s) { Apply(s, kModes[0], true); }));
    for (auto* b : {benchmark::RegisterBenchmark("OdmlFitVertical", BM_OdmlFitVertical),
                    benchmark::RegisterBenchmark("OdmlFitVerticalWide", BM_OdmlFitVerticalWide),
                    benchmark::RegisterBenchmark("OdmlFitHorizontal", BM_OdmlFitHorizontal),
                    benchmark::RegisterBenchmark("OdmlFitTwoDimensional", BM_OdmlFitTwoDimensional),
                    benchmark::RegisterBenchmark("OdmlFitResidualInPlace", BM_OdmlFitResidualInPlace),
                    benchmark::RegisterBenchmark("OdmlLineDetect", BM_OdmlLineDetect),
                    benchmark::RegisterBenchmark("OdmlClusterDetect", BM_OdmlClusterDetect),
                    benchmark::RegisterBenchmark("OdmlResidualStats", BM_OdmlResidualStats),
                    benchmark::RegisterBenchmark("OdmlCopyAndRepair", BM_OdmlCopyAndRepair)}) {
        all.push_back(b->ArgName("workers")->Arg(0)->Arg(1)->Arg(2)->Arg(4));
    }
    for (auto* b : all) {
        b->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return bench::Main(argc, argv, RegisterAll);
}
