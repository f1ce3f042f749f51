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
#include <tuple>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/methods/CCalibrationMethods.h"
#include "engine/kernels/Lanes.h"
#include "PortableRecords.h"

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

// The streaming pass of a driver: the same bytes on the lanes of the pair, on the methods object's
// pool.
template <int Planes, bench::MapUse M>
void StreamPass(Setup& s, const ParallelLanesPair& lanes, const uint16_t* a, const uint16_t* b, const uint16_t* c,
                uint8_t* map)
{
    bench::StreamPass<Planes, M>(lanes, s.m->PoolKeyOf(), s.n, s.frame.data(), a, b, c, map);
}

const ParallelLanesConfig& Lanes(const Setup& s)
{
    return s.m->Config()->ParallelLanes;
}

// A correction driver and its streaming pass: the lane pair of the configuration they run on, the
// bytes per pixel both must touch and the gain record the driver corrects with (null: none). The
// driver gives the text of its failure, null on success.
struct Case {
    const char* name;
    ParallelLanesPair ParallelLanesConfig::*lanes;
    int64_t bytesPerPixel;
    GainRecord Setup::*gain;
    const char* (*driver)(Setup& s);
    void (*stream)(Setup& s, const ParallelLanesPair& lanes);
};

const Case kCases[] = {
    // Offset: frame read and written, offset read, map cleared (7 bytes per pixel).
    {"ApplyOffset", &ParallelLanesConfig::Offset, 7, nullptr,
     [](Setup& s) -> const char* {
         return s.m->ApplyOffset(s.frame.data(), nullptr, false, 0, -1) != 0 ? "ApplyOffset failed" : nullptr;
     },
     [](Setup& s, const ParallelLanesPair& lanes) {
         StreamPass<1, bench::MapUse::Write>(s, lanes, s.m->PreOffsetFrame.data(), nullptr, nullptr,
                                             s.m->SaturationMap.data());
     }},
    // One-point gain: frame read and written, gain read, map updated (8 bytes per pixel).
    {"ApplyGain1", &ParallelLanesConfig::Gain, 8, &Setup::onePoint,
     [](Setup& s) -> const char* { return s.m->ApplyGain(s.frame.data()) != 0 ? "ApplyGain failed" : nullptr; },
     [](Setup& s, const ParallelLanesPair& lanes) {
         StreamPass<1, bench::MapUse::Update>(s, lanes, s.onePoint.Planes.data(), nullptr, nullptr,
                                              s.m->SaturationMap.data());
     }},
    // Three-point gain: frame read and written, three planes read, map updated (12 bytes).
    {"ApplyGain3", &ParallelLanesConfig::Gain, 12, &Setup::threePoints,
     [](Setup& s) -> const char* { return s.m->ApplyGain(s.frame.data()) != 0 ? "ApplyGain failed" : nullptr; },
     [](Setup& s, const ParallelLanesPair& lanes) {
         const size_t n = static_cast<size_t>(s.n);
         const uint16_t* planes = s.threePoints.Planes.data();
         StreamPass<3, bench::MapUse::Update>(s, lanes, planes, planes + n, planes + 2 * n, s.m->SaturationMap.data());
     }},
    // Offset fused with a one-point gain: frame read and written, offset and gain read, map
    // cleared (9 bytes per pixel).
    {"ApplyOffsetGain", &ParallelLanesConfig::OffsetAndGain, 9, &Setup::onePoint,
     [](Setup& s) -> const char* {
         return s.m->ApplyOffset(s.frame.data(), nullptr, true, 0, -1) != 0 ? "ApplyOffset failed" : nullptr;
     },
     [](Setup& s, const ParallelLanesPair& lanes) {
         StreamPass<2, bench::MapUse::Write>(s, lanes, s.m->PreOffsetFrame.data(), s.onePoint.Planes.data(), nullptr,
                                             s.m->SaturationMap.data());
     }},
    // Clipping: frame read and written (4 bytes per pixel).
    {"ApplyClipping", &ParallelLanesConfig::Clipping, 4, nullptr,
     [](Setup& s) -> const char* {
         s.m->ApplyClipping(s.frame.data(), 0, 12000);
         return nullptr;
     },
     [](Setup& s, const ParallelLanesPair& lanes) {
         StreamPass<0, bench::MapUse::None>(s, lanes, nullptr, nullptr, nullptr, nullptr);
     }},
};

void RunCase(benchmark::State& state, const Case& c, bool stream)
{
    Setup& s = SetupOf(state);
    if (!stream && c.gain != nullptr)
        UseGain(s, s.*c.gain);
    const ParallelLanesPair& lanes = Lanes(s).*c.lanes;
    for (auto _ : state) {
        Restore(state, s);
        if (stream) {
            c.stream(s, lanes);
        } else if (const char* failure = c.driver(s)) {
            state.SkipWithError(failure);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportBytes(state, s.n, c.bytesPerPixel, lanes);
}

// Per frame size: each driver right before its streaming pass, for both bit depths and both lane
// settings.
void RegisterAll()
{
    for (const auto& [width, height] : bench::kFrameSizes)
        bench::RegisterDriverPairs(width, height, kCases, RunCase);
}

} // namespace

int main(int argc, char** argv)
{
    return bench::Main(argc, argv, RegisterAll);
}
