// The whole correction chain through the public interface of libTrelvo.so: one iteration is one
// PushImage and its OnCorrectFinished, with pre-offset, three-point gain and defect templates and
// clipping on (PrepareCorrection(0x150000)), on a 14- or 16-bit detector. Beside it, in the same run
// and on the same number of lanes, a streaming pass reads the pushed frame and every template plane
// the chain reads (offset and three gain planes) and writes the frame, with no arithmetic: both count
// the same 12 bytes per pixel, so chain / stream is the fraction of the memory bound the chain
// reaches. The pass is built for AVX2 or the x86-64 baseline as the kernels are, picked as they pick.
//
//   engine_bench --benchmark_filter='w:3072'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/Quantile.h"
#include "tests/support/CountingHost.h"
#include "Trelvo.h"
#include "tests/support/TemplateWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMask = 0x150000;
constexpr int kBase = 100;
constexpr int64_t kBytesPerPixel = 12;
const std::vector<int> kFlat = {1000, 2500, 4000};

using bench::Quantile;
using BenchHost = testsupport::CountingHost;

// Threads of the streaming pass, one per lane, started once.
class StreamLanes {
public:
    explicit StreamLanes(int lanes) : lanes_(lanes), start_(lanes + 1), done_(lanes + 1)
    {
        for (int i = 0; i < lanes_; ++i)
            threads_.emplace_back([this, i] { Work(i); });
    }
    ~StreamLanes()
    {
        stop_ = true;
        start_.arrive_and_wait();
        for (auto& t : threads_)
            t.join();
    }
    void Run(std::function<void(int lane, int lanes)> body)
    {
        body_ = std::move(body);
        start_.arrive_and_wait();
        done_.arrive_and_wait();
    }

private:
    void Work(int lane)
    {
        for (;;) {
            start_.arrive_and_wait();
            if (stop_)
                return;
            body_(lane, lanes_);
            done_.arrive_and_wait();
        }
    }
    int lanes_;
    std::barrier<> start_;
    std::barrier<> done_;
    std::function<void(int, int)> body_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

struct Setup {
    int width = 0;
    int height = 0;
    size_t n = 0;
    fs::path dir;
    BenchHost host;
    ICalibration* engine = nullptr;
    std::vector<uint16_t> raw;
    std::vector<uint16_t> frame;
    std::vector<uint16_t> offset;
    std::vector<std::vector<uint16_t>> gain;
    std::unique_ptr<StreamLanes> lanes;
    std::string error;
    bool keep = false; // the work directory stays for inspection after a failed set-up

    ~Setup()
    {
        if (engine != nullptr)
            DestroyFpdCalibrationObj(engine);
        std::error_code ec;
        if (!keep)
            fs::remove_all(dir, ec);
    }
};

int LaneCount(bool autoLanes, size_t n)
{
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    if (autoLanes)
        return processors;
    return n <= 0x100000 ? 1 : 4; // the default configuration
}

// A panel with its own offset and gain per pixel; about 0.1 % single defects, a few clusters and two
// bad rows.
std::unique_ptr<Setup> MakeSetup(int width, int height, int product, bool autoLanes, int bits)
{
    auto s = std::make_unique<Setup>();
    s->width = width;
    s->height = height;
    s->n = static_cast<size_t>(width) * static_cast<size_t>(height);
    s->dir = fs::temp_directory_path() / ("engine_bench_" + std::to_string(width) + "x" + std::to_string(height) +
                                          (autoLanes ? "_auto" : "_default") + "_" + std::to_string(bits));
    fs::remove_all(s->dir);
    fs::create_directories(s->dir / "Correct" / "Default");
    {
        std::ofstream ini(s->dir / "calib.ini");
        ini << "[offset]\nCfg_Base=" << kBase << "\n[clipping]\nCfg_EnableClipping=1\nCfg_ClippingValue=16000\n";
        if (autoLanes) {
            ini << "[parellel]\n";
            for (const char* kind : {"Offset", "Gain", "OffsetAndGain", "Ghost", "Clipping"})
                ini << "Cfg_AutoParellelLanesOf" << kind << "=1\nCfg_ParellelLanesOf" << kind << "=0\n";
        }
    }
    const size_t n = s->n;
    std::vector<double> k(n);
    s->offset.resize(n);
    s->raw.resize(n);
    for (size_t i = 0; i < n; ++i) {
        s->offset[i] = static_cast<uint16_t>(200 + (i * 37) % 97);
        k[i] = (200 + static_cast<double>((i * 53) % 101)) / 250.0;
        const size_t y = i / static_cast<size_t>(width);
        const size_t x = i % static_cast<size_t>(width);
        const double scene = 1500.0 + 2.0 * static_cast<double>(x % 1000) + static_cast<double>(y % 1000);
        s->raw[i] = static_cast<uint16_t>(s->offset[i] + k[i] * scene + 0.5);
    }
    for (int e : kFlat) {
        std::vector<uint16_t> plane(n);
        for (size_t i = 0; i < n; ++i)
            plane[i] = static_cast<uint16_t>(k[i] * e + kBase + 0.5);
        s->gain.push_back(std::move(plane));
    }
    std::vector<uint8_t> map(n, 0);
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> any(static_cast<size_t>(width), n - 2 * static_cast<size_t>(width));
    for (size_t d = 0; d < n / 1000; ++d)
        map[any(rng)] = 255;
    for (int c = 0; c < 8; ++c) {
        const size_t at = any(rng);
        for (size_t j : {size_t{0}, size_t{1}, static_cast<size_t>(width) + 2})
            map[at + j] = 255;
    }
    for (int row : {height / 3, 2 * height / 3})
        for (int x = 0; x < width; ++x)
            map[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(x)] = 255;

    testsupport::TemplateWriter files(s->dir / "Correct" / "Default", width, height, static_cast<uint16_t>(product));
    std::vector<uint16_t> targets;
    for (int e : kFlat)
        targets.push_back(static_cast<uint16_t>(e + kBase));
    if (files.Offset(files.OffsetName(), s->offset).empty() ||
        files.Gain(files.GainName(), s->gain, targets, targets).empty() ||
        files.Defect(files.DefectName(), map).empty()) {
        s->error = "cannot write the templates";
        return s;
    }

    s->host.params[HostParamId::ProductCode] = product;
    s->host.params[HostParamId::BitDepth] = bits;
    s->host.params[HostParamId::FullImageWidth] = width;
    s->host.params[HostParamId::FullImageHeight] = height;
    s->host.params[HostParamId::FactoryTemplate] = 1;
    s->host.params[HostParamId::FrameCorrectOption] = static_cast<int32_t>(kMask);
    s->engine = CreateFpdCalibrationObj();
    const std::wstring work = (s->dir.wstring() + L"/");
    const struct {
        const char* name;
        std::function<int()> run;
    } steps[] = {
        {"Initialize",
         [&] { return s->engine->Initialize(&s->host, width, height, width, height, work.c_str(), nullptr, 1); }},
        {"SetSize", [&] { return s->engine->SetSize(width, height, 0, 0, width, height); }},
        {"PrepareCorrection", [&] { return s->engine->PrepareCorrection(kMask, 0, false); }},
    };
    for (const auto& step : steps) {
        const int r = step.run();
        if (r != ErrOk) {
            s->error = std::string(step.name) + " failed with " + std::to_string(r) + " (see " +
                       (s->dir / "calibration.log").string() + ")";
            s->keep = true;
            return s;
        }
    }
    s->frame = s->raw;
    s->lanes = std::make_unique<StreamLanes>(LaneCount(autoLanes, n));
    return s;
}

Setup& SetupOf(benchmark::State& state)
{
    static std::map<std::tuple<int, int, bool, int>, std::unique_ptr<Setup>> cache;
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const bool autoLanes = state.range(2) != 0;
    const int bits = static_cast<int>(state.range(3));
    auto& slot = cache[{w, h, autoLanes, bits}];
    if (!slot)
        slot = MakeSetup(w, h, w == 3072 ? 29 : 153, autoLanes, bits);
    return *slot;
}

void Report(benchmark::State& state, const Setup& s, bool autoLanes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.n) * kBytesPerPixel);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations())); // frames
    state.counters["lanes"] = LaneCount(autoLanes, s.n);
}

void Chain(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    ImageInfo info{};
    info.FreeSyncExpStatus = 255;
    const int64_t before = s.host.failed;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(s.raw.begin(), s.raw.end(), s.frame.begin());
        state.ResumeTiming();
        s.engine->PushImage(s.frame.data(), static_cast<uint32_t>(s.n * 2), &info);
    }
    if (s.host.failed != before)
        state.SkipWithError("a frame was delivered with ok false");
    Report(state, s, state.range(2) != 0);
}

volatile uint16_t g_zero = 0;

// Every input combined with an opaque zero: all bytes move, no arithmetic on the pixels. One loop
// body, built for AVX2 and for the baseline as the kernels' element-wise loops are.
struct StreamSlice {
    uint16_t* f;
    const uint16_t* o;
    const uint16_t* g0;
    const uint16_t* g1;
    const uint16_t* g2;
    size_t begin;
    size_t end;
    uint16_t zero;
};

[[gnu::always_inline]] inline void StreamBody(const StreamSlice& s)
{
    for (size_t i = s.begin; i < s.end; ++i)
        s.f[i] = static_cast<uint16_t>(s.f[i] ^ ((s.o[i] | s.g0[i] | s.g1[i] | s.g2[i]) & s.zero));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void StreamAvx2(const StreamSlice& s)
{
    StreamBody(s);
}
#endif

void StreamBaseline(const StreamSlice& s)
{
    StreamBody(s);
}

void StreamPass(const StreamSlice& s)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        StreamAvx2(s);
        return;
    }
#endif
    StreamBaseline(s);
}

// One streaming pass over the frame and the planes on the setup's lanes, a slice each.
void RunStream(Setup& s)
{
    const StreamSlice whole{
        s.frame.data(), s.offset.data(), s.gain[0].data(), s.gain[1].data(), s.gain[2].data(), 0, s.n, g_zero};
    s.lanes->Run([whole](int lane, int lanes) {
        StreamSlice slice = whole;
        const size_t part = whole.end / static_cast<size_t>(lanes);
        slice.begin = static_cast<size_t>(lane) * part;
        slice.end = lane == lanes - 1 ? whole.end : slice.begin + part;
        StreamPass(slice);
    });
}

void Stream(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state)
        RunStream(s);
    Report(state, s, state.range(2) != 0);
}

// The chain and its streaming pass one after the other in every iteration, each timed on its own:
// both see the same load, so the median of the per-iteration ratios (stream time / chain time) is
// steadier on a shared machine than the ratio of two separate runs. Counters: that median and its
// quartiles, and the median times.
void Paired(benchmark::State& state)
{
    Setup& s = SetupOf(state);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    ImageInfo info{};
    info.FreeSyncExpStatus = 255;
    const int64_t before = s.host.failed;
    const size_t n = s.n;
    std::vector<double> ratios;
    std::vector<double> chains;
    std::vector<double> streams;
    ratios.reserve(4096);
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::copy(s.raw.begin(), s.raw.end(), s.frame.begin());
        const auto t0 = Clock::now();
        s.engine->PushImage(s.frame.data(), static_cast<uint32_t>(n * 2), &info);
        const auto t1 = Clock::now();
        RunStream(s);
        const auto t2 = Clock::now();
        const double chain = std::chrono::duration<double, std::milli>(t1 - t0).count();
        const double stream = std::chrono::duration<double, std::milli>(t2 - t1).count();
        chains.push_back(chain);
        streams.push_back(stream);
        ratios.push_back(stream / chain);
    }
    if (s.host.failed != before)
        state.SkipWithError("a frame was delivered with ok false");
    state.counters["ratio"] = Quantile(ratios, 0.5);
    state.counters["ratio_q1"] = Quantile(ratios, 0.25);
    state.counters["ratio_q3"] = Quantile(ratios, 0.75);
    state.counters["chain_ms"] = Quantile(chains, 0.5);
    state.counters["stream_ms"] = Quantile(streams, 0.5);
    state.counters["lanes"] = LaneCount(state.range(2) != 0, s.n);
}

void RegisterAll()
{
    for (const auto& [w, h] : {std::pair{3072, 3072}, std::pair{4352, 3072}})
        for (int autoLanes : {1, 0})
            for (int bits : {14, 16}) {
                for (auto [name, fn] : {std::pair{"Chain", &Chain}, std::pair{"Chain.stream", &Stream},
                                        std::pair{"Chain.paired", &Paired}})
                    benchmark::RegisterBenchmark(name, fn)
                        ->Args({w, h, autoLanes, bits})
                        ->ArgNames({"w", "h", "auto", "bits"})
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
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
