// OD_ML on a full 3072 x 3072 frame (flat field with noise, line segments, a row stripe) with the
// configuration's defaults: the whole filter with its fan-out and on one thread, a streaming pass
// that reads and writes the frame once on the calling thread (the unit of the speed target), and
// one benchmark per stage shape.
//
//   odml_bench --benchmark_filter='Odml'
//   python3 bench/ratios.py build/release/bench/odml_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "filters/odml/Odml.h"
#include "filters/odml/OdmlState.h"

namespace {

constexpr int kSide = 3072;

const std::vector<uint16_t>& Frame()
{
    static const std::vector<uint16_t> frame = [] {
        std::vector<uint16_t> f(static_cast<size_t>(kSide) * kSide);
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

// Sets the filter up once with the defaults and runs one frame so every plane holds real data;
// false when the filter cannot be set up.
bool SetUp()
{
    static const bool ready = [] {
        OdmlParams p;
        p.SetDefaults();
        if (InitOdml(&p, kSide, kSide) != kOdmlInitReady) {
            return false;
        }
        std::vector<uint16_t> f = Frame();
        return ApplyOdml(f.data(), kSide, kSide, false) == kOdmlFiltered;
    }();
    return ready;
}

void ReportFrame(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 2);
}

void Apply(benchmark::State& state, bool oneThread)
{
    if (!SetUp()) {
        state.SkipWithError("OD_ML could not be set up");
        return;
    }
    odml_testing::SetCallingThreadOnly(oneThread);
    std::vector<uint16_t> f = Frame();
    for (auto _ : state) {
        state.PauseTiming();
        f = Frame();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ApplyOdml(f.data(), kSide, kSide, true));
    }
    odml_testing::SetCallingThreadOnly(false);
    ReportFrame(state);
}

void BM_OdmlApply(benchmark::State& state)
{
    Apply(state, false);
}
void BM_OdmlApplyOneThread(benchmark::State& state)
{
    Apply(state, true);
}

// The unit: every pixel read and written once on the calling thread ("OdmlApply.stream", so that
// bench/ratios.py prints OdmlApply beside it).
void BM_OdmlStream(benchmark::State& state)
{
    std::vector<uint16_t> f = Frame();
    for (auto _ : state) {
        uint16_t* p = f.data();
        for (size_t i = 0; i < f.size(); ++i) {
            p[i] = static_cast<uint16_t>(p[i] ^ 1);
        }
        benchmark::ClobberMemory();
    }
    ReportFrame(state);
}

template <typename Stage>
void RunStage(benchmark::State& state, Stage stage)
{
    if (!SetUp()) {
        state.SkipWithError("OD_ML could not be set up");
        return;
    }
    for (auto _ : state) {
        stage();
        benchmark::ClobberMemory();
    }
    ReportFrame(state);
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
    for (auto* b : {benchmark::RegisterBenchmark("OdmlApply", BM_OdmlApply),
                    benchmark::RegisterBenchmark("OdmlApplyOneThread", BM_OdmlApplyOneThread),
                    benchmark::RegisterBenchmark("OdmlApply.stream", BM_OdmlStream),
                    benchmark::RegisterBenchmark("OdmlFitVertical", BM_OdmlFitVertical),
                    benchmark::RegisterBenchmark("OdmlFitVerticalWide", BM_OdmlFitVerticalWide),
                    benchmark::RegisterBenchmark("OdmlFitHorizontal", BM_OdmlFitHorizontal),
                    benchmark::RegisterBenchmark("OdmlFitTwoDimensional", BM_OdmlFitTwoDimensional),
                    benchmark::RegisterBenchmark("OdmlFitResidualInPlace", BM_OdmlFitResidualInPlace),
                    benchmark::RegisterBenchmark("OdmlLineDetect", BM_OdmlLineDetect),
                    benchmark::RegisterBenchmark("OdmlClusterDetect", BM_OdmlClusterDetect),
                    benchmark::RegisterBenchmark("OdmlResidualStats", BM_OdmlResidualStats),
                    benchmark::RegisterBenchmark("OdmlCopyAndRepair", BM_OdmlCopyAndRepair)}) {
        b->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return bench::Main(argc, argv, RegisterAll);
}
