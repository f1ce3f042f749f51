// Classic generation stores and the gain map on 3072 x 3072 frames, one thread: the frame sum's
// accumulation and the store copy beside passes over the same bytes without arithmetic, and the
// gain map (3 dose points of 4 frames) per reference-value method. bench/ratios.py pairs each case
// with its ".stream" baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "EngineTypes.h"
#include "generation/DynamicGainMap.h"
#include "generation/GenerationData.h"

using generation::BuildDynamicGainMap;
using generation::ClassicGenerationData;
using generation::DynamicGainMapConfig;
using generation::GenGainFrameStore;
using generation::MakeGenGainFrameStore;

namespace {

constexpr int kSize = 3072;
constexpr size_t kPixels = size_t(kSize) * kSize;

std::vector<uint16_t> NoiseFrame(uint32_t seed, double level)
{
    std::vector<uint16_t> f(kPixels);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 25.0);
    for (auto& p : f) {
        p = static_cast<uint16_t>(std::clamp(level + noise(rng), 0.0, 65535.0));
    }
    return f;
}

const std::vector<uint16_t>& Dark()
{
    static const std::vector<uint16_t> f = NoiseFrame(1, 1000.0);
    return f;
}

// Frame copied into a second frame and added into a 64-bit sum, as a pre-offset frame is.
void BM_AccumulateFrame(benchmark::State& state)
{
    ClassicGenerationData data;
    data.AllocFrameSum(kSize, kSize);
    std::vector<uint16_t> current(Dark());
    for (auto _ : state) {
        std::memcpy(current.data(), Dark().data(), kPixels * 2);
        data.FrameSum->FrameCount = 0;
        benchmark::DoNotOptimize(data.AccumulateFrame(current.data(), nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels) * (2 + 2 + 8 + 8));
}
BENCHMARK(BM_AccumulateFrame)->Name("AccumulateFrame/w:3072/h:3072/")->Unit(benchmark::kMillisecond);

// The same bytes read and written without arithmetic: the frame copy, then the sums read and
// written back.
void BM_StreamingPassOfTheAccumulation(benchmark::State& state)
{
    std::vector<uint16_t> current(Dark());
    std::vector<int64_t> sums(kPixels), other(kPixels);
    for (auto _ : state) {
        std::memcpy(current.data(), Dark().data(), kPixels * 2);
        std::memcpy(other.data(), sums.data(), kPixels * 8);
        std::swap(sums, other);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels) * (2 + 2 + 8 + 8));
}
BENCHMARK(BM_StreamingPassOfTheAccumulation)
    ->Name("AccumulateFrame.stream/w:3072/h:3072/")
    ->Unit(benchmark::kMillisecond);

void BM_StoreCopy(benchmark::State& state)
{
    ClassicGenerationData data;
    data.CreateGenGainData(3, 4, kSize, kSize, false);
    data.GainStore->Store(2, 3, Dark().data(), nullptr); // the store's frames are not touched when made
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.GainStore->Store(2, 3, Dark().data(), nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels) * 2);
}
BENCHMARK(BM_StoreCopy)->Name("StoreCopy/w:3072/h:3072/")->Unit(benchmark::kMillisecond);

void BM_PlainFrameCopy(benchmark::State& state)
{
    std::vector<uint16_t> out(Dark());
    for (auto _ : state) {
        std::memcpy(out.data(), Dark().data(), kPixels * 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels) * 2);
}
BENCHMARK(BM_PlainFrameCopy)->Name("StoreCopy.stream/w:3072/h:3072/")->Unit(benchmark::kMillisecond);

// arg: reference-value method (0 mean, 2 block medians, 3 key-area median, 1 grid of 64 x 64 cells
// on one run).
void BM_DynamicGainMap(benchmark::State& state)
{
    static const std::unique_ptr<GenGainFrameStore> store = [] {
        std::unique_ptr<GenGainFrameStore> s;
        MakeGenGainFrameStore(s, 3, 4, kSize, kSize, false);
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 4; ++j) {
                const auto f = NoiseFrame(uint32_t(10 + 4 * k + j), 4000.0 * (k + 1));
                s->Store(k, j, f.data(), nullptr);
            }
        }
        return s;
    }();
    DynamicGainMapConfig c;
    c.Width = kSize;
    c.Height = kSize;
    c.Base = 100;
    c.Method = static_cast<int32_t>(state.range(0));
    c.GainKeyArea = {kSize / 2 - 512, kSize / 2 - 512, kSize / 2 + 511, kSize / 2 + 511};
    c.ChamferLength = 16;
    c.GridWidth = 64;
    c.GridHeight = 64;
    c.GridMaxThreads = 1;
    for (auto _ : state) {
        CGainTemplateFile file;
        if (BuildDynamicGainMap(*store, c, file, nullptr) != ErrOk) {
            state.SkipWithError("gain map failed");
            break;
        }
        benchmark::DoNotOptimize(file.Blocks()[0].Data());
    }
}
BENCHMARK(BM_DynamicGainMap)
    ->Name("DynamicGainMap/w:3072/h:3072/method")
    ->Arg(0)
    ->Arg(2)
    ->Arg(3)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
