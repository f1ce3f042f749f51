// Lane drivers and the block-median statistic on full detector frames, each beside a streaming
// pass over the same lanes (same pool) that reads and writes the same bytes without the arithmetic:
// the memory-bandwidth bound. Every benchmark reports bytes per second, so the ratio of a driver to
// its streaming pass can be read off one run.
//
//   kernels_bench --benchmark_filter='w:3072/h:3072/bits:14/auto:0'
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/kernels/ImageStatistics.h"
#include "engine/kernels/Lanes.h"
#include "settings/CalibrationConfig.h"

using kernels::CGainArithBaseT;
using kernels::RegisterPool;
using kernels::RunLanesClipping;
using kernels::RunLanesGain;
using kernels::RunLanesGainVariant;
using kernels::RunLaneSlices;
using kernels::RunLanesOffset;
using kernels::RunLanesOffsetGain;

namespace {

// The lanes of a default configuration.
const ParallelLanesConfig kLanes{};
constexpr uint16_t kBase = 100;
constexpr uint16_t kPoints = 3;

struct Frames {
    int32_t n = 0;
    std::vector<uint16_t> raw;   // the frame every iteration starts from
    std::vector<uint16_t> frame; // the frame corrected
    std::vector<uint16_t> offset;
    std::vector<uint16_t> gain;
    std::vector<uint16_t> planes; // kPoints gain planes of n pixels
    std::vector<uint16_t> smooth;
    std::vector<uint32_t> frame32;
    uint16_t targets[kPoints] = {4000, 8000, 12000};
};

Frames& FramesFor(int32_t width, int32_t height)
{
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Frames>> cache;
    auto& slot = cache[{width, height}];
    if (!slot) {
        slot = std::make_unique<Frames>();
        Frames& f = *slot;
        f.n = width * height;
        const size_t n = static_cast<size_t>(f.n);
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> pixel(500, 15000);
        std::uniform_int_distribution<int> dark(50, 400);
        std::uniform_int_distribution<int> spread(-300, 300);
        f.frame.resize(n);
        f.offset.resize(n);
        f.gain.resize(n);
        f.smooth.resize(n);
        f.planes.resize(n * kPoints);
        f.frame32.resize(n);
        for (size_t i = 0; i < n; ++i) {
            f.frame[i] = static_cast<uint16_t>(pixel(rng));
            f.offset[i] = static_cast<uint16_t>(dark(rng));
            f.gain[i] = static_cast<uint16_t>(8000 + spread(rng));
            f.smooth[i] = static_cast<uint16_t>(pixel(rng));
            for (size_t k = 0; k < kPoints; ++k) {
                f.planes[k * n + i] = static_cast<uint16_t>(f.targets[k] + spread(rng));
            }
            f.frame32[i] = f.frame[i];
        }
        f.raw = f.frame;
    }
    return *slot;
}

int32_t PoolKey()
{
    static const int32_t key = RegisterPool();
    return key;
}

// The streaming pass of a driver without a saturation map: planes a, b, c (null: fewer), the frame
// read and written.
void StreamPass(const ParallelLanesPair& lanes, uint16_t* frame, const uint16_t* a, const uint16_t* b,
                const uint16_t* c, int32_t n)
{
    using bench::MapUse;
    if (a == nullptr)
        bench::StreamPass<0, MapUse::None>(lanes, PoolKey(), n, frame, a, b, c, nullptr);
    else if (b == nullptr)
        bench::StreamPass<1, MapUse::None>(lanes, PoolKey(), n, frame, a, b, c, nullptr);
    else if (c == nullptr)
        bench::StreamPass<2, MapUse::None>(lanes, PoolKey(), n, frame, a, b, c, nullptr);
    else
        bench::StreamPass<3, MapUse::None>(lanes, PoolKey(), n, frame, a, b, c, nullptr);
}

Frames& Setup(benchmark::State& state)
{
    return FramesFor(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
}

// The configured pair, or with "auto" set the same pair plus one lane per processor (for
// comparison with the default).
ParallelLanesPair LanesOf(benchmark::State& state, ParallelLanesPair configured)
{
    if (state.range(3) != 0) {
        configured.Auto = true;
    }
    return configured;
}

// A lane driver and its streaming pass: the lane pair of the default configuration they run on and
// the bytes per pixel both must touch.
struct Case {
    const char* name;
    ParallelLanesPair ParallelLanesConfig::*lanes;
    int64_t bytesPerPixel;
    void (*driver)(const ParallelLanesPair& lanes, Frames& f, uint8_t depth);
    void (*stream)(const ParallelLanesPair& lanes, Frames& f);
};

const Case kCases[] = {
    // Offset: read frame and offset, write frame (6 bytes per pixel).
    {"Offset", &ParallelLanesConfig::Offset, 6,
     [](const ParallelLanesPair& l, Frames& f, uint8_t depth) {
         RunLanesOffset(l.Auto, l.Lanes, f.frame.data(), f.frame.data(), f.offset.data(), nullptr, depth, kBase, f.n,
                        PoolKey());
     },
     [](const ParallelLanesPair& l, Frames& f) {
         StreamPass(l, f.frame.data(), f.offset.data(), nullptr, nullptr, f.n);
     }},
    // One-point gain: read raw and gain, write (6 bytes per pixel).
    {"Gain", &ParallelLanesConfig::Gain, 6,
     [](const ParallelLanesPair& l, Frames& f, uint8_t depth) {
         RunLanesGain(l.Auto, l.Lanes, f.frame.data(), f.frame.data(), f.gain.data(), 8000, depth, kBase, f.n,
                      PoolKey());
     },
     [](const ParallelLanesPair& l, Frames& f) {
         StreamPass(l, f.frame.data(), f.gain.data(), nullptr, nullptr, f.n);
     }},
    // Multi-point gain, three points: read frame and three planes, write (10 bytes per pixel).
    {"MultiGain3", &ParallelLanesConfig::Gain, 10,
     [](const ParallelLanesPair& l, Frames& f, uint8_t depth) {
         RunLanesGainVariant(l.Auto, l.Lanes, f.frame.data(), f.frame.data(), kPoints, f.planes.data(), f.targets,
                             depth, kBase, f.n, f.n, 0, PoolKey());
     },
     [](const ParallelLanesPair& l, Frames& f) {
         const size_t n = static_cast<size_t>(f.n);
         StreamPass(l, f.frame.data(), f.planes.data(), f.planes.data() + n, f.planes.data() + 2 * n, f.n);
     }},
    // Fused offset and gain: read frame, offset and gain, write (8 bytes per pixel).
    {"OffsetGain", &ParallelLanesConfig::OffsetAndGain, 8,
     [](const ParallelLanesPair& l, Frames& f, uint8_t depth) {
         RunLanesOffsetGain(l.Auto, l.Lanes, f.frame.data(), f.offset.data(), f.gain.data(), 8000, depth, kBase, f.n,
                            PoolKey());
     },
     [](const ParallelLanesPair& l, Frames& f) {
         StreamPass(l, f.frame.data(), f.offset.data(), f.gain.data(), nullptr, f.n);
     }},
    // Clipping: read and write the frame (4 bytes per pixel).
    {"Clipping", &ParallelLanesConfig::Clipping, 4,
     [](const ParallelLanesPair& l, Frames& f, uint8_t depth) {
         RunLanesClipping(l.Auto, l.Lanes, f.frame.data(), f.frame.data(), depth, 14000, f.n, PoolKey());
     },
     [](const ParallelLanesPair& l, Frames& f) { StreamPass(l, f.frame.data(), nullptr, nullptr, nullptr, f.n); }},
};

void RunCase(benchmark::State& state, const Case& c, bool stream)
{
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.*c.lanes);
    const uint8_t depth = static_cast<uint8_t>(state.range(2));
    for (auto _ : state) {
        // Every iteration starts from the same raw pixels, restored outside the timed region.
        state.PauseTiming();
        std::memcpy(f.frame.data(), f.raw.data(), f.raw.size() * sizeof(uint16_t));
        state.ResumeTiming();
        if (stream) {
            c.stream(lanes, f);
        } else {
            c.driver(lanes, f, depth);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportBytes(state, f.n, c.bytesPerPixel, lanes);
}

// ---- Block median of a u32 frame on its four threads: reads the frame (4 bytes per pixel) ----

void BM_BlockMedian(benchmark::State& state)
{
    Frames& f = Setup(state);
    CGainArithBaseT<uint32_t> stat(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        if (stat.Run(f.frame32.data()) != 0) {
            state.SkipWithError("block median run failed");
            break;
        }
        benchmark::DoNotOptimize(stat.Result());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.n * 4);
    state.counters["lanes"] = 4;
}

void BM_BlockMedianStream(benchmark::State& state)
{
    Frames& f = Setup(state);
    const uint32_t* frame = f.frame32.data();
    std::atomic<uint64_t> total{0};
    for (auto _ : state) {
        RunLaneSlices(kLanes.Clipping.Auto, kLanes.Clipping.Lanes, f.n, PoolKey(),
                      [frame, &total](int32_t start, int32_t count) {
                          uint64_t sum = 0;
                          for (int32_t i = 0; i < count; ++i) {
                              sum += frame[start + i];
                          }
                          total.fetch_add(sum, std::memory_order_relaxed);
                      });
        benchmark::DoNotOptimize(total.load());
    }
    bench::ReportBytes(state, f.n, 4, kLanes.Clipping);
}

// Per frame size: each driver right before its streaming pass, then the block median.
void RegisterAll()
{
    for (const auto& [width, height] : bench::kFrameSizes) {
        bench::RegisterDriverPairs(width, height, kCases, RunCase);
        for (bool stream : {false, true}) {
            benchmark::RegisterBenchmark(stream ? "BlockMedian.stream" : "BlockMedian",
                                         stream ? BM_BlockMedianStream : BM_BlockMedian)
                ->Args({width, height})
                ->ArgNames({"w", "h"})
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return bench::Main(argc, argv, RegisterAll);
}
