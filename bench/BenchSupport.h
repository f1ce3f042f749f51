#pragma once
// Shared by the driver benchmarks: the frame sizes, the registration of each driver right before
// its streaming pass, the bytes-per-second report and the program's main.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "engine/kernels/Lanes.h"
#include "settings/CalibrationConfig.h"

namespace bench {

// Full detector frames, width x height.
inline constexpr std::pair<int, int> kFrameSizes[] = {{3072, 3072}, {4352, 3072}};

// Bytes per second over n pixels of bytesPerPixel each, and the lane count the pair resolves to.
inline void ReportBytes(benchmark::State& state, int32_t n, int64_t bytesPerPixel, const ParallelLanesPair& lanes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * bytesPerPixel);
    state.counters["lanes"] =
        ResolveLaneCount(lanes.Auto, lanes.Lanes, n, static_cast<int32_t>(std::thread::hardware_concurrency()));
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
