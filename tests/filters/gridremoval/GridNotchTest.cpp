// The single-precision notch filters: the notch gain, line extension, moving average and ringing
// guard, and the filters on frames with a given detection result.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "filters/gridremoval/GridNotch.h"
#include "tests/filters/gridremoval/GridRig.h"

using namespace gridtest;
using gridremoval::GridRemovalState;

namespace {

// The guarded-notch record with its filter settings given, as ApplyGridRemoval completes them.
GridRemovalParams GuardedParams(int margin, int8_t ringing)
{
    GridRemovalParams p = Params(4, margin);
    p.RingingMethod = ringing;
    p.MaxPeaks = 1;
    p.DropRange = 0.00125;
    p.MagicNum = 13;
    p.SlopeRatio = 1.3f;
    p.SlopeLow = 0.82f;
    p.SlopeHigh = 1.18f;
    return p;
}

int MaxAbsDifference(const TestFrame& a, const TestFrame& b)
{
    int d = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        d = std::max(d, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    return d;
}

} // namespace

TEST(GridNotch, GainIsZeroAtThePeakAndOneHalfAtTheDocumentedDistance)
{
    // f = k / (2h - 2): with 2h - 2 = 200000 bins are 5e-6 apart, so 0.25 and 0.25 + 0.029435 are bins.
    const int32_t h = 100001;
    std::vector<float> g(h);
    const float peak = 0.25f;
    gridremoval::BuildNotchGain(g.data(), h, &peak, 1, 0.00125);
    EXPECT_EQ(g[50000], 0.0f);
    EXPECT_NEAR(g[50000 + 5887], 0.5f, 1e-4);
    EXPECT_NEAR(g[50000 - 5887], 0.5f, 1e-4);
    EXPECT_NEAR(g[0], 1.0f, 1e-6);

    // Each further peak multiplies its own notch in.
    const float peaks[2] = {0.25f, 0.4f};
    std::vector<float> two(h);
    gridremoval::BuildNotchGain(two.data(), h, peaks, 2, 0.00125);
    EXPECT_NEAR(two[80000], 0.0f, 1e-9);
    EXPECT_NEAR(two[50000 + 5887], 0.5f * (1.0 - std::exp(-std::pow(0.4 - 0.279435, 2) / 0.00125)), 1e-4);

    // A notch width that is no positive finite number makes no notch (no 0/0 at the peak).
    for (double width : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        gridremoval::BuildNotchGain(g.data(), h, &peak, 1, width);
        EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](float v) { return v == 1.0f; })) << width;
    }
}

TEST(GridNotch, ExtendsALineByMirrorOrEdgeRepetition)
{
    const uint16_t x[5] = {1, 2, 3, 4, 5};
    struct Case {
        int8_t method;
        std::vector<uint16_t> expected;
    } cases[] = {
        {2, {2, 1, 1, 2, 3, 4, 5, 5, 4}},
        {3, {3, 2, 1, 2, 3, 4, 5, 4, 3}},
        {-1, {1, 1, 1, 2, 3, 4, 5, 5, 5}},
        {7, {1, 1, 1, 2, 3, 4, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> out(9);
        gridremoval::ExtendLine(x, 5, 2, c.method, out.data());
        EXPECT_EQ(out, c.expected) << int{c.method};
    }
    // A border longer than the line folds back into it as often as it takes.
    const uint16_t y[3] = {10, 20, 30};
    std::vector<uint16_t> out(3 + 2 * 8);
    gridremoval::ExtendLine(y, 3, 8, 2, out.data());
    EXPECT_EQ(out, (std::vector<uint16_t>{20, 10, 10, 20, 30, 30, 20, 10, 10, 20, 30, 30, 20, 10, 10, 20, 30, 30, 20}));
    gridremoval::ExtendLine(y, 3, 8, 3, out.data());
    EXPECT_EQ(out, (std::vector<uint16_t>{10, 20, 30, 20, 10, 20, 30, 20, 10, 20, 30, 20, 10, 20, 30, 20, 10, 20, 30}));
}

TEST(GridNotch, MovingAverageEndRules)
{
    const uint16_t w[3] = {10, 20, 30};
    struct Case {
        int8_t rule;
        float expected[3];
    } cases[] = {
        {1, {13.3333f, 20.0f, 26.6667f}}, {2, {15.0f, 20.0f, 25.0f}},        {3, {13.3333f, 20.0f, 26.6667f}},
        {4, {16.6667f, 20.0f, 23.3333f}}, {-1, {13.3333f, 20.0f, 26.6667f}},
    };
    for (const Case& c : cases) {
        float s[3];
        gridremoval::MovingAverage(w, 3, 3, c.rule, s);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(s[i], c.expected[i], 1e-3) << int{c.rule} << " at " << i;
    }
    // Windows much longer than the line stay inside it under every rule.
    for (int8_t rule = 1; rule <= 4; ++rule) {
        float s[3];
        gridremoval::MovingAverage(w, 3, 41, rule, s);
        for (float v : s)
            EXPECT_TRUE(v >= 10.0f && v <= 30.0f) << int{rule} << ": " << v;
    }
}

TEST(GridNotch, RingingGuardSmoothsAroundSpikesOnly)
{
    std::vector<uint16_t> w(40, 1000);
    std::vector<float> s(40);
    gridremoval::MovingAverage(w.data(), 40, 13, 1, s.data());
    std::vector<float> plain = s;
    EXPECT_FALSE(gridremoval::GuardRinging(w.data(), s.data(), 40, 13, 1.3f, 0.82f, 1.18f));
    EXPECT_EQ(s, plain);

    w[20] = 4000;
    gridremoval::MovingAverage(w.data(), 40, 13, 1, s.data());
    EXPECT_TRUE(gridremoval::GuardRinging(w.data(), s.data(), 40, 13, 1.3f, 0.82f, 1.18f));
    EXPECT_FLOAT_EQ(s[20], 0.2f * 1000 + 0.6f * 4000 + 0.2f * 1000);
    EXPECT_FLOAT_EQ(s[19], 1000.0f); // median of five around the spike

    // Spikes in the first and last samples: medians near the ends read only the line, and the
    // end sample keeps its mean.
    for (size_t at : {size_t{0}, size_t{39}}) {
        std::vector<uint16_t> e(40, 1000);
        e[at] = 4000;
        gridremoval::MovingAverage(e.data(), 40, 13, 1, s.data());
        const float endMean = s[at];
        gridremoval::GuardRinging(e.data(), s.data(), 40, 13, 1.3f, 0.82f, 1.18f);
        EXPECT_EQ(s[at], endMean) << at;
    }
}

TEST(GridNotch, NoDecisionOrNoNotchLeavesTheFrame)
{
    ReleasedAfter released;
    const TestFrame in = WithGrid(SmoothFrame(96, 80, 2), true, 0.4, 60);
    auto guarded = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridNotchGuarded(s, f); };
    auto plainNotch = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridNotch(s, f); };

    EXPECT_EQ(Suppressed(GuardedParams(4, 0), in, GridDirection::None, 0.4f, -1.0f, guarded).pixels, in.pixels);
    for (double dropRange : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
        GridRemovalParams p = GuardedParams(4, 0);
        p.DropRange = dropRange;
        EXPECT_EQ(Suppressed(p, in, GridDirection::Rows, 0.4f, -1.0f, guarded).pixels, in.pixels);
        EXPECT_EQ(Suppressed(p, in, GridDirection::Rows, 0.4f, -1.0f, plainNotch).pixels, in.pixels);
    }
    // A notch transform of fewer than four samples has no gain of two bins (f = k / (2h - 2)).
    GridRemovalParams tiny = Params(2);
    tiny.BorderMethod = 0;
    tiny.LineRange = 3;
    tiny.DropRange = 0.00125;
    const TestFrame small = WithGrid(SmoothFrame(3, 2, 2), true, 0.4, 60);
    EXPECT_EQ(Suppressed(tiny, small, GridDirection::Rows, 0.4f, -1.0f, plainNotch).pixels, small.pixels);
    // No peak found (-1): gains of almost 1 everywhere.
    EXPECT_LE(MaxAbsDifference(Suppressed(GuardedParams(4, 0), in, GridDirection::Rows, -1.0f, -1.0f, guarded), in), 1);
}

TEST(GridNotch, SuppressesAlongTheDetectedDirectionOnly)
{
    ReleasedAfter released;
    const TestFrame content = SmoothFrame(256, 200, 2);
    const TestFrame in = WithGrid(content, false, 0.4, 60);
    const Area area = Area::Inside(in, 8);
    auto guarded = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridNotchGuarded(s, f); };
    const TestFrame columns = Suppressed(GuardedParams(8, 0), in, GridDirection::Columns, 0.4f, -1.0f, guarded);
    EXPECT_LT(Amplitude(columns, area, false, 0.4, 40), Amplitude(in, area, false, 0.4, 40) / 20);
    EXPECT_EQ(MarginDifferences(columns, in, area), 0);
    // Along rows the column grid is no grid: the rows pass almost unchanged.
    const TestFrame rows = Suppressed(GuardedParams(8, 0), in, GridDirection::Rows, 0.4f, -1.0f, guarded);
    EXPECT_GT(Amplitude(rows, area, false, 0.4, 40), Amplitude(in, area, false, 0.4, 40) * 0.9);
}

TEST(GridNotch, RingingGuardChangesNothingWithoutSpikesAndDividesEveryLineWithOne)
{
    ReleasedAfter released;
    const TestFrame in = WithGrid(SmoothFrame(128, 96, 2), true, 0.4, 40);
    auto guarded = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridNotchGuarded(s, f); };
    const TestFrame plain = Suppressed(GuardedParams(4, 0), in, GridDirection::Rows, 0.4f, -1.0f, guarded);
    for (int8_t rule : {1, 2, 3, 4, 9}) {
        SCOPED_TRACE(int{rule});
        EXPECT_EQ(Suppressed(GuardedParams(4, rule), in, GridDirection::Rows, 0.4f, -1.0f, guarded).pixels,
                  plain.pixels);
    }
    // Without a window there is no local mean: the lines pass plainly.
    GridRemovalParams noWindow = GuardedParams(4, 1);
    noWindow.MagicNum = 0;
    TestFrame spiky = in;
    spiky(50, 60) = 9000;
    const TestFrame spikyPlain = Suppressed(GuardedParams(4, 0), spiky, GridDirection::Rows, 0.4f, -1.0f, guarded);
    EXPECT_EQ(Suppressed(noWindow, spiky, GridDirection::Rows, 0.4f, -1.0f, guarded).pixels, spikyPlain.pixels);
    // One spike anywhere makes every line pass divided by its local mean.
    const TestFrame divided = Suppressed(GuardedParams(4, 1), spiky, GridDirection::Rows, 0.4f, -1.0f, guarded);
    EXPECT_NE(divided.pixels, spikyPlain.pixels);
    int changedRows = 0;
    for (int y = 4; y < 92; ++y) {
        bool differs = false;
        for (int x = 4; x < 124; ++x)
            differs = differs || divided(y, x) != spikyPlain(y, x);
        changedRows += differs;
    }
    EXPECT_GT(changedRows, 44);
}

TEST(GridNotch, BordersLongerThanTheLineAndTinyAreasStayInside)
{
    ReleasedAfter released;
    const TestFrame in = WithGrid(SmoothFrame(40, 30, 2), true, 0.4, 60);
    auto guarded = [](GridRemovalState& s, uint16_t* f) { gridremoval::SuppressGridNotchGuarded(s, f); };
    for (int8_t border : {0, 2, 3, -1}) {
        for (int8_t ringing : {0, 3, 4}) {
            SCOPED_TRACE(testing::Message() << "border " << int{border} << ", ringing " << int{ringing});
            GridRemovalParams p = GuardedParams(0, ringing);
            p.MarginLeft = 17;
            p.MarginRight = 20; // three columns left
            p.MarginTop = 5;
            p.BorderMethod = border;
            p.BufferSize = 40;
            p.MagicNum = 25;
            const TestFrame rows = Suppressed(p, in, GridDirection::Rows, 0.4f, -1.0f, guarded);
            const TestFrame columns = Suppressed(p, in, GridDirection::Columns, 0.4f, -1.0f, guarded);
            const Area area{17, 5, 3, 25};
            EXPECT_EQ(MarginDifferences(rows, in, area), 0);
            EXPECT_EQ(MarginDifferences(columns, in, area), 0);
        }
    }
}
