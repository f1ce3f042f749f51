// Tests of the configuration record.
#include "settings/CalibrationConfig.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using G = GhostCoefficients;

// Pins the state before SetDefaults runs. Several fields differ from the defaults that
// RecordDefaults checks: RingingMethod is -1 here and 0 there, Base is 0 here and 100 there. A
// test that reads a file into a merely constructed record therefore starts from other values than
// one that called SetDefaults.
TEST(CalibrationConfigTest, ConstructionPresetsOnlyTheFilterRecords)
{
    const CalibrationConfig c;
    EXPECT_EQ(c.GridLine.GridRemoval.Mode, 0);
    EXPECT_EQ(c.GridLine.GridRemoval.MaxPeaks, -1);
    EXPECT_EQ(c.GridLine.GridRemoval.RingingMethod, -1);
    EXPECT_EQ(c.GridLine.GridRemoval.DropRange, -1.0);
    EXPECT_EQ(c.GridLine.GridRemoval.MarginLeft, 0);
    const OdmlParams zero{};
    // The comparison covers the whole object, padding included, so the constructor has to clear
    // the record as raw bytes rather than member by member.
    EXPECT_EQ(std::memcmp(&c.Odml, &zero, sizeof zero), 0);
    EXPECT_EQ(c.Base, 0);
    EXPECT_TRUE(c.CalibPath.empty());
}

// The first two rows share product 58 and differ in the sub-product, which changes the base column
// but not the interval. The third row shows another interval, 600.
TEST(CalibrationConfigTest, GhostDefaultsByProduct)
{
    struct Case {
        int product, subProduct;
        double a, b, c, d, k, interval;
    };
    const Case cases[] = {
        {58, 0, 0.619, -0.2326, 0.3639, -0.0357, 1.04, 300.0},
        {58, 5, 0.7631, -0.0391, 0.2148, -0.0059, 1.0, 300.0},
        {1, 0, 0.7239, 0.0001061, -0.4875, -0.08906, 1.0, 600.0},
    };
    for (const Case& t : cases) {
        CalibrationConfig c;
        c.SetDefaults(t.product, t.subProduct, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
        // The order must follow the row order of Ghost.Values, since the loop uses the row number
        // as the index. The list has five entries, so a larger G::RowCount needs a further value
        // here, or the loop reads past the end.
        const double expected[] = {t.a, t.b, t.c, t.d, t.k};
        for (int row = 0; row < G::RowCount; ++row)
            EXPECT_DOUBLE_EQ(c.Ghost.Values[row][G::Base], expected[row]) << t.product << "/" << t.subProduct;
        EXPECT_DOUBLE_EQ(c.GhostIntervalTime, t.interval);
        // These columns are checked inside the loop against fixed numbers: the three products
        // share them, and the base column alone varies.
        EXPECT_DOUBLE_EQ(c.Ghost.Values[G::A][G::Post], 0.4091);
        EXPECT_DOUBLE_EQ(c.Ghost.Values[G::K][G::Post], 1.1);
        EXPECT_DOUBLE_EQ(c.Ghost.Values[G::C][G::Post_7_1], 0.1519);
        EXPECT_DOUBLE_EQ(c.Ghost.Values[G::D][G::Post_7_2], -0.1028);
    }
}

TEST(CalibrationConfigTest, KeyAreasAndDefectFlagsFromArguments)
{
    CalibrationConfig c;
    // The arguments after the sub-product are two rectangles in the order left, top, right,
    // bottom: 1 to 4 for the dummy and 5 to 8 for the info dummy. The bool true goes with a
    // cleared double-line flag, the final 1 with a set coordinates flag.
    c.SetDefaults(11, 0, 1, 2, 3, 4, 5, 6, 7, 8, true, 1);
    EXPECT_EQ(c.KeyAreas.DefKeyArea.BeginX, -1280);
    EXPECT_EQ(c.KeyAreas.GainKeyArea.BeginY, -320);
    EXPECT_EQ(c.KeyAreas.GainKeyArea.EndX, -640);
    EXPECT_EQ(c.KeyAreas.GainKeyArea.EndY, 320);
    EXPECT_FALSE(c.Defect.EnableDoubleBadLineDefect);
    EXPECT_TRUE(c.Defect.EnableDefectDetailCoordinates);
    const MarginRect& dummy = c.NonFullField.NFFDummy;
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ((std::array{dummy.Left, dummy.Top, dummy.Right, dummy.Bottom}), (std::array{1, 2, 3, 4}));
    const MarginRect& inFrame = c.NonFullField.NffDummyInFrame;
    // The in-frame copy starts equal to the unconverted dummy; the host's rectangle conversion
    // replaces it later in a full load.
    EXPECT_EQ((std::array{inFrame.Left, inFrame.Top, inFrame.Right, inFrame.Bottom}), (std::array{1, 2, 3, 4}));
    const MarginRect& info = c.NonFullField.NFFInfoDummy;
    EXPECT_EQ((std::array{info.Left, info.Top, info.Right, info.Bottom}), (std::array{5, 6, 7, 8}));

    // Reuses the same record on purpose: the gain area of product 11 has to be overwritten with
    // zeros, not left standing.
    c.SetDefaults(12, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
    EXPECT_EQ(c.KeyAreas.DefKeyArea.BeginX, -50);
    EXPECT_EQ(c.KeyAreas.DefKeyArea.EndY, 49);
    EXPECT_EQ(c.KeyAreas.GainKeyArea.BeginX, 0);
    EXPECT_EQ(c.KeyAreas.GainKeyArea.EndY, 0);
    EXPECT_TRUE(c.Defect.EnableDoubleBadLineDefect);
    EXPECT_FALSE(c.Defect.EnableDefectDetailCoordinates);
}

// Gives each kept field a value that differs from its default, so that a reset would show. The
// time statistics are the counterpart: they are filled too, but must come back as zero.
TEST(CalibrationConfigTest, SetDefaultsLeavesFilesModesAndEffectiveArea)
{
    CalibrationConfig c;
    c.EnableUpdateIni = true;
    c.CalibPath = "a";
    c.GrPath = "b";
    c.CalibIni.SetString("s", "k", "v", true);
    c.Modes.DynamicActive = true;
    c.Modes.EnableChildGos = true;
    c.Modes.SubProduct6Active = true;
    c.KeyAreas.EffectiveGainKeyArea = {1, 2, 3, 4};
    c.TimeStatistics.Sums[2] = 9;
    c.TimeStatistics.Counts[5][9] = 3;
    c.EnableTimeStatisticOfPushImage = true;
    c.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
    EXPECT_TRUE(c.EnableUpdateIni);
    EXPECT_EQ(c.CalibPath, "a");
    EXPECT_EQ(c.GrPath, "b");
    EXPECT_EQ(c.CalibIni.SectionCount(), 1u);
    EXPECT_TRUE(c.Modes.DynamicActive);
    EXPECT_TRUE(c.Modes.EnableChildGos);
    EXPECT_TRUE(c.Modes.SubProduct6Active);
    EXPECT_EQ(c.KeyAreas.EffectiveGainKeyArea.EndY, 4);
    EXPECT_EQ(c.TimeStatistics.Sums[2], 0u);
    EXPECT_EQ(c.TimeStatistics.Counts[5][9], 0u);
    EXPECT_FALSE(c.TimeStatisticEnabled(1));

    // Complements SetDefaults by clearing the paths, the loaded ini content and the mode flags
    // that the call above left alone.
    c.ClearFilesAndModes();
    EXPECT_FALSE(c.EnableUpdateIni);
    EXPECT_TRUE(c.CalibPath.empty());
    EXPECT_EQ(c.CalibIni.SectionCount(), 0u);
    EXPECT_FALSE(c.Modes.DynamicActive);
    EXPECT_FALSE(c.Modes.SubProduct6Active);
}

TEST(CalibrationConfigTest, RecordDefaults)
{
    CalibrationConfig c;
    c.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
    const GridRemovalParams& g = c.GridLine.GridRemoval;
    EXPECT_EQ(g.Mode, 0);
    // SetDefaults moves this field from its constructed -1 to 0, while the neighbouring fields
    // stay at -1.
    EXPECT_EQ(g.RingingMethod, 0);
    EXPECT_EQ(g.MaxPeaks, -1);
    EXPECT_EQ(g.LineRange, -1);
    EXPECT_EQ(g.DropRange, -1.0);
    EXPECT_EQ(g.SlopeHigh, -1.0f);
    EXPECT_FALSE(g.Independent);
    EXPECT_TRUE(c.GridLine.GrEnableSpecialBadLines);

    EXPECT_TRUE(c.Odml.EnableP && c.Odml.EnableW && c.Odml.IsFirstP && c.Odml.IsDual);
    EXPECT_FALSE(c.Odml.EnableControlTrailing);
    EXPECT_EQ(c.Odml.Pro[0], 0);

    EXPECT_EQ(c.Base, 100);
    EXPECT_EQ(c.ClippingPreValue, 13000);
    EXPECT_EQ(c.ClippingPostValue, 13000);
    EXPECT_TRUE(c.EnableClipping);
    EXPECT_TRUE(c.EnableDoOffsetWithGain);
    EXPECT_DOUBLE_EQ(c.LagThresholdPre, 0.75);
    // The field is a float, so it is compared with a float literal; the double 0.0003 is a
    // slightly different number.
    EXPECT_FLOAT_EQ(c.FsyncLag, 0.0003f);
    EXPECT_EQ(c.MaxRoiThreshold, 16383);
    EXPECT_EQ(c.LastDefectInGainGroups, -1);
    EXPECT_EQ(c.MedianGainGridWidth, 64);
    EXPECT_EQ(c.PreOffsetTotalFrames_dynamic, 4);
    EXPECT_EQ(c.Compensate3NLinesThreshLow, -1);
    EXPECT_EQ(c.JudgeExposureThreshold, 3000);
    EXPECT_DOUBLE_EQ(c.SpliceGain.SpliceGainObjThreshold, 0.05);
    EXPECT_EQ(c.SpliceGain.SpliceGainAvoidLsbMin, 4000);
    EXPECT_EQ(c.ParallelLanes.Clipping.Lanes, 0);

    EXPECT_EQ(c.Defect.GenDefectTmplMinSpaceMB, 2000);
    EXPECT_EQ(c.Defect.DoseCount_dynamic, 3);
    EXPECT_EQ(c.Defect.FramesOfHighestDose_dynamic, 19);
    EXPECT_EQ(c.Defect.MaxCountOfTooHigh, 9999);
    EXPECT_EQ(c.Defect.ClusterDftMaxSize, -1);
    EXPECT_EQ(c.Defect.ExtraLineDftMethod, 0);
    EXPECT_EQ(c.Defect.ExtraLineDftStepMethod, -1);
    EXPECT_TRUE(c.Defect.EnableMarkDefectReferences);
}

} // namespace
