// The portable appliers' workers on 3072 x 3072 u16 frames, each beside a streaming pass that reads and
// writes the same bytes on as many threads, started the same way (per call for the gain family, the
// calling thread for the offset): the memory-bandwidth bound. Bytes per second count the frame read and
// written and every plane read once, so worker / stream is the fraction of the bound reached. The
// defect workers run at 0.01 % and 0.1 % defects.
//
//   python3 bench/ratios.py build/release/bench/appliers_bench -- --benchmark_filter='Gain'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/corrections/DoDefectData.h"
#include "portable/corrections/DoDefectDataByMark.h"
#include "portable/corrections/DoGainData.h"
#include "portable/corrections/DoGainFactoryAndShadingData.h"
#include "portable/corrections/DoOffsetData.h"

namespace {

using namespace vexa_calib_portable;

constexpr uint32_t kSide = 3072;
constexpr uint64_t kPixels = uint64_t{kSide} * kSide;
constexpr uint32_t kLanes = 4;

volatile uint16_t g_zero = 0;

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

uint32_t Threads(bool autoLanes)
{
    return kLanes + (autoLanes ? std::thread::hardware_concurrency() : 0);
}

// Reads the frame and the planes, writes the frame, on `threads` threads started for the call.
void Stream(uint16_t* frame, const uint16_t* planes, uint32_t planeCount, uint32_t threads)
{
    const uint16_t zero = g_zero;
    auto slice = [=](uint64_t first, uint64_t count) {
        for (uint64_t i = first; i < first + count; ++i) {
            uint16_t v = frame[i];
            for (uint32_t k = 0; k < planeCount; ++k)
                v = static_cast<uint16_t>(v ^ (planes[k * kPixels + i] & zero));
            frame[i] = v;
        }
    };
    if (threads <= 1) {
        slice(0, kPixels);
        return;
    }
    std::vector<std::thread> lanes;
    const uint64_t each = kPixels / threads;
    for (uint32_t t = 0; t < threads; ++t)
        lanes.emplace_back(slice, t * each, t + 1 == threads ? kPixels - t * each : each);
    for (auto& l : lanes)
        l.join();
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
    worker.Load(&format, kPixels, dark.data());
    auto frame = raw;
    for (auto _ : state) {
        if (stream)
            Stream(frame.data(), dark.data(), 1, 1);
        else
            worker.ApplyTo(frame.data(), raw.data(), 100.0, 0.0);
        benchmark::ClobberMemory();
    }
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
    worker.Load(&format, kPixels, planeCount, Targets(planeCount), planes.data(), 0, 0, 0, 0);
    const auto raw = Random(kPixels, 500, bits == 14 ? 15000 : 60000, 9);
    auto frame = raw;
    for (auto _ : state) {
        state.PauseTiming();
        frame = raw;
        state.ResumeTiming();
        if (stream)
            Stream(frame.data(), planes.data(), planeCount, Threads(autoLanes));
        else
            worker.Apply(frame.data(), 0, 100.0, 0.0, autoLanes, kLanes);
        benchmark::ClobberMemory();
    }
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
    worker.Load(&format, kPixels, 2, {1000.0, 2000.0}, shading.data(), 0, 0, 0, 0);
    worker.SetShadingParams(1.0, -1.0);
    worker.LoadFactoryGain(&format, kPixels, 2);
    worker.CopyFactoryGainData(factory.data(), 0, 0, 0, 0);
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t t = 1000 + 2000 * k;
        worker.SetFactoryGainTarget(&t, k);
    }
    std::vector<uint16_t> planes = shading;
    planes.insert(planes.end(), factory.begin(), factory.end());
    const auto raw = Random(kPixels, 500, 60000, 13);
    auto frame = raw;
    for (auto _ : state) {
        state.PauseTiming();
        frame = raw;
        state.ResumeTiming();
        if (stream)
            Stream(frame.data(), planes.data(), 4, Threads(autoLanes));
        else
            worker.Apply(frame.data(), 0, 100.0, 0.0, autoLanes, kLanes);
        benchmark::ClobberMemory();
    }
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
    worker.Init(&params, &source);
    const PixelTypeInfo format(kPixelU16, 16);
    auto frame = Random(kPixels, 500, 15000, 19);
    for (auto _ : state) {
        worker.Apply(frame.data(), &format);
        benchmark::ClobberMemory();
    }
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
