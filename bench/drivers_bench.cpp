// The correction drivers of the correction methods on full detector frames, with the template data
// and lanes of a default configuration, each beside a streaming pass over the same lanes (same pool)
// that reads and writes the same bytes as the driver without the arithmetic: the memory-bandwidth
// bound. Bytes per second count every byte the driver must touch once (frame read and written,
// template planes read, saturation map written or updated), so driver / stream is the fraction of
// the bound reached.
//
//   drivers_bench --benchmark_filter='w:3072/h:3072/.*/auto:0'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/CCalibrationMethods.h"
#include "engine/kernels/Lanes.h"
#include "portable/core/FpdParams.h"

namespace {

constexpr uint16_t kPoints = 3;

// One correction-methods object per frame size, set up as a loaded engine would have it.
struct Setup {
    int32_t n = 0;
    vexa_calib_portable::FpdParams fpd;
    std::unique_ptr<CCalibrationMethods> m;
    std::vector<uint16_t> raw;   // the frame every iteration starts from
    std::vector<uint16_t> frame; // the frame corrected
    GainRecord onePoint;
    GainRecord threePoints;
};

Setup& SetupFor(int32_t width, int32_t height, int32_t bitDepth)
{
    static std::map<std::tuple<int32_t, int32_t, int32_t>, std::unique_ptr<Setup>> cache;
    auto& slot = cache[{width, height, bitDepth}];
    if (slot)
        return *slot;
    slot = std::make_unique<Setup>();
    Setup& s = *slot;
    s.n = width * height;
    const size_t n = static_cast<size_t>(s.n);
    s.m = std::make_unique<CCalibrationMethods>(nullptr); // default configuration: default lanes
    s.m->InitCalibrationMethods(0, 0, width, height, width, height, 1, 0, L"/tmp/", 0, 'G', 0, nullptr);
    s.m->BitDepth = bitDepth;
    s.m->Fpd = &s.fpd;
    s.m->Config()->Base = 100;
    s.m->ClipValue = 13000; // the configuration's default clipping value

    std::mt19937 rng(1);
    std::uniform_int_distribution<int> pixel(500, 15000);
    std::uniform_int_distribution<int> dark(50, 400);
    std::uniform_int_distribution<int> spread(-300, 300);
    s.raw.resize(n);
    s.m->PreOffsetFrame.resize(n);
    s.onePoint.PointCount = 1;
    s.onePoint.TargetLevels = {8000};
    s.onePoint.PlaneValues = {8000};
    s.onePoint.Planes.resize(n);
    s.threePoints.PointCount = kPoints;
    s.threePoints.TargetLevels = {4000, 8000, 12000};
    s.threePoints.PlaneValues = s.threePoints.TargetLevels;
    s.threePoints.Planes.resize(n * kPoints);
    for (size_t i = 0; i < n; ++i) {
        s.raw[i] = static_cast<uint16_t>(pixel(rng));
        s.m->PreOffsetFrame[i] = static_cast<uint16_t>(dark(rng));
        s.onePoint.Planes[i] = static_cast<uint16_t>(8000 + spread(rng));
        for (size_t k = 0; k < kPoints; ++k)
            s.threePoints.Planes[k * n + i] = static_cast<uint16_t>(s.threePoints.TargetLevels[k] + spread(rng));
    }
    s.frame = s.raw;
    return s;
}

void UseGain(Setup& s, const GainRecord& gain)
{
    s.m->Gain = std::make_unique<GainRecord>(gain);
}

// Resets the frame outside the timed region, so every iteration corrects the same raw pixels.
void Restore(benchmark::State& state, Setup& s)
{
    state.PauseTiming();
    std::memcpy(s.frame.data(), s.raw.data(), s.raw.size() * sizeof(uint16_t));
    state.ResumeTiming();
}

// The frame size and bit depth of the arguments; with "auto" set every lane pair of the default
// configuration also gets one lane per processor (for comparison with the default).
Setup& SetupOf(benchmark::State& state)
{
    Setup& s = SetupFor(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                        static_cast<int32_t>(state.range(2)));
    ParallelLanesConfig& lanes = s.m->Config()->ParallelLanes;
    for (ParallelLanesPair* p : {&lanes.Offset, &lanes.Gain, &lanes.OffsetAndGain, &lanes.Ghost, &lanes.Clipping})
        p->Auto = state.range(3) != 0;
    return s;
}

void Report(benchmark::State& state, const Setup& s, int64_t bytesPerPixel, const ParallelLanesPair& lanes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.n * bytesPerPixel);
    state.counters["lanes"] = ResolveLaneCount(lanes.Auto, lanes.Lanes, s.n,
                                               static_cast<int32_t>(std::thread::hardware_concurrency()));
}

// ---- Streaming pass ----

enum class MapUse { None, Write, Update };

// Opaque zero: the pass combines every input with it, so all bytes are read and written but no
// arithmetic is done on the pixel values.
volatile uint16_t g_zero = 0;

// One slice: the frame read and written, `Planes` planes read, the map per `M`. Plain loops of
// fixed shape, so the compiler vectorises them as it does the kernels.
template <int Planes, MapUse M>
void StreamSlice(uint16_t* f, const uint16_t* pa, const uint16_t* pb, const uint16_t* pc, uint8_t* m,
                 int32_t count, uint16_t zero)
{
    for (int32_t i = 0; i < count; ++i) {
        uint16_t in = 0;
        if constexpr (Planes >= 1)
            in = static_cast<uint16_t>(in | pa[i]);
        if constexpr (Planes >= 2)
            in = static_cast<uint16_t>(in | pb[i]);
        if constexpr (Planes >= 3)
            in = static_cast<uint16_t>(in | pc[i]);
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

// Reads and writes the frame, reads `Planes` planes and writes or updates the map, in one pass
// over the lanes of the pair on the methods object's pool.
template <int Planes, MapUse M>
void StreamPass(const Setup& s, const ParallelLanesPair& lanes, const uint16_t* a, const uint16_t* b,
                const uint16_t* c, uint8_t* map)
{
    const uint16_t zero = g_zero;
    uint16_t* frame = const_cast<uint16_t*>(s.frame.data());
    RunLaneSlices(lanes.Auto, lanes.Lanes, s.n, s.m->PoolKeyOf(), [=](int32_t start, int32_t count) {
        StreamSlice<Planes, M>(frame + start, a != nullptr ? a + start : nullptr,
                               b != nullptr ? b + start : nullptr, c != nullptr ? c + start : nullptr,
                               map != nullptr ? map + start : nullptr, count, zero);
    });
}

const ParallelLanesConfig& Lanes(const Setup& s)
{
    return s.m->Config()->ParallelLanes;
}

// ---- Offset: frame read and written, offset read, map cleared (7 bytes per pixel) ----

void BM_Offset(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    for (auto _ : state) {
        Restore(state, s);
        if (s.m->ApplyOffset(s.frame.data(), nullptr, false, 0, -1) != 0)
            state.SkipWithError("ApplyOffset failed");
        benchmark::ClobberMemory();
    }
    Report(state, s, 7, Lanes(s).Offset);
}

void BM_OffsetStream(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    for (auto _ : state) {
        Restore(state, s);
        StreamPass<1, MapUse::Write>(s, Lanes(s).Offset, s.m->PreOffsetFrame.data(), nullptr, nullptr,
                                      s.m->SaturationMap.data());
        benchmark::ClobberMemory();
    }
    Report(state, s, 7, Lanes(s).Offset);
}

// ---- One-point gain: frame read and written, gain read, map updated (8 bytes per pixel) ----

void BM_Gain(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    UseGain(s, s.onePoint);
    for (auto _ : state) {
        Restore(state, s);
        if (s.m->ApplyGain(s.frame.data()) != 0)
            state.SkipWithError("ApplyGain failed");
        benchmark::ClobberMemory();
    }
    Report(state, s, 8, Lanes(s).Gain);
}

void BM_GainStream(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    for (auto _ : state) {
        Restore(state, s);
        StreamPass<1, MapUse::Update>(s, Lanes(s).Gain, s.onePoint.Planes.data(), nullptr, nullptr,
                                       s.m->SaturationMap.data());
        benchmark::ClobberMemory();
    }
    Report(state, s, 8, Lanes(s).Gain);
}

// ---- Three-point gain: frame read and written, three planes read, map updated (12 bytes) ----

void BM_MultiGain(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    UseGain(s, s.threePoints);
    for (auto _ : state) {
        Restore(state, s);
        if (s.m->ApplyGain(s.frame.data()) != 0)
            state.SkipWithError("ApplyGain failed");
        benchmark::ClobberMemory();
    }
    Report(state, s, 12, Lanes(s).Gain);
}

void BM_MultiGainStream(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    const size_t n = static_cast<size_t>(s.n);
    const uint16_t* planes = s.threePoints.Planes.data();
    for (auto _ : state) {
        Restore(state, s);
        StreamPass<3, MapUse::Update>(s, Lanes(s).Gain, planes, planes + n, planes + 2 * n,
                                       s.m->SaturationMap.data());
        benchmark::ClobberMemory();
    }
    Report(state, s, 12, Lanes(s).Gain);
}

// ---- Offset fused with a one-point gain: frame read and written, offset and gain read, map
// cleared (9 bytes per pixel) ----

void BM_OffsetGain(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    UseGain(s, s.onePoint);
    for (auto _ : state) {
        Restore(state, s);
        if (s.m->ApplyOffset(s.frame.data(), nullptr, true, 0, -1) != 0)
            state.SkipWithError("ApplyOffset failed");
        benchmark::ClobberMemory();
    }
    Report(state, s, 9, Lanes(s).OffsetAndGain);
}

void BM_OffsetGainStream(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    for (auto _ : state) {
        Restore(state, s);
        StreamPass<2, MapUse::Write>(s, Lanes(s).OffsetAndGain, s.m->PreOffsetFrame.data(),
                                      s.onePoint.Planes.data(), nullptr, s.m->SaturationMap.data());
        benchmark::ClobberMemory();
    }
    Report(state, s, 9, Lanes(s).OffsetAndGain);
}

// ---- Clipping: frame read and written (4 bytes per pixel) ----

void BM_Clipping(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    for (auto _ : state) {
        Restore(state, s);
        s.m->ApplyClipping(s.frame.data(), 0, 12000);
        benchmark::ClobberMemory();
    }
    Report(state, s, 4, Lanes(s).Clipping);
}

void BM_ClippingStream(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    for (auto _ : state) {
        Restore(state, s);
        StreamPass<0, MapUse::None>(s, Lanes(s).Clipping, nullptr, nullptr, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    Report(state, s, 4, Lanes(s).Clipping);
}

// Each driver right before its streaming pass, for both frame sizes, both gain modes and both
// lane settings.
void RegisterAll()
{
    using Fn = void (*)(benchmark::State&);
    const struct {
        const char* name;
        Fn driver;
        Fn stream;
    } pairs[] = {
        {"ApplyOffset", BM_Offset, BM_OffsetStream},
        {"ApplyGain1", BM_Gain, BM_GainStream},
        {"ApplyGain3", BM_MultiGain, BM_MultiGainStream},
        {"ApplyOffsetGain", BM_OffsetGain, BM_OffsetGainStream},
        {"ApplyClipping", BM_Clipping, BM_ClippingStream},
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
