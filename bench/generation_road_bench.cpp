// Frames of a pre-offset generation pushed through the public interface of the engine, one thread:
// each PushImage copies the frame into the current frame and adds it into the 64-bit frame sum.
// Beside it a streaming pass reads and writes the same bytes (frame in, current frame out, the sums
// read and written) with no arithmetic; both count 20 bytes per pixel, so push / stream is the
// fraction of the memory bound the pre-offset road reaches.
//
//   generation_road_bench --benchmark_filter='w:3072'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Trelvo.h"
#include "tests/support/CountingHost.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 3072;
constexpr size_t kPixels = size_t(kSize) * kSize;
constexpr int32_t kFramesPerGeneration = 1024; // the largest count calib.ini allows
constexpr int64_t kBytesPerPixel = 2 + 2 + 8 + 8;

struct Setup {
    fs::path dir;
    testsupport::CountingHost host;
    ICalibration* engine = nullptr;
    std::vector<uint16_t> dark;
    std::string error;
    int32_t pushed = 0; // frames of the running generation

    ~Setup()
    {
        if (engine != nullptr)
            DestroyFpdCalibrationObj(engine);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A new generation, so that every pushed frame is summed.
    bool Restart()
    {
        pushed = 0;
        return engine->PrepareGeneratePreOffsetTemplate() == ErrOk;
    }
};

Setup& TheSetup()
{
    static const std::unique_ptr<Setup> s = [] {
        auto made = std::make_unique<Setup>();
        made->dir = fs::temp_directory_path() / "generation_road_bench";
        fs::remove_all(made->dir);
        fs::create_directories(made->dir / "Correct" / "Default");
        std::ofstream(made->dir / "calib.ini") << "[offset]\nCfg_PreOffsetTotalFrames=" << kFramesPerGeneration << "\n";
        made->dark.resize(kPixels);
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(1000.0, 25.0);
        for (auto& p : made->dark)
            p = static_cast<uint16_t>(noise(rng));
        made->host.params[HostParamId::ProductCode] = 29;
        made->host.params[HostParamId::BitDepth] = 14;
        made->host.params[HostParamId::FullImageWidth] = kSize;
        made->host.params[HostParamId::FullImageHeight] = kSize;
        made->host.params[HostParamId::FactoryTemplate] = 1;
        made->engine = CreateFpdCalibrationObj();
        const std::wstring work = made->dir.wstring() + L"/";
        if (made->engine->Initialize(&made->host, kSize, kSize, kSize, kSize, work.c_str(), nullptr, 1) != ErrOk ||
            made->engine->PrepareCorrection(0, 0, false) != ErrOk || !made->Restart())
            made->error = "set-up failed (see " + (made->dir / "calibration.log").string() + ")";
        return made;
    }();
    return *s;
}

void BM_PreOffsetPush(benchmark::State& state)
{
    Setup& s = TheSetup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    ImageInfo info{};
    const int64_t delivered = s.host.delivered;
    for (auto _ : state) {
        if (s.pushed == kFramesPerGeneration) {
            state.PauseTiming();
            if (!s.Restart()) {
                state.SkipWithError("the generation could not be prepared again");
                break;
            }
            state.ResumeTiming();
        }
        s.engine->PushImage(s.dark.data(), static_cast<uint32_t>(kPixels * 2), &info);
        ++s.pushed;
    }
    // A summed frame is not handed back; one that is was refused.
    if (s.host.delivered != delivered)
        state.SkipWithError("a pre-offset frame was handed back");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels) * kBytesPerPixel);
    state.SetItemsProcessed(int64_t(state.iterations())); // frames
}
BENCHMARK(BM_PreOffsetPush)->Name("PreOffsetPush/w:3072/h:3072/")->Unit(benchmark::kMillisecond);

void BM_PreOffsetPushStream(benchmark::State& state)
{
    const std::vector<uint16_t>& dark = TheSetup().dark;
    std::vector<uint16_t> current(kPixels);
    std::vector<int64_t> sums(kPixels), other(kPixels);
    for (auto _ : state) {
        std::memcpy(current.data(), dark.data(), kPixels * 2);
        std::memcpy(other.data(), sums.data(), kPixels * 8);
        std::swap(sums, other);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels) * kBytesPerPixel);
}
BENCHMARK(BM_PreOffsetPushStream)->Name("PreOffsetPush.stream/w:3072/h:3072/")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
