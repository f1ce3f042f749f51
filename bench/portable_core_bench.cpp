// The per-frame work of the portable core on a 3072 x 3072 u16 frame, on the calling thread, each beside a
// one-thread streaming pass over the same bytes (the same arrays read and written, no arithmetic), so the ratio of
// a kernel to its streaming pass can be read off one run (python3 bench/ratios.py
// build/release/bench/portable_core_bench): accumulating a frame into u32 sums, subtracting an offset image in place,
// and digital gain through its table. The kernels and the passes are built for the x86-64 baseline alike. A kernel
// that cannot be set up or gives a wrong probe result reports an error.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <random>
#include <vector>

#include "portable/corrections/DigitalGainCorrection.h"
#include "portable/core/SubtractOffsetImage.h"
#include "portable/core/ImageAccumulatorGroup.h"

namespace {

using namespace vexa_calib_portable;

constexpr uint32_t kWidth = 3072;
constexpr uint32_t kHeight = 3072;
constexpr uint64_t kPixels = uint64_t{kWidth} * kHeight;

// Opaque zero: the streaming passes combine their inputs with it.
volatile uint32_t g_zero = 0;

struct Frames {
    std::vector<uint16_t> frame = std::vector<uint16_t>(kPixels);
    std::vector<uint16_t> dark = std::vector<uint16_t>(kPixels);
    std::vector<uint32_t> sums = std::vector<uint32_t>(kPixels);
    Frames()
    {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> light(2000, 14000);
        std::uniform_int_distribution<int> offset(50, 900);
        for (uint64_t i = 0; i < kPixels; ++i) {
            frame[i] = static_cast<uint16_t>(light(rng));
            dark[i] = static_cast<uint16_t>(offset(rng));
        }
    }
};

Frames& TheFrames()
{
    static Frames f;
    return f;
}

void Report(benchmark::State& state, uint64_t bytesPerPixel)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * bytesPerPixel));
}

// Reads 2 bytes of frame, reads and writes 4 bytes of sums per pixel. The counter is reset now and then so that
// the sums never reach the series limit.
void BM_Accumulate(benchmark::State& state)
{
    const PixelTypeInfo u16(kPixelU16, 16);
    ImageAccumulatorGroup group;
    if (!group.Init(&u16, kPixels, 1000, 1, false)) {
        state.SkipWithError("the accumulator cannot be set up");
        return;
    }
    const uint16_t* frame = TheFrames().frame.data();
    // Probe: one frame summed gives the frame.
    group.Accumulate(frame, true, false);
    const auto* sums = reinterpret_cast<const uint32_t*>(group.GetPartSums(0, false));
    if (sums == nullptr || group.GetCount(true, false) != 1 || sums[0] != frame[0] ||
        sums[kPixels - 1] != frame[kPixels - 1]) {
        state.SkipWithError("the accumulator does not sum the frame");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state) {
        group.Accumulate(frame, ++n % 60000 == 0, false);
        benchmark::ClobberMemory();
    }
    Report(state, 2 + 4 + 4);
}

void BM_AccumulateStream(benchmark::State& state)
{
    Frames& f = TheFrames();
    for (auto _ : state) {
        const uint32_t zero = g_zero;
        uint32_t* sums = f.sums.data();
        const uint16_t* frame = f.frame.data();
        for (uint64_t i = 0; i < kPixels; ++i)
            sums[i] ^= frame[i] & zero;
        benchmark::ClobberMemory();
    }
    Report(state, 2 + 4 + 4);
}

// Reads 2 bytes of frame and of dark, writes 2 bytes per pixel (in place).
void BM_SubtractOffsetImage(benchmark::State& state)
{
    const PixelTypeInfo u16(kPixelU16, 16);
    Frames& f = TheFrames();
    // Probe: light 2000 less dark 500 plus base 100.
    const uint16_t light[16] = {2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000,
                                2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000};
    const uint16_t dark[16] = {500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500};
    uint16_t out[16] = {};
    SubtractOffsetImage(out, light, &u16, 16, dark, 100.0, 0.0);
    for (uint16_t v : out) {
        if (v != 1600) {
            state.SkipWithError("the offset subtraction gives a wrong value");
            return;
        }
    }
    for (auto _ : state) {
        SubtractOffsetImage(f.frame.data(), f.frame.data(), &u16, kPixels, f.dark.data(), 0.0, 0.0);
        benchmark::ClobberMemory();
    }
    Report(state, 2 + 2 + 2);
}

void BM_SubtractOffsetImageStream(benchmark::State& state)
{
    Frames& f = TheFrames();
    for (auto _ : state) {
        const auto zero = static_cast<uint16_t>(g_zero);
        uint16_t* frame = f.frame.data();
        const uint16_t* dark = f.dark.data();
        for (uint64_t i = 0; i < kPixels; ++i)
            frame[i] = static_cast<uint16_t>(frame[i] ^ (dark[i] & zero));
        benchmark::ClobberMemory();
    }
    Report(state, 2 + 2 + 2);
}

// Reads and writes 2 bytes per pixel (in place), one table read each.
void BM_DigitalGain(benchmark::State& state)
{
    const PixelTypeInfo u16(kPixelU16, 16);
    DigitalGainCorrection gain;
    try {
        gain.Init(&u16, 1.0f);
    } catch (const std::exception&) {
        state.SkipWithError("the digital gain table cannot be built");
        return;
    }
    // Probe: a factor of 1 keeps every value.
    uint16_t probe[3] = {0, 1234, 65535};
    gain.Apply(probe, 3);
    if (!gain.IsEnabled() || probe[0] != 0 || probe[1] != 1234 || probe[2] != 65535) {
        state.SkipWithError("the digital gain changes values at a factor of 1");
        return;
    }
    Frames& f = TheFrames();
    for (auto _ : state) {
        gain.Apply(f.frame.data(), kPixels);
        benchmark::ClobberMemory();
    }
    Report(state, 2 + 2);
}

void BM_DigitalGainStream(benchmark::State& state)
{
    Frames& f = TheFrames();
    for (auto _ : state) {
        const auto zero = static_cast<uint16_t>(g_zero);
        uint16_t* frame = f.frame.data();
        for (uint64_t i = 0; i < kPixels; ++i)
            frame[i] = static_cast<uint16_t>(frame[i] ^ zero);
        benchmark::ClobberMemory();
    }
    Report(state, 2 + 2);
}

// Each kernel "<name>/w:3072/h:3072" right before its streaming pass "<name>.stream/w:3072/h:3072", the naming
// bench/ratios.py pairs.
void RegisterAll()
{
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } cases[] = {
        {"Accumulate", BM_Accumulate},
        {"Accumulate.stream", BM_AccumulateStream},
        {"SubtractOffsetImage", BM_SubtractOffsetImage},
        {"SubtractOffsetImage.stream", BM_SubtractOffsetImageStream},
        {"DigitalGain", BM_DigitalGain},
        {"DigitalGain.stream", BM_DigitalGainStream},
    };
    for (const auto& c : cases)
        benchmark::RegisterBenchmark(c.name, c.run)
            ->Args({kWidth, kHeight})
            ->ArgNames({"w", "h"})
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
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
