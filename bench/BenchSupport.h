#pragma once
// Shared by the driver benchmarks: the frame sizes, the streaming pass (the memory-bandwidth bound),
// the registration of each driver right before its streaming pass, the bytes-per-second report and
// the program's main.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "engine/kernels/Kernels.h"
#include "engine/kernels/Lanes.h"
#include "settings/CalibrationConfig.h"

namespace bench {

// Full detector frames, width x height.
inline constexpr std::pair<int, int> kFrameSizes[] = {{3072, 3072}, {4352, 3072}};

// ---- Streaming pass: every byte a driver touches read and written once, without its arithmetic ----

enum class MapUse { None, Write, Update };

// Opaque zero: the pass combines every input with it, so all bytes are read and written but no
// arithmetic is done on the pixel values.
inline volatile uint16_t g_zero = 0;

// One slice: the frame read and written, `Planes` planes (up to four) read, the map per `M`. Plain loops
// of fixed shape, so the compiler vectorises them as it does the kernels.
template <int Planes, MapUse M>
[[gnu::always_inline]] inline void StreamBody(uint16_t* f, const uint16_t* pa, const uint16_t* pb, const uint16_t* pc,
                                              const uint16_t* pd, uint8_t* m, int32_t count, uint16_t zero)
{
    for (int32_t i = 0; i < count; ++i) {
        uint16_t in = 0;
        if constexpr (Planes >= 1)
            in = static_cast<uint16_t>(in | pa[i]);
        if constexpr (Planes >= 2)
            in = static_cast<uint16_t>(in | pb[i]);
        if constexpr (Planes >= 3)
            in = static_cast<uint16_t>(in | pc[i]);
        if constexpr (Planes >= 4)
            in = static_cast<uint16_t>(in | pd[i]);
        if constexpr (Planes == 0)
            f[i] = static_cast<uint16_t>(f[i] ^ zero);
        else
            f[i] = static_cast<uint16_t>(f[i] ^ (in & zero));
        if constexpr (M == MapUse::Write)
            m[i] = static_cast<uint8_t>(zero);
        if constexpr (M == MapUse::Update)
            m[i] = static_cast<uint8_t>(m[i] ^ zero);
    }
}

// The slice built for the same targets as the kernels (AVX2 and the x86-64 baseline).
#if defined(__x86_64__)
#define BENCH_AVX2 __attribute__((target("avx2")))
#else
#define BENCH_AVX2
#endif
template <int Planes, MapUse M>
BENCH_AVX2 void StreamSliceAvx2(uint16_t* f, const uint16_t* pa, const uint16_t* pb, const uint16_t* pc,
                                const uint16_t* pd, uint8_t* m, int32_t count, uint16_t zero)
{
    StreamBody<Planes, M>(f, pa, pb, pc, pd, m, count, zero);
}
template <int Planes, MapUse M>
void StreamSliceBaseline(uint16_t* f, const uint16_t* pa, const uint16_t* pb, const uint16_t* pc, const uint16_t* pd,
                         uint8_t* m, int32_t count, uint16_t zero)
{
    StreamBody<Planes, M>(f, pa, pb, pc, pd, m, count, zero);
}
#undef BENCH_AVX2

// One slice of count pixels from pixel start: the frame, the planes that are not null and the map, in the
// build the kernels pick (avx2: kernels::testing::Avx2InUse()).
template <int Planes, MapUse M>
void StreamSlice(bool avx2, int64_t start, int32_t count, uint16_t* frame, const uint16_t* a, const uint16_t* b,
                 const uint16_t* c, const uint16_t* d, uint8_t* map)
{
    const uint16_t zero = g_zero;
    uint16_t* f = frame + start;
    const uint16_t* pa = a != nullptr ? a + start : nullptr;
    const uint16_t* pb = b != nullptr ? b + start : nullptr;
    const uint16_t* pc = c != nullptr ? c + start : nullptr;
    const uint16_t* pd = d != nullptr ? d + start : nullptr;
    uint8_t* m = map != nullptr ? map + start : nullptr;
    if (avx2)
        StreamSliceAvx2<Planes, M>(f, pa, pb, pc, pd, m, count, zero);
    else
        StreamSliceBaseline<Planes, M>(f, pa, pb, pc, pd, m, count, zero);
}

// Reads and writes the n-pixel frame, reads `Planes` planes (a, b, c) and writes or updates the map,
// in one pass over the lanes of the pair on the pool of poolKey. The build is picked as the kernels
// pick theirs.
template <int Planes, MapUse M>
void StreamPass(const ParallelLanesPair& lanes, int32_t poolKey, int32_t n, uint16_t* frame, const uint16_t* a,
                const uint16_t* b, const uint16_t* c, uint8_t* map)
{
    const bool avx2 = kernels::testing::Avx2InUse();
    kernels::RunLaneSlices(lanes.Auto, lanes.Lanes, n, poolKey, [=](int32_t start, int32_t count) {
        StreamSlice<Planes, M>(avx2, start, count, frame, a, b, c, nullptr, map);
    });
}

// Bytes per second over n pixels of bytesPerPixel each, and the lane count the pair resolves to.
inline void ReportBytes(benchmark::State& state, int32_t n, int64_t bytesPerPixel, const ParallelLanesPair& lanes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * bytesPerPixel);
    state.counters["lanes"] = kernels::ResolveLaneCount(lanes.Auto, lanes.Lanes, n,
                                                        static_cast<int32_t>(std::thread::hardware_concurrency()));
}

// Registers for one frame size every case's driver ("<name>") right before its streaming pass
// ("<name>.stream"), for both bit depths and both lane settings, so that the two run next to each
// other. Each runs run(state, case, stream) with the arguments w, h, bits and auto; the cases must
// outlive the run.
template <class Case, std::size_t N, class Run>
void RegisterDriverPairs(int width, int height, const Case (&cases)[N], Run run)
{
    for (const Case& c : cases) {
        for (int autoLanes : {0, 1}) {
            for (int depth : {14, 16}) {
                for (bool stream : {false, true}) {
                    const std::string name = std::string(c.name) + (stream ? ".stream" : "");
                    benchmark::RegisterBenchmark(name.c_str(),
                                                 [&c, stream, run](benchmark::State& state) { run(state, c, stream); })
                        ->Args({width, height, depth, autoLanes})
                        ->ArgNames({"w", "h", "bits", "auto"})
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
}

// The program: registerAll() adds the benchmarks, then the ones the arguments select run.
inline int Main(int argc, char** argv, void (*registerAll)())
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
