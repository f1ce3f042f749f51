// Lane drivers and the block-median statistic on full detector frames, each beside a streaming
// pass over the same lanes (same pool) that reads and writes the same bytes without the arithmetic:
// the memory-bandwidth bound. Every benchmark reports bytes per second, so the ratio of a driver to
// its streaming pass can be read off one run.
//
//   kernels_bench --benchmark_filter='w:3072/h:3072/bits:14/auto:0'
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/kernels/ImageStatistics.h"
#include "engine/kernels/Lanes.h"
#include "settings/CalibrationConfig.h"

namespace {

// The lanes of a default configuration.
const ParallelLanesConfig kLanes{};
constexpr uint16_t kBase = 100;
constexpr uint16_t kPoints = 3;

struct Frames {
    int32_t n = 0;
    std::vector<uint16_t> frame;
    std::vector<uint16_t> offset;
    std::vector<uint16_t> gain;
    std::vector<uint16_t> planes; // kPoints gain planes of n pixels
    std::vector<uint16_t> smooth;
    std::vector<uint32_t> frame32;
    uint16_t targets[kPoints] = {4000, 8000, 12000};
};

Frames& FramesFor(int32_t width, int32_t height) {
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
    }
    return *slot;
}

int32_t PoolKey() {
    static const int32_t key = RegisterPool();
    return key;
}

// Opaque zero: the streaming passes combine their inputs with it, so every byte is read and
// written but no arithmetic is done on the pixel values.
volatile uint16_t g_zero = 0;

void StreamPass(const ParallelLanesPair& lanes, uint16_t* frame, const uint16_t* a, const uint16_t* b,
                const uint16_t* c, int32_t n) {
    const uint16_t zero = g_zero;
    RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey(), [=](int32_t start, int32_t count) {
        uint16_t* f = frame + start;
        if (a == nullptr) {
            for (int32_t i = 0; i < count; ++i) {
                f[i] = static_cast<uint16_t>(f[i] ^ zero);
            }
        } else if (b == nullptr) {
            const uint16_t* pa = a + start;
            for (int32_t i = 0; i < count; ++i) {
                f[i] = static_cast<uint16_t>(f[i] ^ (pa[i] & zero));
            }
        } else if (c == nullptr) {
            const uint16_t* pa = a + start;
            const uint16_t* pb = b + start;
            for (int32_t i = 0; i < count; ++i) {
                f[i] = static_cast<uint16_t>(f[i] ^ ((pa[i] | pb[i]) & zero));
            }
        } else {
            const uint16_t* pa = a + start;
            const uint16_t* pb = b + start;
            const uint16_t* pc = c + start;
            for (int32_t i = 0; i < count; ++i) {
                f[i] = static_cast<uint16_t>(f[i] ^ ((pa[i] | pb[i] | pc[i]) & zero));
            }
        }
    });
}

void Report(benchmark::State& state, const Frames& f, int64_t bytesPerPixel, const ParallelLanesPair& lanes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.n * bytesPerPixel);
    state.counters["lanes"] = ResolveLaneCount(lanes.Auto, lanes.Lanes, f.n,
                                               static_cast<int32_t>(std::thread::hardware_concurrency()));
}

Frames& Setup(benchmark::State& state) {
    return FramesFor(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
}

uint8_t Depth(benchmark::State& state) {
    return static_cast<uint8_t>(state.range(2));
}

// The configured pair, or with "auto" set the same pair plus one lane per processor (for
// comparison with the default).
ParallelLanesPair LanesOf(benchmark::State& state, ParallelLanesPair configured) {
    if (state.range(3) != 0) {
        configured.Auto = true;
    }
    return configured;
}

// ---- Offset: read frame and offset, write frame (6 bytes per pixel) ----

void BM_Offset(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.Offset);
    for (auto _ : state) {
        RunLanesOffset(lanes.Auto, lanes.Lanes, f.frame.data(), f.frame.data(),
                       f.offset.data(), nullptr, Depth(state), kBase, f.n, PoolKey());
        benchmark::ClobberMemory();
    }
    Report(state, f, 6, lanes);
}

void BM_OffsetStream(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.Offset);
    for (auto _ : state) {
        StreamPass(lanes, f.frame.data(), f.offset.data(), nullptr, nullptr, f.n);
        benchmark::ClobberMemory();
    }
    Report(state, f, 6, lanes);
}

// ---- One-point gain: read raw and gain, write (6 bytes per pixel) ----

void BM_Gain(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.Gain);
    for (auto _ : state) {
        RunLanesGain(lanes.Auto, lanes.Lanes, f.frame.data(), f.frame.data(), f.gain.data(),
                     8000, Depth(state), kBase, f.n, PoolKey());
        benchmark::ClobberMemory();
    }
    Report(state, f, 6, lanes);
}

void BM_GainStream(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.Gain);
    for (auto _ : state) {
        StreamPass(lanes, f.frame.data(), f.gain.data(), nullptr, nullptr, f.n);
        benchmark::ClobberMemory();
    }
    Report(state, f, 6, lanes);
}

// ---- Multi-point gain, three points: read frame and three planes, write (10 bytes per pixel) ----

void BM_MultiGain(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.Gain);
    for (auto _ : state) {
        RunLanesGainVariant(lanes.Auto, lanes.Lanes, f.frame.data(), f.frame.data(), kPoints,
                            f.planes.data(), f.targets, Depth(state), kBase, f.n, f.n, 0, PoolKey());
        benchmark::ClobberMemory();
    }
    Report(state, f, 10, lanes);
}

void BM_MultiGainStream(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.Gain);
    const size_t n = static_cast<size_t>(f.n);
    for (auto _ : state) {
        StreamPass(lanes, f.frame.data(), f.planes.data(), f.planes.data() + n,
                   f.planes.data() + 2 * n, f.n);
        benchmark::ClobberMemory();
    }
    Report(state, f, 10, lanes);
}

// ---- Fused offset and gain: read frame, offset and gain, write (8 bytes per pixel) ----

void BM_OffsetGain(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.OffsetAndGain);
    for (auto _ : state) {
        RunLanesOffsetGain(lanes.Auto, lanes.Lanes, f.frame.data(),
                           f.offset.data(), f.gain.data(), 8000, Depth(state), kBase, f.n, PoolKey());
        benchmark::ClobberMemory();
    }
    Report(state, f, 8, lanes);
}

void BM_OffsetGainStream(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.OffsetAndGain);
    for (auto _ : state) {
        StreamPass(lanes, f.frame.data(), f.offset.data(), f.gain.data(), nullptr, f.n);
        benchmark::ClobberMemory();
    }
    Report(state, f, 8, lanes);
}

// ---- Clipping: read and write the frame (4 bytes per pixel) ----

void BM_Clipping(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.Clipping);
    for (auto _ : state) {
        RunLanesClipping(lanes.Auto, lanes.Lanes, f.frame.data(), f.frame.data(),
                         Depth(state), 14000, f.n, PoolKey());
        benchmark::ClobberMemory();
    }
    Report(state, f, 4, lanes);
}

void BM_ClippingStream(benchmark::State& state) {
    Frames& f = Setup(state);
    const ParallelLanesPair lanes = LanesOf(state, kLanes.Clipping);
    for (auto _ : state) {
        StreamPass(lanes, f.frame.data(), nullptr, nullptr, nullptr, f.n);
        benchmark::ClobberMemory();
    }
    Report(state, f, 4, lanes);
}

// ---- Block median of a u32 frame on its four threads: reads the frame (4 bytes per pixel) ----

void BM_BlockMedian(benchmark::State& state) {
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

void BM_BlockMedianStream(benchmark::State& state) {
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
    Report(state, f, 4, kLanes.Clipping);
}

// Each driver is registered right before its streaming pass, for every frame size, bit depth and
// lane setting, so that the two run next to each other.
void RegisterAll() {
    using Fn = void (*)(benchmark::State&);
    const struct {
        const char* name;
        Fn driver;
        Fn stream;
    } pairs[] = {
        {"Offset", BM_Offset, BM_OffsetStream},
        {"Gain", BM_Gain, BM_GainStream},
        {"MultiGain3", BM_MultiGain, BM_MultiGainStream},
        {"OffsetGain", BM_OffsetGain, BM_OffsetGainStream},
        {"Clipping", BM_Clipping, BM_ClippingStream},
    };
    const std::pair<int, int> sizes[] = {{3072, 3072}, {4352, 3072}};
    for (const auto& [width, height] : sizes) {
        for (const auto& p : pairs) {
            for (int autoLanes : {0, 1}) {
                for (int depth : {14, 16}) {
                    for (bool stream : {false, true}) {
                        const std::string name = std::string(p.name) + (stream ? ".stream" : "");
                        benchmark::RegisterBenchmark(name.c_str(), stream ? p.stream : p.driver)
                            ->Args({width, height, depth, autoLanes})
                            ->ArgNames({"w", "h", "bits", "auto"})
                            ->UseRealTime()
                            ->Unit(benchmark::kMillisecond);
                    }
                }
            }
        }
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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
