// Set-up of the grid-removal filter: lengths and windows read back, refusals, the completion of
// the mode defaults, and the life cycle of the process-wide state.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/filters/gridremoval/GridRig.h"

using namespace gridtest;

// In these cases FilterLength is the larger of the padded width and LineRange, and each window
// side the smaller of the frame side and LineRange. For mode 4 at 2000 by 1500 that makes 2064,
// and 1024 by 1024.
TEST(GridSetup, ReadsBackLengthsAndWindowsOfEachMode)
{
    // ReleaseGridRemoval runs in the destructor, so the process-wide state is released even when a
    // failed ASSERT leaves the test early.
    ReleasedAfter released;
    struct Case {
        const char* name;
        int8_t mode;
        int w, h;
        int lineRange, bufferSize, padded, nf, nd, windowW, windowH;
    } cases[] = {
        {"mode 0 (all reset values)", 0, 1000, 1000, 4096, 32, 1064, 4096, 4096, 1000, 1000},
        {"mode 4", 4, 1000, 1000, 1024, 32, 1064, 1064, 1024, 1000, 1000},
        {"mode 4, frame longer than LineRange both ways", 4, 2000, 1500, 1024, 32, 2064, 2064, 1024, 1024, 1024},
        {"mode 30 as mode 4", 30, 2000, 1500, 1024, 32, 2064, 2064, 1024, 1024, 1024},
        {"negative mode: LineRange 4096", -56, 1000, 1000, 4096, 32, 1064, 4096, 4096, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(InitGridRemoval(Params(c.mode), c.w, c.h), kGridSetupOk);
        const GridRemovalStatus st = GetGridRemovalStatus();
        EXPECT_TRUE(st.Ready);
        EXPECT_FALSE(st.DetectionDone);
        EXPECT_EQ(st.Params.LineRange, c.lineRange);
        EXPECT_EQ(st.Params.BufferSize, c.bufferSize);
        EXPECT_EQ(st.PaddedWidth, c.w + 64);
        EXPECT_EQ(st.PaddedHeight, c.h + 64);
        EXPECT_EQ(st.FilterLength, c.nf);
        EXPECT_EQ(st.DetectionLength, c.nd);
        EXPECT_EQ(st.WindowWidth, c.windowW);
        EXPECT_EQ(st.WindowHeight, c.windowH);
    }
}

// The margins leave 1200 - 30 - 10 = 1160 columns and 900 - 5 - 0 = 895 rows. The detection window
// is measured on the frame and not on this area, so it comes back 1200 wide and not 1160.
TEST(GridSetup, TakesTheProcessedAreaFromTheMarginsAndTheFullFrameWindowForModes10To13)
{
    ReleasedAfter released;
    GridRemovalParams p = Params(10);
    p.MarginLeft = 30;
    p.MarginRight = 10;
    p.MarginTop = 5;
    p.MarginBottom = 0;
    p.BorderMethod = 0;
    ASSERT_EQ(InitGridRemoval(p, 1200, 900), kGridSetupOk);
    GridRemovalStatus st = GetGridRemovalStatus();
    EXPECT_EQ(st.AreaLeft, 30);
    EXPECT_EQ(st.AreaTop, 5);
    EXPECT_EQ(st.AreaWidth, 1160);
    EXPECT_EQ(st.AreaHeight, 895);
    EXPECT_EQ(st.PaddedWidth, 1160); // no border extension
    EXPECT_EQ(st.FilterLength, 1160);
    // 900 rows are not more than LineRange: the whole frame is the window.
    EXPECT_EQ(st.WindowWidth, 1200);
    EXPECT_EQ(st.WindowHeight, 900);

    // Now both sides exceed 1024 and the window is cut to 1024 each way; in the first set-up the
    // 1200 columns alone did not cause that.
    ASSERT_EQ(InitGridRemoval(p, 2000, 1500), kGridSetupOk);
    st = GetGridRemovalStatus();
    EXPECT_EQ(st.WindowWidth, 1024);
    EXPECT_EQ(st.WindowHeight, 1024);
}

TEST(GridSetup, RefusesWhatLeavesNoProcessedAreaOrCannotBeTransformed)
{
    ReleasedAfter released;
    struct Case {
        const char* name;
        int w, h;
        int left, right, top, bottom;
        int32_t lineRange;
        int8_t mode;
        // Margins that add up to the frame side are already too much: 60 + 40 leave 0 of 100
        // columns. The detail mode's area is 101 - 50 - 50 = 1 column wide, which rounds down to 0
        // as an even count.
        int expected;
    } cases[] = {
        {"margins wider than the frame", 100, 80, 60, 40, 0, 0, -1, 4, kGridSetupNoArea},
        {"margins taking every row", 100, 80, 0, 0, 40, 40, -1, 4, kGridSetupNoArea},
        {"both margins negative", 100, 80, -10, -10, 0, 0, -1, 4, kGridSetupNoArea},
        {"one margin negative", 100, 80, 0, 0, -1, 0, -1, 4, kGridSetupNoArea},
        {"no frame", 0, 80, 0, 0, 0, 0, -1, 4, kGridSetupNoArea},
        {"LineRange 0 leaves no detection transform", 100, 80, 0, 0, 0, 0, 0, 4, kGridSetupNoWindows},
        {"one-pixel area in a detail mode: no even line", 101, 80, 50, 50, 0, 0, -1, 14, kGridSetupNoResources},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good set-up comes first, so that the checks below show a refused one taking readiness
        // away and not merely failing to give it.
        ASSERT_EQ(InitGridRemoval(Params(4), 64, 64), kGridSetupOk);
        GridRemovalParams p = Params(c.mode);
        p.MarginLeft = c.left;
        p.MarginRight = c.right;
        p.MarginTop = c.top;
        p.MarginBottom = c.bottom;
        p.LineRange = c.lineRange;
        EXPECT_EQ(InitGridRemoval(p, c.w, c.h), c.expected);
        EXPECT_FALSE(GetGridRemovalStatus().Ready);
        // A width of 0 still gets a frame of one column, so the pointer passed is not null; a null
        // frame is answered with NotReady too and would hide what is tested.
        TestFrame f = WithGrid(SmoothFrame(std::max(c.w, 1), c.h, 2), true, kBin450, 100);
        const TestFrame before = f;
        EXPECT_EQ(ApplyGridRemoval(f.data(), c.w, c.h), GridRemovalResult::NotReady);
        EXPECT_EQ(f.pixels, before.pixels);
    }
}

// A -1 in the table marks a field for which the group gives no default, so it must come back
// unset. The line and fine groups leave the score settings that way, and mode 8 leaves all the
// listed fields.
TEST(GridSetup, CompletesTheDefaultsOfEachGroupOnlyWhereAFieldIsNegative)
{
    ReleasedAfter released;
    // Only the completed parameters are checked, so a frame without a grid will do. ScratchLine
    // 410 is expected even for 64-pixel sides: the defaults are not fitted to the frame.
    const TestFrame flat(64, 64, 1000);
    struct Case {
        const char* name;
        int8_t mode;
        int8_t maxPeaks;
        int32_t scratchLine, marginZone;
        int8_t deputyPeaks;
        double minRatio;
        int32_t blankUnitSize;
    } cases[] = {
        {"general", 4, 1, 410, 131, 8, 2.0, 64},
        {"line", 1, 1, 220, 143, -1, -1.0, -1},
        {"fine", 16, 1, 51, 36, -1, -1.0, -1},
        {"mode 8: none", 8, -1, -1, -1, -1, -1.0, -1},
        {"any other mode: general", 77, 1, 410, 131, 8, 2.0, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(InitGridRemoval(Params(c.mode), 64, 64), kGridSetupOk);
        EXPECT_EQ(DetectGridOnTemplate(3, flat.pixels.data(), 64, 64), GridRemovalResult::Done);
        const GridRemovalParams& p = GetGridRemovalStatus().Params;
        EXPECT_EQ(p.MaxPeaks, c.maxPeaks);
        EXPECT_EQ(p.ScratchLine, c.scratchLine);
        EXPECT_EQ(p.MarginZone, c.marginZone);
        EXPECT_EQ(p.DeputyPeaks, c.deputyPeaks);
        EXPECT_EQ(p.MinRatio, c.minRatio);
        EXPECT_EQ(p.BlankUnitSize, c.blankUnitSize);
    }

    // Set fields stay; a MinRatio that is not a number takes the default; the peak counts are
    // limited to the six peaks and 32 candidates the state holds.
    GridRemovalParams p = Params(4);
    p.ScratchLine = 7;
    // NaN is not below zero in a comparison, so a plain test for a negative field would let it
    // through.
    p.MinRatio = std::numeric_limits<double>::quiet_NaN();
    p.MaxPeaks = 8;
    p.DeputyPeaks = 100;
    ASSERT_EQ(InitGridRemoval(p, 64, 64), kGridSetupOk);
    DetectGridOnTemplate(3, flat.pixels.data(), 64, 64);
    const GridRemovalParams& q = GetGridRemovalStatus().Params;
    EXPECT_EQ(q.ScratchLine, 7);
    EXPECT_EQ(q.MinRatio, 2.0);
    EXPECT_EQ(q.MaxPeaks, 6);
    EXPECT_EQ(q.DeputyPeaks, 32);
}

// Modes 0 and -56 get DropRange and the ringing settings, although Params turns the ringing guard
// off; mode 2 gets DropRange alone, modes 12 and 19 only MagicNum, and mode 8 none of the three.
TEST(GridSetup, SuppressionDefaultsDependOnTheFilterOfTheMode)
{
    ReleasedAfter released;
    // One frame goes through all the modes in turn, each starting from the pixels the last one
    // left; this is enough because only the parameters are checked.
    TestFrame f = WithGrid(SmoothFrame(64, 64, 0), true, kBin450, 50);
    struct Case {
        int8_t mode;
        double dropRange;
        int32_t magicNum;
        float slopeRatio;
    } cases[] = {
        {0, 0.00125, 13, 1.3f}, {-56, 0.00125, 13, 1.3f}, {2, 0.00125, -1, -1.0f},
        {8, -1.0, -1, -1.0f},   {12, -1.0, 60, -1.0f},    {19, -1.0, 60, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ASSERT_EQ(InitGridRemoval(Params(c.mode), 64, 64), kGridSetupOk);
        EXPECT_EQ(ApplyGridRemoval(f.data(), 64, 64), GridRemovalResult::Done);
        const GridRemovalParams& p = GetGridRemovalStatus().Params;
        EXPECT_EQ(p.DropRange, c.dropRange);
        EXPECT_EQ(p.MagicNum, c.magicNum);
        EXPECT_EQ(p.SlopeRatio, c.slopeRatio);
    }
}

TEST(GridSetup, LeavesTheFrameAloneBeforeSetUpAfterReleaseAndAtAnotherSize)
{
    ReleasedAfter released;
    // The state belongs to the process, so it is released first in case an earlier test left a
    // set-up behind.
    ReleaseGridRemoval();
    const TestFrame grid = WithGrid(SmoothFrame(128, 96, 2), true, kBin450, 100);
    TestFrame f = grid;
    EXPECT_EQ(ApplyGridRemoval(f.data(), 128, 96), GridRemovalResult::NotReady);
    EXPECT_EQ(DetectGridOnTemplate(3, f.data(), 128, 96), GridRemovalResult::NotReady);
    EXPECT_EQ(f.pixels, grid.pixels);

    ASSERT_EQ(InitGridRemoval(Params(4), 128, 96), kGridSetupOk);
    EXPECT_EQ(ApplyGridRemoval(nullptr, 128, 96), GridRemovalResult::NotReady);
    EXPECT_EQ(DetectGridOnTemplate(0, f.data(), 128, 96), GridRemovalResult::NotReady);
    EXPECT_FALSE(GetGridRemovalStatus().DetectionDone);
    // 96 by 128 has the same 12288 pixels as 128 by 96, so this result needs the sides compared
    // one by one and not by their product.
    EXPECT_EQ(ApplyGridRemoval(f.data(), 96, 128), GridRemovalResult::OtherSize);
    EXPECT_EQ(DetectGridOnTemplate(3, f.data(), 128, 95), GridRemovalResult::OtherSize);
    EXPECT_EQ(f.pixels, grid.pixels);
    EXPECT_FALSE(GetGridRemovalStatus().DetectionDone);

    ReleaseGridRemoval();
    ReleaseGridRemoval(); // harmless again
    EXPECT_FALSE(GetGridRemovalStatus().Ready);
    EXPECT_EQ(ApplyGridRemoval(f.data(), 128, 96), GridRemovalResult::NotReady);
    EXPECT_EQ(f.pixels, grid.pixels);
}

TEST(GridSetup, ASecondSetUpReplacesTheFirstAndForgetsItsDetection)
{
    ReleasedAfter released;
    // 110 / 256 puts the grid exactly on a bin of a 256-point transform.
    const TestFrame grid = WithGrid(SmoothFrame(256, 256, 2), true, 110.0 / 256, 100);
    GridRemovalParams p = Params(4);
    p.LineRange = 256;
    p.ScratchLine = 50;
    p.RingingMethod = 2;
    ASSERT_EQ(InitGridRemoval(p, 256, 256), kGridSetupOk);
    DetectGridOnTemplate(3, grid.pixels.data(), 256, 256);
    const GridRemovalStatus first = GetGridRemovalStatus();
    // Without a finished detection here, finding none after the second set-up would prove nothing.
    ASSERT_TRUE(first.DetectionDone);

    // Other mode, size and lengths: every buffer of the first set-up is freed before (ASan).
    ASSERT_EQ(InitGridRemoval(Params(13, 8), 300, 200), kGridSetupOk);
    const GridRemovalStatus second = GetGridRemovalStatus();
    EXPECT_FALSE(second.DetectionDone);
    EXPECT_EQ(second.FrameWidth, 300);
    // A margin of 8 on both sides leaves 300 - 16 = 284 columns.
    EXPECT_EQ(second.AreaWidth, 284);
    // Direction and peaks survive, but no suppression runs on them before a new detection.
    EXPECT_EQ(second.Peaks, first.Peaks);
    WithState([](gridremoval::GridRemovalState& s) { EXPECT_FALSE(s.CanSuppress()); });
}
