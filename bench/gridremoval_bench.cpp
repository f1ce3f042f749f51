// ApplyGridRemoval on full 3072 x 3072 frames with a planted grid, in frames per second, each mode
// beside its floor: one forward and one inverse real transform of every line of the processed area
// at the mode's suppression length and precision, on plans made once. The set-up and the template
// detection run outside the timed loop; each frame starts from the planted frame again.
//
//   gridremoval_bench --benchmark_filter='mode:4/'
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "filters/gridremoval/FftwPlan.h"
#include "filters/gridremoval/GridRemoval.h"

namespace {

constexpr int kSize = 3072;
constexpr double kGrid = 0.439453125; // 450 / 1024 cycles per pixel
constexpr double kMode8Grid = 0.4004; // the frequency that mode 8's fixed peaks notch

struct Case {
    const char* name;
    int8_t mode;
    bool rowGrid;
};

const Case kCases[] = {
    {"mode:0/rows", 0, true},     {"mode:0/columns", 0, false}, {"mode:4/rows", 4, true},
    {"mode:4/columns", 4, false}, {"mode:8/columns", 8, false}, {"mode:13/rows", 13, true},
    {"mode:16/rows", 16, true},
};

// Smooth content, +-2 noise and a grid of amplitude 100 along rows or columns.
std::vector<uint16_t> PlantedFrame(bool rowGrid, double frequency)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-2, 2);
    std::vector<uint16_t> f(static_cast<size_t>(kSize) * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double t = rowGrid ? x : y;
            const double v = 2000.0 + 0.1 * x + 0.05 * y + 100.0 * std::cos(2.0 * std::numbers::pi * frequency * t);
            f[static_cast<size_t>(y) * kSize + x] = static_cast<uint16_t>(std::lround(v) + noise(rng));
        }
    }
    return f;
}

GridRemovalParams ParamsOf(const Case& c)
{
    GridRemovalParams p;
    p.RingingMethod = 0; // as the configuration defaults leave it
    p.Mode = c.mode;
    if (c.mode == 16) { // the fine group gives the score detection no settings of its own
        p.DeputyPeaks = 8;
        p.MinRatio = 2.0;
        p.BlankUnitSize = 64;
        p.BlankUnitCnt = 20;
        p.LeftSlope = 100;
        p.RightSlope = 100;
    }
    return p;
}

void Apply(benchmark::State& state, const Case& c)
{
    const std::vector<uint16_t> planted = PlantedFrame(c.rowGrid, c.mode == 8 ? kMode8Grid : kGrid);
    std::vector<uint16_t> frame = planted;
    if (InitGridRemoval(ParamsOf(c), kSize, kSize) != kGridSetupOk) {
        state.SkipWithError("set-up failed");
        return;
    }
    DetectGridOnTemplate(3, planted.data(), kSize, kSize);
    for (auto _ : state) {
        state.PauseTiming();
        frame = planted;
        state.ResumeTiming();
        ApplyGridRemoval(frame.data(), kSize, kSize);
        benchmark::DoNotOptimize(frame.data());
    }
    const GridRemovalStatus st = GetGridRemovalStatus();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["direction"] = static_cast<double>(st.Direction);
    state.counters["length"] = st.FilterLength;
    ReleaseGridRemoval();
}

// kSize lines, each one forward and one inverse transform of length n.
template <typename Real>
void Floor(benchmark::State& state, int n)
{
    using Complex = typename FftPlan<Real>::Complex;
    FftBuffer<Real> line(static_cast<size_t>(n));
    FftBuffer<Complex> bins(static_cast<size_t>(n / 2 + 1));
    const FftPlan<Real> forward = FftPlan<Real>::Forward(n, line.data(), bins.data());
    const FftPlan<Real> inverse = FftPlan<Real>::Inverse(n, bins.data(), line.data());
    for (int i = 0; i < n; ++i)
        line[i] = static_cast<Real>(i % 97);
    for (auto _ : state) {
        for (int l = 0; l < kSize; ++l) {
            forward.Execute();
            inverse.Execute();
        }
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RegisterAll()
{
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("ApplyGridRemoval/w:3072/h:3072/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { Apply(s, c); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // Floors: mode 0 NF = max(3072 + 64, 4096) (single); mode 4 NF = 3072 + 64 (single); modes 8,
    // 13 and 16 We = He = 3072 (double).
    const struct {
        const char* name;
        int length;
        bool single;
    } floors[] = {{"Floor/w:3072/h:3072/mode:0/single:4096", 4096, true},
                  {"Floor/w:3072/h:3072/mode:4/single:3136", 3136, true},
                  {"Floor/w:3072/h:3072/mode:8,13,16/double:3072", 3072, false}};
    for (const auto& f : floors) {
        const int n = f.length;
        if (f.single)
            benchmark::RegisterBenchmark(f.name, [n](benchmark::State& s) { Floor<float>(s, n); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        else
            benchmark::RegisterBenchmark(f.name, [n](benchmark::State& s) { Floor<double>(s, n); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
