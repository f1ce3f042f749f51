// The portable appliers' workers on 3072 x 3072 u16 frames, each beside a streaming pass that reads and
// writes the same bytes on as many threads, held the same way (persistent lane threads for the gain family,
// the calling thread for the offset) and built for the instruction set the kernels use: the memory-bandwidth
// bound. Bytes per second count the frame read and written and every plane read once, so worker / stream is
// the fraction of the bound reached; above 1.05 the bound is wrong. The defect workers run at 0.01 % and
// 0.1 % defects. A worker that cannot load or leaves its frame as it was reports an error.
//
//   python3 bench/ratios.py build/release/bench/appliers_bench -- --benchmark_filter='Gain'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/corrections/DoDefectData.h"
#include "portable/corrections/DoDefectDataByMark.h"
#include "portable/corrections/DoGainData.h"
#include "portable/corrections/DoGainFactoryAndShadingData.h"
#include "portable/corrections/DoOffsetData.h"
#include "portable/corrections/GainKernels.h"
#include "portable/corrections/GainLanePool.h"

namespace {

using namespace vexa_calib_portable;

constexpr uint32_t kSide = 3072;
constexpr uint64_t kPixels = uint64_t{kSide} * kSide;
constexpr uint32_t kLanes = 4;

std::vector<uint16_t> Random(uint64_t n, int lo, int hi, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<uint16_t> v(n);
    for (auto& p : v)
        p = static_cast<uint16_t>(d(rng));
    return v;
}

// Planes increasing with k: dose point k near 1100 + 2000 k.
std::vector<uint16_t> GainPlanes(uint32_t count)
{
    std::vector<uint16_t> planes;
    for (uint32_t k = 0; k < count; ++k) {
        const auto p = Random(kPixels, 1000 + 2000 * static_cast<int>(k), 1200 + 2000 * static_cast<int>(k), k + 1);
        planes.insert(planes.end(), p.begin(), p.end());
    }
    return planes;
}

std::vector<double> Targets(uint32_t count)
{
    std::vector<double> t;
    for (uint32_t k = 0; k < count; ++k)
        t.push_back(1000.0 + 2000.0 * k);
    return t;
}

// The lane threads of a gain worker (ApplyMultipleGain's count).
uint32_t Threads(bool autoLanes)
{
    const uint32_t threads = kLanes + (autoLanes ? std::thread::hardware_concurrency() : 0);
    return threads < kMaxGainThreads ? threads : kMaxGainThreads;
}

// Reads the frame and the `Planes` planes (kPixels apart), writes the frame: on the lanes of pool when
// threads > 1 (the pool keeps its threads from one call to the next, as the workers' pools do), else on
// the calling thread.
template <int Planes>
void Stream(uint16_t* frame, const uint16_t* planes, uint32_t threads, GainLanePool* pool)
{
    const bool avx2 = kernels::testing::Avx2InUse();
    const uint16_t* p[4] = {};
    for (int k = 0; k < Planes; ++k)
        p[k] = planes + k * kPixels;
    const auto slice = [&](uint64_t first, uint64_t count) {
        bench::StreamSlice<Planes, bench::MapUse::None>(avx2, static_cast<int64_t>(first), static_cast<int32_t>(count),
                                                        frame, p[0], p[1], p[2], p[3], nullptr);
    };
    if (threads <= 1 || pool == nullptr)
        slice(0, kPixels);
    else
        pool->Run(threads, kPixels, slice);
}

void StreamPlanes(uint16_t* frame, const uint16_t* planes, uint32_t planeCount, uint32_t threads, GainLanePool* pool)
{
    switch (planeCount) {
    case 1: Stream<1>(frame, planes, threads, pool); break;
    case 3: Stream<3>(frame, planes, threads, pool); break;
    case 4: Stream<4>(frame, planes, threads, pool); break;
    default: break;
    }
}

// An error unless the worker changed the frame (a corrected frame differs from the raw one).
bool Unchanged(benchmark::State& state, const std::vector<uint16_t>& frame, const std::vector<uint16_t>& raw)
{
    if (frame != raw)
        return false;
    state.SkipWithError("the worker left the frame unchanged");
    return true;
}

void Report(benchmark::State& state, uint32_t planeCount, uint32_t threads)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels) * 2 *
                            (2 + planeCount));
    state.counters["threads"] = threads;
}

void OffsetWorker(benchmark::State& state, bool stream)
{
    const PixelTypeInfo format(kPixelU16, 14);
    const auto dark = Random(kPixels, 50, 400, 7);
    const auto raw = Random(kPixels, 500, 15000, 8);
    DoOffsetData worker;
    if (worker.Load(&format, kPixels, dark.data()) != kPortableOk) {
        state.SkipWithError("the offset worker cannot load");
        return;
    }
    auto frame = raw;
    for (auto _ : state) {
        if (stream)
            Stream<1>(frame.data(), dark.data(), 1, nullptr);
        else
            worker.ApplyTo(frame.data(), raw.data(), 100.0, 0.0);
        benchmark::ClobberMemory();
    }
    if (!stream && Unchanged(state, frame, raw))
        return;
    Report(state, 1, 1);
}

void GainWorker(benchmark::State& state, bool stream)
{
    const uint32_t bits = static_cast<uint32_t>(state.range(2));
    const uint32_t planeCount = static_cast<uint32_t>(state.range(3));
    const bool autoLanes = state.range(4) != 0;
    const PixelTypeInfo format(kPixelU16, bits);
    const auto planes = GainPlanes(planeCount);
    DoGainData worker;
    if (worker.Load(&format, kPixels, planeCount, Targets(planeCount), planes.data(), 0, 0, 0, 0) != kPortableOk) {
        state.SkipWithError("the gain worker cannot load");
        return;
    }
    const auto raw = Random(kPixels, 500, bits == 14 ? 15000 : 60000, 9);
    auto frame = raw;
    GainLanePool pool;
    // Once before the timing, so that both hold their lane threads.
    auto pass = [&] {
        if (stream)
            StreamPlanes(frame.data(), planes.data(), planeCount, Threads(autoLanes), &pool);
        else
            worker.Apply(frame.data(), 0, 100.0, 0.0, autoLanes, kLanes);
    };
    pass();
    for (auto _ : state) {
        state.PauseTiming();
        frame = raw;
        state.ResumeTiming();
        pass();
        benchmark::ClobberMemory();
    }
    if (!stream && Unchanged(state, frame, raw))
        return;
    Report(state, planeCount, Threads(autoLanes));
}

void FactoryAndShadingWorker(benchmark::State& state, bool stream)
{
    const bool autoLanes = state.range(2) != 0;
    const PixelTypeInfo format(kPixelU16, 16);
    std::vector<uint16_t> shading = Random(kPixels, 1000, 1200, 11);
    const auto s1 = Random(kPixels, 2000, 2200, 12);
    shading.insert(shading.end(), s1.begin(), s1.end());
    const auto factory = GainPlanes(2);
    DoGainFactoryAndShadingData worker;
    if (worker.Load(&format, kPixels, 2, {1000.0, 2000.0}, shading.data(), 0, 0, 0, 0) != kPortableOk) {
        state.SkipWithError("the factory-and-shading worker cannot load");
        return;
    }
    worker.SetShadingParams(1.0, -1.0);
    worker.LoadFactoryGain(&format, kPixels, 2);
    worker.CopyFactoryGainData(factory.data(), 0, 0, 0, 0);
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t t = 1000 + 2000 * k;
        worker.SetFactoryGainTarget(&t, k);
    }
    if (worker.GetFactoryPlaneCount() != 2) {
        state.SkipWithError("the factory-and-shading worker holds no factory planes");
        return;
    }
    std::vector<uint16_t> planes = shading;
    planes.insert(planes.end(), factory.begin(), factory.end());
    const auto raw = Random(kPixels, 500, 60000, 13);
    auto frame = raw;
    GainLanePool pool;
    auto pass = [&] {
        if (stream)
            StreamPlanes(frame.data(), planes.data(), 4, Threads(autoLanes), &pool);
        else
            worker.Apply(frame.data(), 0, 100.0, 0.0, autoLanes, kLanes);
    };
    pass();
    for (auto _ : state) {
        state.PauseTiming();
        frame = raw;
        state.ResumeTiming();
        pass();
        benchmark::ClobberMemory();
    }
    if (!stream && Unchanged(state, frame, raw))
        return;
    Report(state, 4, Threads(autoLanes));
}

// Defect workers: defects in units of 0.01 % of the frame, spread at random away from each other.
template <class Worker>
void DefectWorker(benchmark::State& state)
{
    const uint64_t defects = kPixels * static_cast<uint64_t>(state.range(2)) / 10000;
    std::vector<uint8_t> map(kPixels, 0);
    std::mt19937 rng(17);
    std::uniform_int_distribution<uint64_t> at(0, kPixels - 1);
    for (uint64_t i = 0; i < defects; ++i)
        map[at(rng)] = 255;
    DefectCorrectionParams params;
    params.width = params.height = kSide;
    params.badLinePercent = 5;
    DoDefectData_Buffers source;
    source.map = map.data();
    Worker worker;
    if (!worker.Init(&params, &source)) {
        state.SkipWithError("the defect worker cannot initialise");
        return;
    }
    const PixelTypeInfo format(kPixelU16, 16);
    const auto raw = Random(kPixels, 500, 15000, 19);
    auto frame = raw;
    for (auto _ : state) {
        worker.Apply(frame.data(), &format);
        benchmark::ClobberMemory();
    }
    // Every repeat repairs the same pixels from the same neighbours: the first one changed the frame.
    if (Unchanged(state, frame, raw))
        return;
    state.counters["defects"] = static_cast<double>(defects);
}

// Every worker "<name>/w:3072/h:3072/..." right before its streaming pass "<name>.stream/...", so that
// bench/ratios.py pairs them.
void RegisterAll()
{
    auto add = [](const std::string& name, auto run, std::vector<int64_t> args, std::vector<std::string> names) {
        args.insert(args.begin(), {kSide, kSide});
        names.insert(names.begin(), {"w", "h"});
        benchmark::RegisterBenchmark(name.c_str(), run)
            ->Args(args)
            ->ArgNames(names)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (bool stream : {false, true})
        add(stream ? "Offset.stream" : "Offset", [stream](benchmark::State& s) { OffsetWorker(s, stream); }, {}, {});
    for (int64_t bits : {14, 16})
        for (int64_t planes : {1, 3})
            for (int64_t autoLanes : {0, 1})
                for (bool stream : {false, true})
                    add(stream ? "Gain.stream" : "Gain", [stream](benchmark::State& s) { GainWorker(s, stream); },
                        {bits, planes, autoLanes}, {"bits", "planes", "auto"});
    for (int64_t autoLanes : {0, 1})
        for (bool stream : {false, true})
            add(stream ? "FactoryAndShading.stream" : "FactoryAndShading",
                [stream](benchmark::State& s) { FactoryAndShadingWorker(s, stream); }, {autoLanes}, {"auto"});
    for (int64_t per10000 : {1, 10}) {
        add("DefectPlain", [](benchmark::State& s) { DefectWorker<DoDefectData>(s); }, {per10000}, {"per10000"});
        add("DefectMarked", [](benchmark::State& s) { DefectWorker<DoDefectDataByMark>(s); }, {per10000}, {"per10000"});
    }
}

} // namespace

int main(int argc, char** argv)
{
    return bench::Main(argc, argv, RegisterAll);
}
