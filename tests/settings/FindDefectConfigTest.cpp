// Tests of the defect search parameters.
#include "settings/FindDefectConfig.h"

#include <gtest/gtest.h>

#include <array>

#include "settings/CalibrationConfig.h"
#include "settings/ConfigReaders.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::WriteFile;

// These tests check the default values of the defect search block and the way an INI text changes
// them. The constructor fills block_ through SetDefaults with a length of 256 and zero margins,
// and Read then writes a text to calib.ini, opens it into config_ and lets ReadFindDefectConfig
// update block_. Both objects live for the whole test, so a second Read in one test starts from
// the block the first one left, unless SetDefaults is called in between.
class FindDefectConfigTest : public ::testing::Test {
protected:
    FindDefectConfigTest() { block_.SetDefaults(256, 0, 0, 0, 0); }

    // Loads calib.ini into the record's cache, then reads the block.
    bool Read(const std::string& text, const char* section = nullptr)
    {
        WriteFile(path_, text);
        // Calls share one path but bring new text, so the record's stored path is emptied before
        // the files are opened again.
        config_.CalibPath.clear();
        // Read never creates gr.ini, so the tests also rely on OpenConfigFiles succeeding when
        // that second file is absent.
        if (!OpenConfigFiles(&config_, path_, dir_.File("gr.ini")))
            return false;
        return ReadFindDefectConfig(&block_, &config_, section);
    }

    // Must stay declared above path_, whose initializer calls dir_.File; members are initialized
    // in declaration order.
    testsupport::TempDir dir_;
    std::string path_ = dir_.File("calib.ini");
    CalibrationConfig config_;
    FindDefectConfig block_;
};

TEST_F(FindDefectConfigTest, Defaults)
{
    EXPECT_EQ(block_.Cfg_FindMethod, 2);
    EXPECT_EQ(block_.Cfg_ChamferingReplaceAreaTop, -1);
    EXPECT_EQ(block_.GridLengthX[0], 256);
    EXPECT_EQ(block_.GridLengthX[3], 256);
    // Entry 4 has its own shape: 64 in X, while its Y length takes the first argument of
    // SetDefaults, as the call with 100 further down shows.
    EXPECT_EQ(block_.GridLengthX[4], 64);
    EXPECT_EQ(block_.GridLengthY[4], 256);
    EXPECT_EQ(block_.Cfg_GridMinLengthX, 32);
    EXPECT_EQ(block_.Cfg_FindDefectMaxThreads, 4);
    EXPECT_EQ(block_.Cfg_WeakCut6RoundNum, 2);
    EXPECT_EQ(block_.Cfg_WeakCut6Method, 1);
    EXPECT_EQ(block_.HardCutMin[0][1], 5000);
    EXPECT_EQ(block_.HardCutMax[0][0], 65000);
    EXPECT_FLOAT_EQ(block_.WeakCutMin[2][1], 6.5f);
    EXPECT_FLOAT_EQ(block_.WeakCutEdgeMin[1][0], 0.001f);
    EXPECT_FLOAT_EQ(block_.WeakCutEdgeMax[2][1], 15.0f);
    EXPECT_FLOAT_EQ(block_.WeakCutMax[4][0], 7.0f);
    EXPECT_FLOAT_EQ(block_.WeakCutMin[7][0], 0.0f);
    EXPECT_EQ(block_.BadLinePercent, 5);
    EXPECT_EQ(block_.MaxDoseCount, 16);

    // Weak-cut-6 dummies count from the frame's own margins.
    EXPECT_EQ((std::array{block_.DummyLeft[4], block_.DummyTop[4], block_.DummyRight[4], block_.DummyBottom[4]}),
              (std::array{4, 1, 4, 1}));
    block_.SetDefaults(100, 10, 10, 10, 10);
    EXPECT_EQ((std::array{block_.DummyLeft[4], block_.DummyTop[4], block_.DummyRight[4], block_.DummyBottom[4]}),
              (std::array{0, 0, 0, 0}));
    EXPECT_EQ(block_.GridLengthY[4], 100);
    // Entry 4 wants 4 columns at the left and right and 1 row at the top and bottom, less the
    // margins passed in as left, top, right, bottom. Here that is 4-2=2, 1-0=1, 4-3=1 and 1-1=0;
    // margins of 10 would go below zero and end at 0.
    block_.SetDefaults(0, 2, 0, 3, 1);
    EXPECT_EQ((std::array{block_.DummyLeft[4], block_.DummyTop[4], block_.DummyRight[4], block_.DummyBottom[4]}),
              (std::array{2, 1, 1, 0}));
    // Extreme sides from the host neither overflow nor go negative.
    block_.SetDefaults(0, INT32_MIN, INT32_MAX, INT32_MIN + 3, -5);
    // 4 - INT32_MIN lies above the int32_t range, so it is capped at INT32_MAX, and so is 4 -
    // (INT32_MIN + 3). The top, 1 - INT32_MAX, ends at 0, and the bottom is 1 + 5 = 6.
    EXPECT_EQ((std::array{block_.DummyLeft[4], block_.DummyTop[4], block_.DummyRight[4], block_.DummyBottom[4]}),
              (std::array{INT32_MAX, 0, INT32_MAX, 6}));
}

// SetDefaults can run on a block already in use: the defect maps, the gain work frame and the step
// counts survive, whereas the offset frame pointer and the gate rows are reset.
TEST_F(FindDefectConfigTest, SetDefaultsLeavesRunBuffersAlone)
{
    uint8_t maps[4] = {};
    uint16_t gain[4] = {};
    block_.DefectMaps = maps;
    block_.GainWorkFrame = gain;
    block_.OffsetFrame = gain;
    block_.GateRows.IsMask = 1;
    block_.GateRows.RowCount = 5;
    block_.StepCounts[3] = 7;
    block_.SetDefaults(256, 0, 0, 0, 0);
    EXPECT_EQ(block_.DefectMaps, maps);
    EXPECT_EQ(block_.GainWorkFrame, gain);
    EXPECT_EQ(block_.OffsetFrame, nullptr);
    EXPECT_EQ(block_.GateRows.IsMask, 0);
    EXPECT_EQ(block_.GateRows.RowCount, 0);
    EXPECT_EQ(block_.StepCounts[3], 7);
}

TEST_F(FindDefectConfigTest, GridFallbacksAndNegativeMargins)
{
    // A key without axis or number serves as fallback for both axes and for entries 0 and 2, so
    // 128 reaches four lengths. Negative left and right edges and negative dummy counts become 0.
    ASSERT_TRUE(Read("[defect]\nCfg_GridLength=128\nCfg_GridMinLength=16\nCfg_GridEdgeT=5\nCfg_GridEdgeL=-3\n"
                     "Cfg_GridEdgeR2=-2\nCfg_DummyLineTop=-1\nCfg_WeakCut6DummyLeft=-8\n"));
    EXPECT_EQ(block_.GridLengthX[0], 128);
    EXPECT_EQ(block_.GridLengthY[0], 128);
    EXPECT_EQ(block_.GridLengthX[2], 128);
    EXPECT_EQ(block_.GridLengthY[2], 128);
    EXPECT_EQ(block_.Cfg_GridMinLengthX, 16);
    EXPECT_EQ(block_.Cfg_GridMinLengthY, 16);
    EXPECT_EQ(block_.GridEdgeT[0], 5);
    EXPECT_EQ(block_.GridEdgeT[2], 5);
    EXPECT_EQ(block_.GridEdgeL[0], 0);
    EXPECT_EQ(block_.GridEdgeL[2], 0);
    EXPECT_EQ(block_.GridEdgeR[2], 0);
    EXPECT_EQ(block_.DummyTop[0], 0);
    EXPECT_EQ(block_.DummyLeft[4], 0);

    // The more specific key wins: X[0] takes its own 100 while Y[0] falls back to 50, and Y[2]
    // takes its own 90 while X[2] falls back to 70.
    ASSERT_TRUE(Read("[defect]\nCfg_GridLengthX=100\nCfg_GridLength=50\nCfg_GridLength2=70\nCfg_GridLengthY2=90\n"
                     "Cfg_GridEdgeT=-3\nCfg_GridEdgeB2=-4\n"));
    EXPECT_EQ(block_.GridLengthX[0], 100);
    EXPECT_EQ(block_.GridLengthY[0], 50);
    EXPECT_EQ(block_.GridLengthX[2], 70);
    EXPECT_EQ(block_.GridLengthY[2], 90);
    EXPECT_EQ(block_.GridEdgeT[0], -3); // top and bottom grid edges are kept as read
    EXPECT_EQ(block_.GridEdgeB[2], -4);
}

TEST_F(FindDefectConfigTest, ComposedThresholdKeys)
{
    // The number in a key is the row counted from 1, and a trailing 2 picks the second column:
    // Cfg_StdWeakCut3Min2 lands in WeakCutMin[2][1].
    ASSERT_TRUE(Read("[defect]\nCfg_StdWeakCut3Min2=7.5\nCfg_StdWeakCut9Trim=0.25\nCfg_StdWeakCut10Min=1\n"
                     "Cfg_StdHardCut2Max2=60000\nCfg_StdHardCut3Min=9\nCfg_StdWeakCut4MM2=3.5\n"));
    EXPECT_FLOAT_EQ(block_.WeakCutMin[2][1], 7.5f);
    // The suffixed key must not spill into column 0, which shows 6.0 as the file has no plain key
    // for it.
    EXPECT_FLOAT_EQ(block_.WeakCutMin[2][0], 6.0f);
    EXPECT_FLOAT_EQ(block_.WeakCutTrim[8][0], 0.25f);
    EXPECT_FLOAT_EQ(block_.WeakCutMin[9][0], 0.0f); // row 10 is never read
    EXPECT_EQ(block_.HardCutMax[1][1], 60000);
    EXPECT_EQ(block_.HardCutMin[2][0], 0);          // hard-cut row 3 is never read
    EXPECT_FLOAT_EQ(block_.WeakCutMin[3][1], 6.0f); // method 2: the method-8 key is ignored

    // With method 8, row 4 takes its limits from the MM, D, L and G keys, so MM2=3.5 beats Min2=2.
    // The S key goes to another table, HardCutMin[6].
    ASSERT_TRUE(Read("[defect]\nCfg_FindMethod=8\nCfg_StdWeakCut4Min2=2\nCfg_StdWeakCut4MM2=3.5\n"
                     "Cfg_StdWeakCut4D2=4.5\nCfg_StdWeakCut4L2=5.5\nCfg_StdWeakCut4G2=6.5\nCfg_StdWeakCut4S2=40\n"));
    EXPECT_FLOAT_EQ(block_.WeakCutMin[3][1], 3.5f);
    EXPECT_FLOAT_EQ(block_.WeakCutMax[3][1], 4.5f);
    EXPECT_FLOAT_EQ(block_.WeakCutEdgeMin[3][1], 5.5f);
    EXPECT_FLOAT_EQ(block_.WeakCutEdgeMax[3][1], 6.5f);
    EXPECT_EQ(block_.HardCutMin[6][1], 40);
}

TEST_F(FindDefectConfigTest, EntriesWithoutDefaultDoNotKeepAnEarlierRead)
{
    ASSERT_TRUE(Read("[defect]\nCfg_StdWeakCut8Min=3\nCfg_StdWeakCut2Trim2=0.5\nCfg_FindMethod=8\n"
                     "Cfg_StdWeakCut4S2=40\n"));
    EXPECT_FLOAT_EQ(block_.WeakCutMin[7][0], 3.0f);
    EXPECT_FLOAT_EQ(block_.WeakCutTrim[1][1], 0.5f);
    // Resetting and reading again must bring entries missing from the new file to 0, or thresholds
    // of an earlier file would stay in force.
    block_.SetDefaults(256, 0, 0, 0, 0);
    ASSERT_TRUE(Read("[defect]\nCfg_FindMethod=2\n"));
    EXPECT_FLOAT_EQ(block_.WeakCutMin[7][0], 0.0f);
    EXPECT_FLOAT_EQ(block_.WeakCutTrim[1][1], 0.0f);
    EXPECT_EQ(block_.HardCutMin[6][1], 0);
}

TEST_F(FindDefectConfigTest, SectionsAndModePass)
{
    // Keys are collected from several sections, and the section named by the caller has the last
    // word: Cfg_Base goes from 120 to 130 and the top edge from 3 to 4.
    ASSERT_TRUE(Read("[offset]\nCfg_Base=120\n[else]\nCfg_EnableFullField=1\nCfg_ChamferingLength=9\n"
                     "[defect]\nCfg_EnableOldStd=1\nCfg_FullFieldEdgeTop=3\nCfg_WeakCut6KeepGateDividerGood=1\n"
                     "Cfg_DummyLineLeft2=6\nCfg_ChamferingReplaceAreaBottom=2\n"
                     "[b_dynamic]\nCfg_FullFieldEdgeTop=4\nCfg_Base=130\n",
                     "b_dynamic"));
    EXPECT_EQ(block_.Cfg_Base, 130);
    EXPECT_TRUE(block_.Cfg_EnableFullField);
    EXPECT_EQ(block_.Cfg_ChamferingLength, 9);
    EXPECT_TRUE(block_.Cfg_EnableOldStd);
    EXPECT_EQ(block_.Cfg_FullFieldEdgeTop[0], 4);
    EXPECT_TRUE(block_.Cfg_WeakCut6KeepGateDividerGood);
    EXPECT_EQ(block_.DummyLeft[2], 6);
    EXPECT_EQ(block_.Cfg_ChamferingReplaceAreaBottom, 2);

    EXPECT_FALSE(ReadFindDefectConfig(nullptr, &config_, nullptr));
    EXPECT_FALSE(ReadFindDefectConfig(&block_, nullptr, nullptr));
}

TEST(LineSetTest, ListsDoubleAsByteMasks)
{
    LineSet lines;
    // RowMask gives a byte view of the row list's storage, so index 10239 must lie inside it and
    // the write must not reach the first column entry.
    lines.RowMask()[10239] = 1;
    EXPECT_EQ(lines.RowMask()[10239], 1);
    EXPECT_EQ(lines.Columns[0], 0);
}

} // namespace
