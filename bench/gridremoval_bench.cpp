// ApplyGridRemoval on full 3072 x 3072 frames with a planted grid, in frames per second, each mode
// beside its floor: the same batched transforms the frame needs (the detection's forward transforms
// of the analysed rows and columns, a forward and an inverse transform of every suppressed line),
// executed alone by the filter's own plans on its own lane buffers, on the same lanes and pool, in
// the same run. Filter / floor is the share of the time the transforms leave to everything else;
// Paired runs both in every iteration and reports the median of their ratios.
// The set-up and the template detection run outside the timed loop; each frame starts from the
// planted frame again. The lanes are one per processor on a pool of the engine's registry, or as
// many as GRIDREMOVAL_BENCH_LANES says.
//
//   gridremoval_bench --benchmark_filter='mode:4/'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/Quantile.h"
#include "engine/kernels/Lanes.h"
#include "filters/gridremoval/GridLaneRun.h"
#include "filters/gridremoval/GridRemoval.h"
#include "filters/gridremoval/GridRemovalState.h"

using bench::Quantile;
using kernels::RegisterPool;

namespace {

constexpr int kSize = 3072;
constexpr double kGrid = 0.439453125; // 450 / 1024 cycles per pixel
constexpr double kMode8Grid = 0.4004; // mode 8's fixed grid frequency

struct Case {
    const char* name;
    int8_t mode;
    bool rowGrid;
};

// Every mode; the band modes 8 to 11 work along columns only.
const Case kCases[] = {
    {"mode:0/rows", 0, true},       {"mode:0/columns", 0, false},   {"mode:1/rows", 1, true},
    {"mode:2/rows", 2, true},       {"mode:3/rows", 3, true},       {"mode:4/rows", 4, true},
    {"mode:4/columns", 4, false},   {"mode:5/rows", 5, true},       {"mode:6/rows", 6, true},
    {"mode:7/rows", 7, true},       {"mode:8/columns", 8, false},   {"mode:9/columns", 9, false},
    {"mode:10/columns", 10, false}, {"mode:11/columns", 11, false}, {"mode:12/rows", 12, true},
    {"mode:13/rows", 13, true},     {"mode:14/rows", 14, true},     {"mode:15/rows", 15, true},
    {"mode:16/rows", 16, true},     {"mode:17/rows", 17, true},     {"mode:18/rows", 18, true},
    {"mode:19/rows", 19, true},
};

// Smooth content, +-2 noise and a grid of amplitude 100 along rows or columns.
std::vector<uint16_t> MakePlantedFrame(bool rowGrid, double frequency)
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

// The planted frame of a case, made once per kind of grid in the run.
const std::vector<uint16_t>& PlantedFrame(bool rowGrid, double frequency)
{
    static std::map<std::pair<bool, double>, std::vector<uint16_t>> frames;
    auto it = frames.find({rowGrid, frequency});
    if (it == frames.end())
        it = frames.emplace(std::make_pair(rowGrid, frequency), MakePlantedFrame(rowGrid, frequency)).first;
    return it->second;
}

GridRemovalParams ParamsOf(const Case& c)
{
    GridRemovalParams p;
    p.RingingMethod = 0; // as the configuration defaults leave it
    p.Mode = c.mode;
    if (c.mode == 10 || c.mode == 16 || c.mode == 17) { // the fine group gives the score detection no settings
        p.DeputyPeaks = 8;
        p.MinRatio = 2.0;
        p.BlankUnitSize = 64;
        p.BlankUnitCnt = 20;
        p.LeftSlope = 100;
        p.RightSlope = 100;
    }
    return p;
}

// One pool of the engine's registry for the whole run: one lane per processor, or the count that
// GRIDREMOVAL_BENCH_LANES gives (1: the calling thread alone).
GridLanes BenchLanes()
{
    static const int32_t key = RegisterPool();
    const char* lanes = std::getenv("GRIDREMOVAL_BENCH_LANES");
    if (lanes != nullptr && std::atoi(lanes) > 0)
        return GridLanes{false, std::atoi(lanes), key};
    return GridLanes{true, 0, key};
}

// Sets the filter up for the case and fixes its peaks on the planted frame, as the engine's template
// load does.
bool SetUp(benchmark::State& state, const Case& c, const std::vector<uint16_t>& planted)
{
    if (InitGridRemoval(ParamsOf(c), kSize, kSize, BenchLanes()) != kGridSetupOk) {
        state.SkipWithError("set-up failed");
        return false;
    }
    DetectGridOnTemplate(3, planted.data(), kSize, kSize);
    return true;
}

void Report(benchmark::State& state)
{
    const GridRemovalStatus st = GetGridRemovalStatus();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["direction"] = static_cast<double>(st.Direction);
    state.counters["lanes"] = st.LaneCount;
}

void Apply(benchmark::State& state, const Case& c)
{
    const std::vector<uint16_t>& planted = PlantedFrame(c.rowGrid, c.mode == 8 ? kMode8Grid : kGrid);
    std::vector<uint16_t> frame = planted;
    if (!SetUp(state, c, planted))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        frame = planted;
        state.ResumeTiming();
        ApplyGridRemoval(frame.data(), kSize, kSize);
        benchmark::DoNotOptimize(frame.data());
    }
    Report(state);
    ReleaseGridRemoval();
}

// Runs the plan (forward, or forward then inverse) over lineCount lines in batches, on the lanes.
template <typename Real, typename Complex>
void TransformLines(gridremoval::GridRemovalState& s, int32_t lineCount, const FftPlan<Real>& forward,
                    const FftPlan<Real>* inverse)
{
    gridremoval::ForEachLane(s, lineCount, [&](int32_t l, int32_t first, int32_t count) {
        gridremoval::GridLane& lane = s.Lanes[static_cast<size_t>(l)];
        Real* real;
        Complex* bins;
        if constexpr (std::is_same_v<Real, float>) {
            real = lane.Real.data();
            bins = lane.Bins.data();
        } else {
            real = lane.RealD.data();
            bins = lane.BinsD.data();
        }
        for (int32_t i = first; i < first + count; i += gridremoval::kBatchLines) {
            forward.Execute(real, bins);
            if (inverse != nullptr)
                inverse->Execute(bins, real);
        }
    });
}

// The transforms of one frame of the set-up's mode, as the filter runs them: the detection's forward
// transforms of the analysed rows and columns and a forward and an inverse transform of every
// suppressed line, by the filter's own plans on its own lane buffers. The caller holds the state
// mutex; the direction is the last frame's.
void RunFloor(gridremoval::GridRemovalState& s)
{
    const gridremoval::ModeTraits t = gridremoval::TraitsOf(s.Params.Mode);
    // The analysed window of the detection, as the detection cuts it.
    const gridremoval::Rect region = t.region == gridremoval::Region::Frame ? s.Frame() : s.Area();
    const bool square = s.DetectionLength < region.width && s.DetectionLength < region.height;
    const int32_t analysedRows = square ? s.DetectionLength / 2 * 2 : region.height;
    const int32_t analysedColumns = square ? s.DetectionLength / 2 * 2 : region.width;
    const bool rows = s.Direction == GridDirection::Rows;
    if (t.detection != gridremoval::Detection::FixedPeaks) {
        TransformLines<float, fftwf_complex>(s, analysedRows, s.DetectionForward, nullptr);
        TransformLines<float, fftwf_complex>(s, analysedColumns, s.DetectionForward, nullptr);
    }
    switch (t.suppression) {
    case gridremoval::Suppression::Notch:
    case gridremoval::Suppression::GuardedNotch:
        TransformLines<float, fftwf_complex>(s, rows ? s.AreaHeight : s.AreaWidth, s.NotchForward, &s.NotchInverse);
        break;
    case gridremoval::Suppression::WaveletBand:
        TransformLines<double, fftw_complex>(s, s.AreaWidth, s.ColumnForward, &s.ColumnInverse);
        break;
    case gridremoval::Suppression::WaveletDetailRatio:
    case gridremoval::Suppression::WaveletDetailGauss:
        TransformLines<double, fftw_complex>(s, (rows ? s.AreaHeight : s.AreaWidth) & ~1,
                                             rows ? s.RowForward : s.ColumnForward,
                                             rows ? &s.RowInverse : &s.ColumnInverse);
        break;
    }
}

// Zeros into the lanes' transform buffers (transforms of zeros stay zeros), for the floor alone.
void ZeroLaneBuffers(gridremoval::GridRemovalState& s)
{
    for (gridremoval::GridLane& lane : s.Lanes) {
        std::fill(lane.Real.data(), lane.Real.data() + lane.Real.size(), 0.0f);
        if (!lane.RealD.empty())
            std::fill(lane.RealD.data(), lane.RealD.data() + lane.RealD.size(), 0.0);
    }
}

void Floor(benchmark::State& state, const Case& c)
{
    const std::vector<uint16_t>& planted = PlantedFrame(c.rowGrid, c.mode == 8 ? kMode8Grid : kGrid);
    if (!SetUp(state, c, planted))
        return;
    std::vector<uint16_t> frame = planted;
    ApplyGridRemoval(frame.data(), kSize, kSize); // decides the direction the suppression works in
    {
        std::lock_guard<std::mutex> lock(gridremoval::StateMutex());
        gridremoval::GridRemovalState& s = gridremoval::State();
        ZeroLaneBuffers(s);
        for (auto _ : state)
            RunFloor(s);
    }
    Report(state);
    ReleaseGridRemoval();
}

// The frame and its floor one after the other in every iteration, each timed on its own: both see the
// same load, so the median of the per-iteration ratios (filter time / floor time) is steadier on a
// shared machine than the ratio of two separate runs. The label gives that median and its quartiles,
// and the median times.
void Paired(benchmark::State& state, const Case& c)
{
    const std::vector<uint16_t>& planted = PlantedFrame(c.rowGrid, c.mode == 8 ? kMode8Grid : kGrid);
    std::vector<uint16_t> frame = planted;
    if (!SetUp(state, c, planted))
        return;
    std::vector<double> ratios;
    std::vector<double> filters;
    std::vector<double> floors;
    ratios.reserve(4096);
    filters.reserve(4096);
    floors.reserve(4096);
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        frame = planted;
        const auto t0 = Clock::now();
        ApplyGridRemoval(frame.data(), kSize, kSize);
        const auto t1 = Clock::now();
        {
            std::lock_guard<std::mutex> lock(gridremoval::StateMutex());
            RunFloor(gridremoval::State());
        }
        const auto t2 = Clock::now();
        const double filter = std::chrono::duration<double, std::milli>(t1 - t0).count();
        const double floor = std::chrono::duration<double, std::milli>(t2 - t1).count();
        filters.push_back(filter);
        floors.push_back(floor);
        ratios.push_back(filter / floor);
        benchmark::DoNotOptimize(frame.data());
    }
    Report(state);
    // In the label, so that every benchmark of the program has the same counters (the CSV report
    // needs them alike).
    char label[160];
    std::snprintf(label, sizeof label, "ratio=%.3f ratio_q1=%.3f ratio_q3=%.3f filter_ms=%.2f floor_ms=%.2f",
                  Quantile(ratios, 0.5), Quantile(ratios, 0.25), Quantile(ratios, 0.75), Quantile(filters, 0.5),
                  Quantile(floors, 0.5));
    state.SetLabel(label);
    ReleaseGridRemoval();
}

void RegisterAll()
{
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("ApplyGridRemoval/w:3072/h:3072/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { Apply(s, c); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Floor/w:3072/h:3072/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { Floor(s, c); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Paired/w:3072/h:3072/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { Paired(s, c); })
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
