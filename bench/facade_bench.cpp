// One offset-generation frame through the portable facade on a 3072 x 3072 u16 panel (the frame copied into the
// work buffer, the base road into the light frame, accumulation into the group sums, post-processing of the
// delivered frame) beside a streaming pass over the same bytes without the arithmetic (python3 bench/ratios.py
// build/release/bench/facade_bench). Nothing is allocated per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "portable/PortableCalibration.h"
#include "portable/core/ParamSettingBySdkIniParser.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/TemplateKinds.h"

namespace {

using namespace vexa_calib_portable;

constexpr uint32_t kWidth = 3072;
constexpr uint32_t kHeight = 3072;
constexpr uint64_t kPixels = uint64_t{kWidth} * kHeight;
constexpr uint32_t kFramesPerGeneration = 4000; // u32 sums of 16-bit frames stay far from overflow

volatile uint32_t g_zero = 0;

struct Panel {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "trelvo_facade_bench";
    FpdParams fpd;
    SizeParams size;
    GenerationParams request;
    ParamSettingBySdkIniParser setting;
    std::vector<uint16_t> frame = std::vector<uint16_t>(kPixels);

    Panel()
    {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "calib.ini") << "[offset]\nCfg_Base=100\n[clipping]\nCfg_EnableLowClipping=1\n"
                                            "Cfg_LowClippingValue=100\n";
        setting.Open((dir / "calib.ini").string(), "");
        fpd.values[FpdParams::kBitDepth] = 16;
        fpd.values[FpdParams::kPixelType] = kPixelU16;
        fpd.flags[FpdParams::kWorkBuffer] = 1;
        fpd.texts[0] = dir.string() + "/";
        size.words[SizeParams::kFullImageWidth] = kWidth;
        size.words[SizeParams::kFullImageHeight] = kHeight;
        request.template_routine = kRoutineOffset;
        request.group_count_of_data = 1;
        request.image_count_of_group = kFramesPerGeneration;
        request.use_portable_pipeline = 1;
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> dark(50, 900);
        for (uint16_t& v : frame)
            v = static_cast<uint16_t>(dark(rng));
    }
    ~Panel() { std::filesystem::remove_all(dir); }
};

// Bytes touched per pixel, pass by pass: the frame read into the work buffer, the work buffer read into the light
// frame, the light frame read into the sums (u32, read and written), the work buffer read and written by the low
// clipping. The averages read only the key area.
constexpr uint64_t kBytesPerPixel = (2 + 2) + (2 + 2) + (2 + 2 * 4) + (2 + 2);

void BM_FacadeOffsetFrame(benchmark::State& state)
{
    Panel panel;
    PortableCalibration core;
    if (core.PrepareGeneration(&panel.request, &panel.fpd, &panel.size, &panel.setting, nullptr) != 0) {
        state.SkipWithError("preparation failed");
        return;
    }
    const PortableImageInfo info;
    PortableImageResult result;
    uint32_t frames = 0;
    for (auto _ : state) {
        void* out = nullptr;
        benchmark::DoNotOptimize(
            core.ProcessImage(&out, panel.frame.data(), static_cast<uint32_t>(kPixels * 2), &result, &info));
        benchmark::DoNotOptimize(out);
        if (++frames == kFramesPerGeneration - 1) {
            state.PauseTiming();
            core.EndGeneration();
            core.PrepareGeneration(&panel.request, &panel.fpd, &panel.size, &panel.setting, nullptr);
            frames = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * kBytesPerPixel));
}

void BM_FacadeOffsetFrameStream(benchmark::State& state)
{
    Panel panel;
    std::vector<uint16_t> buffer(kPixels);
    std::vector<uint16_t> light(kPixels);
    std::vector<uint32_t> sums(kPixels);
    for (auto _ : state) {
        const uint32_t zero = g_zero;
        const uint16_t* in = panel.frame.data();
        uint16_t* b = buffer.data();
        uint16_t* l = light.data();
        uint32_t* s = sums.data();
        for (uint64_t i = 0; i < kPixels; ++i)
            b[i] = in[i];
        for (uint64_t i = 0; i < kPixels; ++i)
            l[i] = static_cast<uint16_t>(b[i] ^ zero);
        for (uint64_t i = 0; i < kPixels; ++i)
            s[i] = s[i] ^ (l[i] & zero);
        for (uint64_t i = 0; i < kPixels; ++i)
            b[i] = static_cast<uint16_t>(b[i] ^ zero);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * kBytesPerPixel));
}

BENCHMARK(BM_FacadeOffsetFrame)->Name("facade_offset_frame/3072")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacadeOffsetFrameStream)->Name("facade_offset_frame.stream/3072")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
