// Tests of the configuration operations.
#include "settings/ConfigurationLoader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>

#include "settings/ConfigReaders.h"
#include "settings/Utilities.h"
#include "tests/support/TempDir.h"

namespace {

using namespace settings;
using testsupport::WriteFile;

// The engine's view for the loader: host parameters from a map, rectangles halved by the
// "correction methods", the crop margins recorded.
class FakeHost : public IConfigurationHost {
public:
    // An empty path stands for a host without a work directory, a case that
    // MissingCalibIniChangesNothing uses.
    explicit FakeHost(std::wstring workDirectory) : workDirectory_(std::move(workDirectory)) {}

    int ConfigState() const override { return state; }
    // An id that is not in the map yields the caller's own default, so a test lists just the
    // parameters it cares about and otherwise sees the loader's fallbacks.
    int32_t ConfigHostParam(int id, int32_t defaultValue) override
    {
        const auto it = params.find(id);
        return it == params.end() ? defaultValue : it->second;
    }
    bool ConfigIsGosMode() override { return gos; }
    std::wstring ConfigWorkDirectory() const override { return workDirectory_; }
    // The three records are handed out by reference, so the loader writes straight into the public
    // members below and tests read the results there.
    CalibrationConfig& ConfigRecord() override { return config; }
    FindDefectConfig& ConfigFindDefect() override { return findDefect; }
    ActiveModeValues& ConfigModeValues() override { return modeValues; }
    // Halving gives the converted margins values that differ from the raw ones, for example 8, 6,
    // 4, 2 become 4, 3, 2, 1. A test can thus tell which of the two a later step used. The counter
    // shows whether the conversion ran at all.
    void ConvertConfigRectangles(CalibrationConfig& c) override
    {
        ++conversions;
        NonFullFieldConfig& n = c.NonFullField;
        n.NffDummyInFrame = {n.NFFDummy.Left / 2, n.NFFDummy.Top / 2, n.NFFDummy.Right / 2, n.NFFDummy.Bottom / 2};
    }
    void SetConfigFrameMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) override
    {
        margins = {left, top, right, bottom};
    }

    // States 0 and 1 are accepted by the loader, 2 and 3 are refused, so tests start in an
    // accepted one.
    int state = 1;
    bool gos = false;
    std::map<int, int32_t> params;
    CalibrationConfig config;
    FindDefectConfig findDefect;
    ActiveModeValues modeValues;
    int conversions = 0;
    // The -1 entries mark margins that were not set, which a plain 0 could not do.
    std::array<int32_t, 4> margins{-1, -1, -1, -1};

private:
    std::wstring workDirectory_;
};

class ConfigurationLoaderTest : public ::testing::Test {
protected:
    void WriteCalib(const std::string& text) { WriteFile(dir_.File("calib.ini"), text); }

    testsupport::TempDir dir_;
    // Declared after dir_ because its path is built from it. The path ends in a slash, and this is
    // where the loader finds calib.ini and gr.ini when no explicit path is passed.
    FakeHost host_{dir_.WStr() + L"/"};
};

// A refused call must leave the record alone. Base is still the constructed 0 afterwards, not the
// default 100 and not the 1 from the file, although a readable calib.ini was in place.
TEST_F(ConfigurationLoaderTest, WrongStateRefusesEveryOperation)
{
    WriteCalib("[offset]\nCfg_Base=1\n");
    for (const int state : {2, 3}) {
        host_.state = state;
        EXPECT_EQ(UpdateAcquisitionMode(host_), kConfigWrongState);
        EXPECT_EQ(ResetDefectDefaults(host_), kConfigWrongState);
        EXPECT_EQ(LoadConfiguration(host_, nullptr, nullptr), kConfigWrongState);
        EXPECT_EQ(LoadDefectConfiguration(host_, nullptr), kConfigWrongState);
        EXPECT_EQ(SelectModeValues(host_), kConfigWrongState);
    }
    EXPECT_EQ(host_.config.Base, 0);
    host_.state = 0;
    EXPECT_EQ(LoadConfiguration(host_, nullptr, nullptr), kConfigOk);
    EXPECT_EQ(host_.config.Base, 1);
}

// The check for the file comes before any change: no defaults are applied, no rectangle is
// converted and no margin is sent to the host. This holds for the work directory and for an
// explicitly given path.
TEST_F(ConfigurationLoaderTest, MissingCalibIniChangesNothing)
{
    EXPECT_EQ(LoadConfiguration(host_, nullptr, nullptr), kConfigFileMissing);
    EXPECT_EQ(LoadConfiguration(host_, dir_.File("elsewhere.ini").c_str(), nullptr), kConfigFileMissing);
    EXPECT_EQ(host_.conversions, 0);
    EXPECT_EQ(host_.config.Base, 0);
    EXPECT_EQ(host_.margins[0], -1);

    FakeHost noDirectory(L"");
    testsupport::TempDir current;
    // Declared after the directory object, so it is destroyed first, before that directory goes
    // away.
    const testsupport::ScopedCurrentDirectory inside(current.Path());
    WriteFile("calib.ini", "[offset]\nCfg_Base=1\n"); // in the current directory: never looked at
    EXPECT_EQ(LoadConfiguration(noDirectory, nullptr, nullptr), kConfigFileMissing);
    // Removes the decoy so that the next load has one calib.ini to find, the explicitly given one.
    std::remove("calib.ini");

    // A given calib.ini without a work directory: gr.ini of the current directory is not read either.
    WriteCalib("[offset]\nCfg_Base=3\n");
    WriteFile("gr.ini", "[std]\nCfg_GrMaxPeaks=3\n");
    EXPECT_EQ(LoadConfiguration(noDirectory, dir_.File("calib.ini").c_str(), nullptr), kConfigOk);
    EXPECT_EQ(noDirectory.config.Base, 3);
    // The value 3 in the current directory's gr.ini must not show up; -1 is the default that
    // SetDefaults leaves.
    EXPECT_EQ(noDirectory.config.GridLine.GridRemoval.MaxPeaks, -1);
}

// An empty calib.ini exists but cannot be loaded, which gives kConfigFailed instead of
// kConfigFileMissing. By then the defaults are in place, so the planted 77 becomes 100, and the
// later steps still run: conversion, margins, find-defect values and mode values.
TEST_F(ConfigurationLoaderTest, UnreadableCalibIniLeavesDefaultsAndConversions)
{
    WriteCalib("");
    host_.params = {{hostparam::kDummyLeft, 8},
                    {hostparam::kDummyTop, 6},
                    {hostparam::kDummyRight, 4},
                    {hostparam::kDummyBottom, 2}};
    host_.config.Base = 77;
    EXPECT_EQ(LoadConfiguration(host_, nullptr, nullptr), kConfigFailed);
    EXPECT_EQ(host_.config.Base, 100);
    EXPECT_EQ(host_.conversions, 1);
    // The host parameters 8, 6, 4, 2 arrive as defaults of the dummy rectangle, are halved by the
    // conversion, and are then passed both to the host and to the grid removal margins.
    EXPECT_EQ(host_.margins, (std::array<int32_t, 4>{4, 3, 2, 1}));
    const GridRemovalParams& g = host_.config.GridLine.GridRemoval;
    EXPECT_EQ((std::array{g.MarginLeft, g.MarginTop, g.MarginRight, g.MarginBottom}), (std::array{4, 3, 2, 1}));
    EXPECT_EQ(host_.findDefect.Cfg_FindMethod, 2);
    EXPECT_EQ(host_.modeValues.PreOffsetTotalFrames, 4);
}

// Dynamic depends on bit 0x80 alone, so 0x7F, with the seven lower bits set, does not switch it
// on. GOS comes from the host's own query. The prep, mfs and mfsa flags each need two parameters
// to match: acquisition mode 3 with sub-mode 2 sets nothing.
TEST_F(ConfigurationLoaderTest, AcquisitionModeFromHostParameters)
{
    struct Case {
        std::map<int, int32_t> params;
        bool gos;
        bool dynamic, gosActive, prep, mfs, mfsa, sub6;
    };
    using namespace hostparam;
    const Case cases[] = {
        {{}, false, false, false, false, false, false, false},
        {{{kModeBits, 0x80}}, false, true, false, false, false, false, false},
        {{{kModeBits, 0x7F}}, true, false, true, false, false, false, false},
        {{{kAcquisitionMode, 3}, {kAcquisitionSubMode, 1}}, false, false, false, true, false, false, false},
        {{{kAcquisitionMode, 3}, {kAcquisitionSubMode, 2}}, false, false, false, false, false, false, false},
        {{{kAcquisitionMode, 2}, {kSoftMfsMode, 1}}, false, false, false, false, true, false, false},
        {{{kAcquisitionMode, 2}, {kSoftMfsMode, 2}}, false, false, false, false, false, true, false},
        {{{kSubProduct, 6}}, false, false, false, false, false, false, true},
    };
    for (const Case& t : cases) {
        // One host serves the whole table, so each call also has to clear the flags of the row
        // before; the third row would otherwise still show dynamic.
        host_.params = t.params;
        host_.gos = t.gos;
        ASSERT_EQ(UpdateAcquisitionMode(host_), kConfigOk);
        const AcquisitionModeFlags& m = host_.config.Modes;
        EXPECT_EQ(m.DynamicActive, t.dynamic);
        EXPECT_EQ(m.GosActive, t.gosActive);
        EXPECT_EQ(m.PrepAcq2Active, t.prep);
        EXPECT_EQ(m.MfsActive, t.mfs);
        EXPECT_EQ(m.MfsaActive, t.mfsa);
        EXPECT_EQ(m.SubProduct6Active, t.sub6);
    }
}

// Shows that updating the acquisition mode also fills the defaults, with the product, split flag
// and margins taken from host parameters. Product 58 with sub-product 0 gives the 1.04 and 300
// seconds of the direct SetDefaults test.
TEST_F(ConfigurationLoaderTest, DefaultsFollowTheHostProduct)
{
    using namespace hostparam;
    host_.params = {{kProductCode, 58}, {kSubProduct, 0},   {kSplitFlag, 1},     {kNffInfoLeft, 1},
                    {kNffInfoTop, 2},   {kNffInfoRight, 3}, {kNffInfoBottom, 4}, {kDummyLeft, 5}};
    ASSERT_EQ(UpdateAcquisitionMode(host_), kConfigOk);
    const CalibrationConfig& c = host_.config;
    EXPECT_DOUBLE_EQ(c.GhostIntervalTime, 300.0);
    EXPECT_DOUBLE_EQ(c.Ghost.Values[GhostCoefficients::K][GhostCoefficients::Base], 1.04);
    EXPECT_FALSE(c.Defect.EnableDoubleBadLineDefect);
    EXPECT_FALSE(c.Defect.EnableDefectDetailCoordinates);
    EXPECT_EQ(c.NonFullField.NFFDummy.Left, 5);
    EXPECT_EQ(c.NonFullField.NFFInfoDummy.Top, 2);
    EXPECT_EQ(c.NonFullField.NFFInfoDummy.Bottom, 4);

    // Replaces the whole map, so the split flag falls back to its default and the double-line flag
    // returns to true.
    host_.params = {{kProductCode, 12}, {kGateGroupHeight, 128}};
    // Plants a converted margin and a wrong dose count. The reset must use the former and
    // overwrite the latter with its default of 4.
    host_.config.NonFullField.NffDummyInFrame = {10, 0, 0, 0};
    host_.config.Defect.DoseCount = 99;
    ASSERT_EQ(ResetDefectDefaults(host_), kConfigOk);
    EXPECT_TRUE(host_.config.Defect.EnableDefectDetailCoordinates); // product 12 is an NDT product
    EXPECT_TRUE(host_.config.Defect.EnableDoubleBadLineDefect);
    EXPECT_EQ(host_.config.Defect.DoseCount, 4);
    EXPECT_EQ(host_.findDefect.GridLengthY[4], 128);
    // The entry depends on the in-frame margin: the 10 planted on the left leaves 0 here, while
    // the 0 on the right leaves 4.
    EXPECT_EQ(host_.findDefect.DummyLeft[4], 0);
    EXPECT_EQ(host_.findDefect.DummyRight[4], 4);
}

// Runs the whole chain: mode flags from the host, defaults, both ini files with their mode
// sections, conversion, find-defect values and working values.
TEST_F(ConfigurationLoaderTest, FullLoadWithModeSection)
{
    WriteCalib("[else]\nCfg_EnableChildDynamic=1\nCfg_ChamferingLength=20\n"
               "[offset]\nCfg_Base=80\nCfg_PreOffsetTotalFrames=6\nCfg_PreOffsetTotalFrames_dynamic=9\n"
               "[defect]\nCfg_DoseCount=5\nCfg_FindMethod=4\n"
               "[non-full-field]\nCfg_NFFDummyTop=8\nCfg_NFFDummyBottom=8\nCfg_NFFDummyLeft=8\nCfg_NFFDummyRight=8\n"
               "Cfg_NFFInfoDummyTop=0\nCfg_NFFInfoDummyBottom=0\nCfg_NFFInfoDummyLeft=0\nCfg_NFFInfoDummyRight=0\n"
               "[b_dynamic]\nCfg_Base=90\nCfg_FindMethod=6\n");
    WriteFile(dir_.File("gr.ini"), "[std]\nCfg_GrMaxPeaks=3\n[b_dynamic]\nCfg_GrMaxPeaks=5\n");
    // The bit makes dynamic active and the file enables it. Both are needed before b_dynamic is
    // applied, which then affects calib.ini, gr.ini and the find-defect values alike.
    host_.params = {{hostparam::kModeBits, 0x80}};
    ASSERT_EQ(LoadConfiguration(host_, nullptr, nullptr), kConfigOk);
    const CalibrationConfig& c = host_.config;
    EXPECT_EQ(c.Base, 90);
    EXPECT_EQ(c.GridLine.GridRemoval.MaxPeaks, 5);
    EXPECT_EQ(host_.findDefect.Cfg_FindMethod, 6);
    EXPECT_EQ(host_.findDefect.Cfg_Base, 90);
    EXPECT_EQ(c.NonFullField.NffDummyInFrame.Top, 4);
    EXPECT_EQ(host_.margins, (std::array<int32_t, 4>{4, 4, 4, 4}));
    // Weak-cut-6 dummies count from the converted margins.
    EXPECT_EQ(host_.findDefect.DummyLeft[4], 0);
    EXPECT_EQ(host_.findDefect.DummyTop[4], 0);
    // The chamfer keeps the gain key area below it.
    EXPECT_EQ(c.KeyAreas.EffectiveGainKeyArea.BeginY, 20);
    // Working values take the dynamic variants.
    EXPECT_EQ(host_.modeValues.PreOffsetTotalFrames, 9);
    // No dynamic dose key exists in the file, so the variant was seeded with the 5 of
    // Cfg_DoseCount.
    EXPECT_EQ(host_.modeValues.DoseCount, 5);

    // Without the dynamic bit the base variants and the base section apply.
    host_.params.clear();
    // The same files are loaded again with the enable still present, but without the active flag.
    // Base returns to 80, so nothing of the earlier mode pass remains in the record.
    ASSERT_EQ(LoadConfiguration(host_, nullptr, nullptr), kConfigOk);
    EXPECT_EQ(host_.config.Base, 80);
    EXPECT_EQ(host_.modeValues.PreOffsetTotalFrames, 6);
    EXPECT_EQ(host_.config.GridLine.GridRemoval.MaxPeaks, 3);
}

// Each pair gets two different values, which makes it visible whether the base field or its
// dynamic variant was copied.
TEST_F(ConfigurationLoaderTest, SelectModeValuesAndDefectReload)
{
    CalibrationConfig& c = host_.config;
    c.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
    c.MaxGainPoints = 2;
    c.MaxGainPoints_dynamic = 3;
    c.Defect.DefectMethod = 1;
    c.Defect.DefectMethod_dynamic = 4;
    c.Defect.EnableSpliceDefect_dynamic = true;
    c.EconomizeGainMemory = true;
    ASSERT_EQ(SelectModeValues(host_), kConfigOk);
    EXPECT_EQ(host_.modeValues.MaxGainPoints, 2);
    EXPECT_EQ(host_.modeValues.DefectMethod, 1);
    EXPECT_FALSE(host_.modeValues.EnableSpliceDefect);
    EXPECT_TRUE(host_.modeValues.EconomizeGainMemory);
    c.Modes.DynamicActive = true; // the active flag alone, without its enable
    ASSERT_EQ(SelectModeValues(host_), kConfigOk);
    EXPECT_EQ(host_.modeValues.MaxGainPoints, 3);
    EXPECT_EQ(host_.modeValues.DefectMethod, 4);
    EXPECT_TRUE(host_.modeValues.EnableSpliceDefect);

    WriteCalib("[defect]\nCfg_DoseCount=7\nCfg_DoseCount_dynamic=8\nCfg_FramesOfHighestDose=30\nCfg_FindMethod=5\n");
    // Puts the file content into the record beforehand, as the reload below is given neither a
    // calib.ini nor a gr.ini path.
    ASSERT_TRUE(OpenConfigFiles(&c, dir_.File("calib.ini"), dir_.File("gr.ini")));
    host_.modeValues.MaxGainPoints = -1;
    ASSERT_EQ(LoadDefectConfiguration(host_, nullptr), kConfigOk);
    // Dynamic is still active from above, so the 8 of the dynamic key is chosen over the 7. The
    // frame count has no dynamic key and therefore follows its base value of 30.
    EXPECT_EQ(host_.modeValues.DoseCount, 8);
    EXPECT_EQ(host_.modeValues.FramesOfHighestDose, 30);
    EXPECT_EQ(host_.modeValues.MaxGainPoints, -1); // only the two dose values change
    EXPECT_EQ(host_.findDefect.Cfg_FindMethod, 5);
}

} // namespace
