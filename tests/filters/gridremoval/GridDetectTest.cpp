// Grid frequency detection: direction and peaks of the spread and score searches, the kept peaks
// of the grid template, and the inputs that leave no spectrum to search.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "filters/gridremoval/GridRemovalState.h"
#include "tests/filters/gridremoval/GridRig.h"

using namespace gridtest;

namespace {

// 1024 x 1024 rows of round(1000 + sum of a * cos(2 pi bin i / 1024)) with +-2 noise.
TestFrame RowGrids(std::initializer_list<std::pair<int, double>> grids, int size = 1024)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-2, 2);
    TestFrame f(size, size);
    f.Fill([&](int, int x) {
        double v = 1000.0;
        for (const auto& [bin, a] : grids)
            v += a * std::cos(2.0 * std::numbers::pi * bin * x / 1024.0);
        return static_cast<int>(std::lround(v)) + noise(rng);
    });
    return f;
}

GridRemovalStatus Detect(const GridRemovalParams& p, const TestFrame& f)
{
    EXPECT_EQ(InitGridRemoval(p, f.w, f.h), kGridSetupOk);
    EXPECT_EQ(DetectGridOnTemplate(3, f.pixels.data(), f.w, f.h), GridRemovalResult::Done);
    return GetGridRemovalStatus();
}

} // namespace

TEST(GridDetect, Mode8FixesColumnsAndTwoFrequenciesWhateverTheFrame)
{
    ReleasedAfter released;
    for (const TestFrame& f : {TestFrame(256, 128, 0), RowGrids({{450, 100.0}}, 256)}) {
        const GridRemovalStatus st = Detect(Params(8), f);
        EXPECT_EQ(st.Direction, GridDirection::Columns);
        // The grid at 0.5 - 0.0996428579 cycles per pixel; the second entry is no frequency.
        EXPECT_NEAR(st.Peaks[0], 0.4003571421, 1e-7);
        EXPECT_NEAR(st.Peaks[1], -0.403214276, 1e-7);
        EXPECT_TRUE(st.DetectionDone);
    }
}

TEST(GridDetect, FindsTheRowGridAndItsTransposeByScoreAndBySpread)
{
    ReleasedAfter released;
    const TestFrame rows = RowGrids({{450, 100.0}});
    const TestFrame columns = rows.Transposed();
    struct Case {
        const char* name;
        int8_t mode;
        const TestFrame& frame;
        GridDirection direction;
    } cases[] = {
        {"score, rows", 4, rows, GridDirection::Rows},
        {"score, columns", 4, columns, GridDirection::Columns},
        {"spread at bin 1800 of 4096", 1, rows, GridDirection::Rows},
        {"spread, columns", 5, columns, GridDirection::Columns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridRemovalStatus st = Detect(Params(c.mode), c.frame);
        EXPECT_EQ(st.Direction, c.direction);
        EXPECT_EQ(st.Peaks[0], kBin450);
        EXPECT_TRUE(st.DetectionDone);
        if (c.mode == 4) {
            for (int i = 1; i < 6; ++i)
                EXPECT_EQ(st.Peaks[i], -1.0f) << i;
        }
    }
}

TEST(GridDetect, KeepsSeveralPeaksStrongestFirstAndNoneWithinTheMarginZone)
{
    ReleasedAfter released;
    GridRemovalParams score = Params(4);
    score.MaxPeaks = 2;
    score.ScratchLine = 100;
    GridRemovalStatus st = Detect(score, RowGrids({{300, 60.0}, {450, 100.0}}));
    EXPECT_EQ(st.Peaks[0], kBin450);
    EXPECT_EQ(st.Peaks[1], 300.0f / 1024);
    EXPECT_EQ(st.Peaks[2], -1.0f);

    // The spread search takes the second maximum outside 143 bins of the first: not bin 400.
    GridRemovalParams spread = Params(5);
    spread.MaxPeaks = 2;
    st = Detect(spread, RowGrids({{400, 60.0}, {450, 100.0}}));
    EXPECT_EQ(st.Peaks[0], kBin450);
    EXPECT_GE(std::abs(st.Peaks[1] * 1024 - 450), 143.0f);
}

TEST(GridDetect, DecidesNothingOnAFlatFrameOrWithoutCandidatesAndKeepsThePeaks)
{
    ReleasedAfter released;
    const TestFrame grid = RowGrids({{450, 100.0}});
    GridRemovalParams independent = Params(4);
    independent.Independent = true;
    ASSERT_EQ(Detect(independent, grid).Peaks[0], kBin450);

    struct Case {
        const char* name;
        int8_t deputyPeaks;
        int32_t leftSlope;
        bool flat;
    } cases[] = {
        {"flat frame", -1, -1, true},
        {"DeputyPeaks 0", 0, -1, false},
        {"LeftSlope 0: empty slope sum", -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridRemovalParams p = independent;
        p.DeputyPeaks = c.deputyPeaks;
        p.LeftSlope = c.leftSlope;
        ASSERT_EQ(InitGridRemoval(p, 1024, 1024), kGridSetupOk);
        TestFrame f = c.flat ? TestFrame(1024, 1024, 1000) : grid;
        const TestFrame before = f;
        EXPECT_EQ(ApplyGridRemoval(f.data(), 1024, 1024), GridRemovalResult::Done);
        const GridRemovalStatus st = GetGridRemovalStatus();
        EXPECT_EQ(st.Direction, GridDirection::None);
        EXPECT_FALSE(st.DetectionDone);
        EXPECT_EQ(st.Peaks[0], kBin450);
        EXPECT_EQ(f.pixels, before.pixels);
    }
}

TEST(GridDetect, TheTemplatePeaksStayUnlessEveryFrameIsIndependent)
{
    ReleasedAfter released;
    const TestFrame at450 = RowGrids({{450, 100.0}});
    const TestFrame at430 = RowGrids({{430, 100.0}});
    for (bool independent : {false, true}) {
        SCOPED_TRACE(independent ? "independent" : "template peaks");
        GridRemovalParams p = Params(4);
        p.Independent = independent;
        ASSERT_EQ(Detect(p, at450).Peaks[0], kBin450);
        TestFrame f = at430;
        ApplyGridRemoval(f.data(), 1024, 1024);
        const GridRemovalStatus st = GetGridRemovalStatus();
        EXPECT_EQ(st.Direction, GridDirection::Rows);
        EXPECT_EQ(st.Peaks[0], independent ? 430.0f / 1024 : kBin450);
    }
}

TEST(GridDetect, SpectraOfFewerThanTwoBinsOrAnEmptyBandDecideNothing)
{
    ReleasedAfter released;
    const TestFrame grid = RowGrids({{450, 100.0}}, 256);
    struct Case {
        const char* name;
        int8_t mode;
        int32_t lineRange;
        int32_t scratchLine;
        int32_t blankUnitSize;
    } cases[] = {
        {"score, LineRange 1: no bin", 4, 1, -1, -1},   {"score, LineRange 3: one bin", 4, 3, -1, -1},
        {"spread, LineRange 2: one bin", 5, 2, -1, -1}, {"spread, ScratchLine beyond the spectrum", 5, 256, 200, -1},
        {"spread, ScratchLine at h", 5, 256, 128, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridRemovalParams p = Params(c.mode);
        p.LineRange = c.lineRange;
        p.ScratchLine = c.scratchLine;
        p.BlankUnitSize = c.blankUnitSize;
        const GridRemovalStatus st = Detect(p, grid);
        EXPECT_EQ(st.Direction, GridDirection::None);
        EXPECT_FALSE(st.DetectionDone);
    }
}

TEST(GridDetect, BlockLevelsOfNoBlocksFallBackToTheLastBin)
{
    ReleasedAfter released;
    for (int32_t blocks : {0, 1, 20}) {
        for (int32_t size : {0, 1, 64, 600}) {
            SCOPED_TRACE(testing::Message() << "BlankUnitSize " << size << ", BlankUnitCnt " << blocks);
            GridRemovalParams p = Params(4);
            p.BlankUnitSize = size;
            p.BlankUnitCnt = blocks;
            const GridRemovalStatus st = Detect(p, RowGrids({{450, 100.0}}));
            EXPECT_EQ(st.Direction, GridDirection::Rows);
            EXPECT_EQ(st.Peaks[0], kBin450);
        }
    }
}

TEST(GridDetect, AFullFrameLineLongerThanTheNotchLineEntersWithItsFirstSamplesOnly)
{
    ReleasedAfter released;
    // Modes 10 to 13 analyse the full frame: with margins wider than the border extension and a
    // frame longer than LineRange in one direction only, its rows (1400) outgrow the notch line
    // (max(1000 + 64, 600 + 64, 1024) = 1064). The transform reads the first 1024.
    GridRemovalParams p = Params(12);
    p.MarginLeft = p.MarginRight = 200;
    TestFrame f(1400, 600);
    const TestFrame grid = RowGrids({{450, 100.0}});
    f.Fill([&](int y, int x) { return grid(y, x % 1024); });
    ASSERT_EQ(InitGridRemoval(p, 1400, 600), kGridSetupOk);
    ASSERT_EQ(GetGridRemovalStatus().FilterLength, 1064);
    EXPECT_EQ(ApplyGridRemoval(f.data(), 1400, 600), GridRemovalResult::Done);
    const GridRemovalStatus st = GetGridRemovalStatus();
    EXPECT_EQ(st.Direction, GridDirection::Rows);
    EXPECT_EQ(st.Peaks[0], kBin450);
}

TEST(GridDetect, ASpreadBandOfOneBinChoosesRowsWithThePeakAtItsOnlyBin)
{
    ReleasedAfter released;
    // ND 256, h 128: the band is bin 127 alone, whose spreads are not a number. The grid lies in
    // the columns, so only the one-bin rule can give Rows.
    const TestFrame columns = RowGrids({{450, 100.0}}, 256).Transposed();
    for (int8_t maxPeaks : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "MaxPeaks " << int{maxPeaks});
        GridRemovalParams p = Params(5);
        p.LineRange = 256;
        p.ScratchLine = 127;
        p.MaxPeaks = maxPeaks;
        p.MarginZone = 0;
        const GridRemovalStatus st = Detect(p, columns);
        EXPECT_EQ(st.Direction, GridDirection::Rows);
        EXPECT_EQ(st.Peaks[0], 127.0f / 256);
        // The second scan, 128 .. 127 and 127 .. 127 with no margin zone, finds bin 127 again.
        if (maxPeaks == 2) {
            EXPECT_EQ(st.Peaks[1], 127.0f / 256);
        }
        EXPECT_TRUE(st.DetectionDone);
    }
}

TEST(GridDetect, SlopeRatiosAverageExactlyTheBinsOfTheirWindows)
{
    // A level spectrum of 1 with a candidate of 20 at bin 300 of 512 and marked bins at both ends
    // of each window: 3 at bin 0, 5 at bin 290, 7 at bin 310, 4 at bin 511. Every ratio is worked out
    // as (bins in the window) * 20 / (sum of the window).
    constexpr int32_t h = 512;
    float S[h];
    std::fill(S, S + h, 1.0f);
    S[0] = 3.0f;
    S[290] = 5.0f;
    S[300] = 20.0f;
    S[310] = 7.0f;
    S[511] = 4.0f;
    struct Case {
        const char* name;
        int32_t left;
        int32_t right;
        double score;
    } cases[] = {
        // 290 .. 299 (sum 14) and 301 .. 310 (sum 16).
        {"ten bins each side", 10, 10, 200.0 / 14 + 200.0 / 16},
        // LeftSlope 300 is not below 300: 0 .. 299 (sum 306); RightSlope 212 is not below 512 - 300:
        // 301 .. 511 (211 bins, sum 220).
        {"clamped to both ends", 300, 212, 6000.0 / 306 + 4220.0 / 220},
        // 1 .. 299 (299 bins, sum 303) and 301 .. 510 (210 bins, sum 216).
        {"one short of both ends", 299, 210, 5980.0 / 303 + 4200.0 / 216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridRemovalParams p = Params(4);
        UseScoreSettings(p);
        p.ScratchLine = 100;
        p.MarginZone = 131;
        p.LeftSlope = c.left;
        p.RightSlope = c.right;
        uint8_t mask[h];
        gridremoval::ScoreCandidate slots[1];
        const float score = gridremoval::ScoreDirection(p, S, h, mask, slots, 1);
        EXPECT_EQ(slots[0].index, 300);
        EXPECT_NEAR(score, c.score, 1e-4);
    }
}

// The detection transforms lines shorter than their length in the buffers that the suppression's
// inverse transforms fill: a frame's spectra are the same on the first frame after set-up and after
// other frames were filtered, for the full-length (modes 0 to 3) and the square detection, on a
// square frame and on one whose columns are shorter than its rows.
TEST(GridDetect, AFramesSpectraDoNotDependOnTheFramesFilteredBefore)
{
    ReleasedAfter released;
    auto rows = [](const TestFrame& f, int height) {
        TestFrame out(f.w, height);
        out.Fill([&](int y, int x) { return f(y, x); });
        return out;
    };
    auto spectra = [] {
        std::lock_guard<std::mutex> lock(gridremoval::StateMutex());
        const gridremoval::GridRemovalState& s = gridremoval::State();
        return std::vector<float>(s.SpectrumSums.data(), s.SpectrumSums.data() + 2 * (s.DetectionLength / 2));
    };
    for (int height : {1024, 600}) {
        const TestFrame f = rows(RowGrids({{450, 100.0}}), height);
        const TestFrame other = rows(RowGrids({{300, 900.0}, {470, 600.0}}), height);
        for (int8_t mode : {0, 2, 4}) {
            SCOPED_TRACE(testing::Message() << "mode " << int{mode} << ", height " << height);
            GridRemovalParams p = Params(mode);
            p.Independent = true;
            ASSERT_EQ(InitGridRemoval(p, f.w, f.h), kGridSetupOk);
            TestFrame first = f;
            ASSERT_EQ(ApplyGridRemoval(first.data(), f.w, f.h), GridRemovalResult::Done);
            const std::vector<float> before = spectra();
            TestFrame between = other;
            ApplyGridRemoval(between.data(), f.w, f.h);
            TestFrame again = f;
            ApplyGridRemoval(again.data(), f.w, f.h);
            EXPECT_EQ(spectra(), before);
            EXPECT_EQ(again.pixels, first.pixels);
        }
    }
}

// The mean column spectrum of a frame whose columns are shorter than its rows (and than the
// transform), after a frame was filtered, against the sums written out: each column less its mean,
// times the Hann taper, zero-padded to ND.
TEST(GridDetect, ShortColumnsAreTransformedZeroPadded)
{
    ReleasedAfter released;
    const TestFrame f = WithGrid(SmoothFrame(1024, 600, 2), false, kBin450, 60);
    GridRemovalParams p = Params(0);
    p.Independent = true;
    ASSERT_EQ(InitGridRemoval(p, f.w, f.h), kGridSetupOk);
    TestFrame between = WithGrid(SmoothFrame(1024, 600, 2, 3), true, 0.3, 900);
    ApplyGridRemoval(between.data(), f.w, f.h);
    TestFrame again = f;
    ApplyGridRemoval(again.data(), f.w, f.h);
    std::lock_guard<std::mutex> lock(gridremoval::StateMutex());
    const gridremoval::GridRemovalState& s = gridremoval::State();
    const int nd = s.DetectionLength;
    ASSERT_EQ(nd, 4096);
    const int h = nd / 2;
    for (int k : {0, 1, 9, 450, 1800, 2047}) {
        double sum = 0.0;
        for (int x = 0; x < f.w; ++x) {
            double mean = 0.0;
            for (int y = 0; y < f.h; ++y)
                mean += f(y, x);
            mean /= f.h;
            std::complex<double> acc = 0.0;
            for (int y = 0; y < f.h; ++y) {
                const double taper = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * (y + 1) / (f.h + 1.0)));
                acc += (f(y, x) - mean) * taper * std::polar(1.0, -2.0 * std::numbers::pi * k * y / nd);
            }
            sum += std::abs(acc);
        }
        const double expected = sum / f.w;
        EXPECT_NEAR(s.SpectrumSums[static_cast<size_t>(h + k)], expected, 1e-3 * expected + 0.05) << "bin " << k;
    }
}
