#pragma once
// Frames with a planted grid, measures of a grid's amplitude, and access to the filter's stages
// for the grid-removal tests.
#include <cmath>
#include <complex>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "filters/gridremoval/GridRemoval.h"
#include "filters/gridremoval/GridRemovalState.h"
#include "settings/GridRemovalParams.h"
#include "tests/support/TestFrame.h"

namespace gridtest {

// Bin 450 of a 1024-point detection, in cycles per pixel.
inline constexpr float kBin450 = 0.439453125f;

// The record as the configuration defaults leave it (reset values, ringing guard off), with the
// given mode and the same margin on all four sides.
inline GridRemovalParams Params(int8_t mode, int32_t margin = 0)
{
    GridRemovalParams p;
    p.RingingMethod = 0;
    p.Mode = mode;
    p.MarginLeft = p.MarginRight = p.MarginTop = p.MarginBottom = margin;
    return p;
}

// Score-detection settings of the general group, for modes whose group gives none.
inline void UseScoreSettings(GridRemovalParams& p)
{
    p.DeputyPeaks = 8;
    p.MinRatio = 2.0;
    p.BlankUnitSize = 64;
    p.BlankUnitCnt = 20;
    p.LeftSlope = 100;
    p.RightSlope = 100;
}

// Smooth content (a slow gradient and a broad bump, far below the grid frequencies) plus uniform
// integer noise of +-noise.
inline TestFrame SmoothFrame(int w, int h, int noise, uint32_t seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-noise, noise);
    TestFrame f(w, h);
    f.Fill([&](int y, int x) {
        const double u = static_cast<double>(x) / w - 0.5;
        const double v = static_cast<double>(y) / h - 0.5;
        return static_cast<int>(
                   std::lround(2000.0 + 400.0 * u + 250.0 * v + 300.0 * std::exp(-4.0 * (u * u + v * v)))) +
               (noise > 0 ? d(rng) : 0);
    });
    return f;
}

// The grid pattern alone: amplitude * cos(2 pi f t), t the column (rows true: the pattern varies
// along each row) or the row.
inline double GridValue(bool rows, double frequency, double amplitude, int y, int x)
{
    return amplitude * std::cos(2.0 * std::numbers::pi * frequency * (rows ? x : y));
}

// content + grid, rounded, everywhere in the frame.
inline TestFrame WithGrid(const TestFrame& content, bool rows, double frequency, double amplitude)
{
    TestFrame f = content;
    f.Fill([&](int y, int x) {
        return static_cast<int>(std::lround(content(y, x) + GridValue(rows, frequency, amplitude, y, x)));
    });
    return f;
}

// The frame's area rows top .. top+height-1, columns left .. left+width-1.
struct Area {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    static Area Inside(const TestFrame& f, int margin) { return {margin, margin, f.w - 2 * margin, f.h - 2 * margin}; }
};

// Mean over the lines of the area (rows when rows is true, else columns) of the amplitude of the
// frequency in the line, over the samples at least `guard` from the line's ends.
inline double Amplitude(const TestFrame& f, const Area& a, bool rows, double frequency, int guard = 64)
{
    const int lines = rows ? a.height : a.width;
    const int length = rows ? a.width : a.height;
    double total = 0.0;
    for (int l = 0; l < lines; ++l) {
        double mean = 0.0;
        for (int i = guard; i < length - guard; ++i)
            mean += rows ? f(a.top + l, a.left + i) : f(a.top + i, a.left + l);
        const int n = length - 2 * guard;
        mean /= n;
        std::complex<double> acc = 0.0;
        for (int i = guard; i < length - guard; ++i) {
            const double v = (rows ? f(a.top + l, a.left + i) : f(a.top + i, a.left + l)) - mean;
            acc += v * std::polar(1.0, -2.0 * std::numbers::pi * frequency * i);
        }
        total += 2.0 * std::abs(acc) / n;
    }
    return total / lines;
}

// RMS of a - b over the area less `guard` on each side.
inline double RmsDifference(const TestFrame& a, const TestFrame& b, const Area& r, int guard = 64)
{
    double sum = 0.0;
    int64_t n = 0;
    for (int y = r.top + guard; y < r.top + r.height - guard; ++y) {
        for (int x = r.left + guard; x < r.left + r.width - guard; ++x) {
            const double d = static_cast<double>(a(y, x)) - b(y, x);
            sum += d * d;
            ++n;
        }
    }
    return std::sqrt(sum / static_cast<double>(n));
}

// Pixels of a and b outside the area that differ.
inline int MarginDifferences(const TestFrame& a, const TestFrame& b, const Area& r)
{
    int n = 0;
    for (int y = 0; y < a.h; ++y) {
        for (int x = 0; x < a.w; ++x) {
            const bool inside = y >= r.top && y < r.top + r.height && x >= r.left && x < r.left + r.width;
            n += !inside && a(y, x) != b(y, x);
        }
    }
    return n;
}

// Runs fn(state) under the filter's lock: for setting detection results and calling stages.
template <typename Fn>
void WithState(Fn fn)
{
    std::lock_guard<std::mutex> lock(gridremoval::StateMutex());
    fn(gridremoval::State());
}

// Sets a detection result as if a detection had found it.
inline void ForceDetection(GridDirection direction, float peak0, float peak1 = -1.0f)
{
    WithState([&](gridremoval::GridRemovalState& s) {
        s.Direction = direction;
        s.Peaks = {peak0, peak1, -1.0f, -1.0f, -1.0f, -1.0f};
        s.DetectionDone = 1;
    });
}

// Sets the filter up, fixes the detection result and runs one stage(state, pixels) on a copy of
// the frame.
template <typename Stage>
TestFrame Suppressed(const GridRemovalParams& p, const TestFrame& in, GridDirection direction, float peak0, float peak1,
                     Stage stage)
{
    EXPECT_EQ(InitGridRemoval(p, in.w, in.h), kGridSetupOk);
    ForceDetection(direction, peak0, peak1);
    TestFrame out = in;
    WithState([&](gridremoval::GridRemovalState& s) { stage(s, out.data()); });
    return out;
}

// Releases the filter at the end of each test of a fixture.
struct ReleasedAfter {
    ~ReleasedAfter() { ReleaseGridRemoval(); }
};

} // namespace gridtest
