// Every mode through ApplyGridRemoval: the planted grid is found and suppressed, the content and
// the margins are kept.
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/filters/gridremoval/GridRig.h"

using namespace gridtest;

namespace {

// 450 whole periods fit a line of 1024 samples, and 450 / 1024 = 0.439453125 is exact in a float,
// so the reported peak can be compared for equality.
constexpr int kSize = 1024;
constexpr int kMargin = 16;
constexpr double kMode8Grid = 0.4004; // mode 8's fixed grid frequency

GridRemovalParams ModeParams(int8_t mode, int margin)
{
    GridRemovalParams p = Params(mode, margin);
    // The fine group gives the score detection no settings of its own.
    if (mode == 10 || mode == 16 || mode == 17)
        UseScoreSettings(p);
    return p;
}

// A row grid in these modes is still detected and reported, but the pixels must come back
// untouched.
bool BandOnly(int8_t mode)
{
    return mode >= 8 && mode <= 11;
}

} // namespace

TEST(GridModes, EveryModeFindsAndSuppressesThePlantedGridAndKeepsTheRest)
{
    ReleasedAfter released;
    const TestFrame content = SmoothFrame(kSize, kSize, 2);
    const Area area = Area::Inside(content, kMargin);
    // The last value lies outside 0 to 20 and must still be set up, detect in both directions and
    // filter like the others.
    const int8_t modes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, -56};
    for (int8_t mode : modes) {
        for (bool rows : {true, false}) {
            if (mode == 8 && rows)
                continue; // mode 8 always works along columns
            // An int8_t would be streamed as a character; int{mode} makes the trace show the
            // number.
            SCOPED_TRACE(testing::Message() << "mode " << int{mode} << (rows ? ", row grid" : ", column grid"));
            const double frequency = mode == 8 ? kMode8Grid : kBin450;
            const TestFrame in = WithGrid(content, rows, frequency, 100);
            ASSERT_EQ(InitGridRemoval(ModeParams(mode, kMargin), kSize, kSize), kGridSetupOk);
            TestFrame out = in;
            // No template was given beforehand, so this call has to find the grid on the frame
            // itself before filtering it in place. The status is therefore read afterwards, and
            // the input is kept in its own copy.
            ASSERT_EQ(ApplyGridRemoval(out.data(), kSize, kSize), GridRemovalResult::Done);
            const GridRemovalStatus st = GetGridRemovalStatus();
            EXPECT_EQ(st.Direction, rows ? GridDirection::Rows : GridDirection::Columns);
            // Mode 8 reports 0.4003571, which is 0.000043 from the planted 0.4004 and so inside
            // the tolerance.
            if (mode == 8)
                EXPECT_NEAR(st.Peaks[0], kMode8Grid, 1e-4);
            else
                EXPECT_EQ(st.Peaks[0], kBin450);
            EXPECT_EQ(MarginDifferences(out, in, area), 0);
            // With nothing filtered, the amplitude ratio below would be 1 and miss its limit of
            // 20.
            if (BandOnly(mode) && rows) {
                EXPECT_EQ(out.pixels, in.pixels); // the band filter works on columns only
                continue;
            }
            const double factor = Amplitude(in, area, rows, frequency) / Amplitude(out, area, rows, frequency);
            // Measured against the content without the grid, so both leftover grid and damaged
            // content count. A 20-fold cut leaves an amplitude of 5, whose RMS alone is 5 /
            // sqrt(2) = 3.5, so the limit of 2.0 is the stricter one.
            const double rms = RmsDifference(out, content, area);
            EXPECT_GE(factor, 20.0);
            EXPECT_LE(rms, 2.0);
            std::printf("mode %3d %s grid: amplitude down %.0f-fold, content RMS change %.2f\n", int{mode},
                        rows ? "row   " : "column", factor, rms);
        }
    }
}

TEST(GridModes, WaveletModesKeepAConstantAreaAndTheLastOddLine)
{
    ReleasedAfter released;
    // Mode 8 reports columns and its fixed frequency even on a constant frame, so its filter has a
    // direction to work in here too and must still return exactly 2200.
    const TestFrame flat(300, 260, 2200);
    // 301 x 257 less margins of 16: W' = 269 and H' = 225, both odd.
    const TestFrame content = SmoothFrame(301, 257, 2);
    const Area area = Area::Inside(content, kMargin);
    for (int8_t mode = 8; mode <= 19; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode});
        ASSERT_EQ(InitGridRemoval(ModeParams(mode, kMargin), 300, 260), kGridSetupOk);
        TestFrame out = flat;
        ApplyGridRemoval(out.data(), 300, 260);
        EXPECT_EQ(out.pixels, flat.pixels);
        // Modes 8 to 11 leave a row grid alone, so the check below that the pixels changed would
        // fail for them.
        if (mode < 12)
            continue;
        for (bool rows : {true, false}) {
            const TestFrame in = WithGrid(content, rows, kBin450, 100);
            // The set-up belongs to one frame size, so it is repeated after the 300 x 260 frame.
            ASSERT_EQ(InitGridRemoval(ModeParams(mode, kMargin), 301, 257), kGridSetupOk);
            out = in;
            ApplyGridRemoval(out.data(), 301, 257);
            // Without a decision the frame would stay as it was, and the checks of the last lines
            // would pass without proving anything.
            ASSERT_EQ(GetGridRemovalStatus().Direction, rows ? GridDirection::Rows : GridDirection::Columns);
            EXPECT_NE(out.pixels, in.pixels);
            // Pairs of lines cover 224 of the 225 rows and 268 of the 269 columns. Row 16 + 225 -
            // 1 = 240 and column 16 + 269 - 1 = 284 have no partner and must keep their input
            // values, grid included.
            for (int x = area.left; x < area.left + area.width; ++x)
                EXPECT_EQ(out(area.top + area.height - 1, x), in(area.top + area.height - 1, x));
            for (int y = area.top; y < area.top + area.height; ++y)
                EXPECT_EQ(out(y, area.left + area.width - 1), in(y, area.left + area.width - 1));
        }
    }
}

TEST(GridModes, BandModesNotchTheColumnGridWhereTheDetectionReportsIt)
{
    ReleasedAfter released;
    // Grids at bins 450 and 400 of 1024: a notch at 0.5 - p instead (0.061 and 0.109 cycles per
    // pixel) would leave most of either. Mode 8 reports its fixed frequency.
    const TestFrame content = SmoothFrame(kSize, kSize, 2);
    const Area area = Area::Inside(content, kMargin);
    const struct {
        int8_t mode;
        double frequency;
    } cases[] = {{8, kMode8Grid},    {9, kBin450},  {9, 400.0 / 1024}, {10, kBin450},
                 {10, 400.0 / 1024}, {11, kBin450}, {11, 400.0 / 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << ", grid at " << c.frequency);
        GridRemovalParams p = ModeParams(c.mode, kMargin);
        // Bin 400 lies below that start, so its grid would otherwise be outside the searched bins.
        if (c.mode == 9)
            p.ScratchLine = 100; // the general group starts at bin 410
        const TestFrame in = WithGrid(content, false, c.frequency, 100);
        ASSERT_EQ(InitGridRemoval(p, kSize, kSize), kGridSetupOk);
        TestFrame out = in;
        ASSERT_EQ(ApplyGridRemoval(out.data(), kSize, kSize), GridRemovalResult::Done);
        const GridRemovalStatus st = GetGridRemovalStatus();
        ASSERT_EQ(st.Direction, GridDirection::Columns);
        // Bins of 1024 are 0.00098 apart, so a peak one bin off fails, while mode 8's 0.000043
        // passes.
        EXPECT_NEAR(st.Peaks[0], c.frequency, 1e-4);
        // A correct peak in the status does not show where the notch was placed, so the grid left
        // in the pixels is measured as well.
        EXPECT_GE(Amplitude(in, area, false, c.frequency) / Amplitude(out, area, false, c.frequency), 20.0);
        EXPECT_LE(RmsDifference(out, content, area), 2.0);
    }
}
