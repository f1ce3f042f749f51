// Tests of the configuration readers.
#include "settings/ConfigReaders.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/support/TempDir.h"

namespace {

using testsupport::WriteFile;

// Gives each test its own directory and a record that already holds the defaults. The loaded ini
// content is cached in the record, so a test that rewrites calib.ini must clear CalibPath or take
// a new record before the change becomes visible.
class ConfigReadersTest : public ::testing::Test {
protected:
    ConfigReadersTest() { config_.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0); }

    // Writes calib.ini and reads it together with whatever gr.ini exists, usually none, which is
    // allowed. A null section lets the reader derive the mode section from the flags in the
    // record; a name such as "b_x" selects that section directly.
    bool Read(const std::string& calib, const char* section = nullptr)
    {
        WriteFile(calibPath_, calib);
        return ReadCalibConfig(&config_, calibPath_, grPath_, section);
    }
    // Expects calib.ini to have been written before, because ReadCalibConfig fails without it even
    // when just the grid keys are of interest.
    bool ReadGr(const std::string& gr)
    {
        WriteFile(grPath_, gr);
        return ReadCalibConfig(&config_, calibPath_, grPath_, nullptr);
    }

    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both paths are built from this directory.
    testsupport::TempDir dir_;
    std::string calibPath_ = dir_.File("calib.ini");
    std::string grPath_ = dir_.File("gr.ini");
    CalibrationConfig config_;
};

// Pins the precedence of the rules. Sub-product 6 beats the rest, then comes dynamic, which
// ignores an active prep flag. GOS is a suffix to dynamic but a prefix to prep, mfs and mfsa, and
// among those three the earlier one wins.
TEST(ModeSectionNameTest, FirstRuleThatApplies)
{
    struct Case {
        bool sub6, dynamic, gos, prep, mfs, mfsa;
        const char* expected;
    };
    const Case cases[] = {
        {false, false, false, false, false, false, ""},
        {true, true, true, true, true, true, "b_subproduct6"},
        {false, true, false, true, false, false, "b_dynamic"},
        {false, true, true, false, false, false, "b_dynamic_gos"},
        {false, false, false, true, true, false, "b_prepacq2"},
        {false, false, false, false, true, true, "b_mfs"},
        {false, false, false, false, false, true, "b_mfsa"},
        {false, false, true, false, false, false, "b_gos"},
        {false, false, true, true, false, false, "b_gos_prepacq2"},
        {false, false, true, false, true, false, "b_gos_mfs"},
        {false, false, true, false, false, true, "b_gos_mfsa"},
    };
    for (const Case& t : cases) {
        CalibrationConfig c;
        AcquisitionModeFlags& m = c.Modes;
        m.SubProduct6Active = t.sub6;
        // Sets the enable and the active flag as a pair, because a mode counts toward the name
        // when both are set.
        m.EnableChildDynamic = m.DynamicActive = t.dynamic;
        m.EnableChildGos = m.GosActive = t.gos;
        m.EnableChildPrepAcq2 = m.PrepAcq2Active = t.prep;
        m.EnableChildSoftMFS = m.MfsActive = t.mfs;
        m.EnableChildSoftMFSA = m.MfsaActive = t.mfsa;
        EXPECT_EQ(ModeSectionName(&c), t.expected);
        // An active flag without its enable selects nothing.
        m.EnableChildDynamic = m.EnableChildGos = m.EnableChildPrepAcq2 = false;
        m.EnableChildSoftMFS = m.EnableChildSoftMFSA = false;
        // Sub-product 6 has no enable flag, so its section name survives the clearing above while
        // the other modes fall back to the empty name.
        EXPECT_EQ(ModeSectionName(&c), t.sub6 ? "b_subproduct6" : "");
    }
    EXPECT_EQ(ModeSectionName(nullptr), "");
}

TEST_F(ConfigReadersTest, ModeSectionOverridesOnlyWithItsEnable)
{
    const std::string base = "[offset]\nCfg_Base=80\nCfg_PreOffsetTotalFrames=6\n[b_dynamic]\nCfg_Base=90\n";
    // The mode is active, but this file has no Cfg_EnableChildDynamic, so the 90 in the mode
    // section is ignored and Base stays 80.
    config_.Modes.DynamicActive = true;
    ASSERT_TRUE(Read(base));
    EXPECT_EQ(config_.Base, 80);

    CalibrationConfig enabled;
    enabled.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
    enabled.Modes.DynamicActive = true;
    // The enable key is itself read from the file. The base pass has to finish before the section
    // name is chosen, otherwise the enable would still be unset and b_dynamic would be skipped.
    WriteFile(dir_.File("calib2.ini"), "[else]\nCfg_EnableChildDynamic=1\n" + base);
    ASSERT_TRUE(ReadCalibConfig(&enabled, dir_.File("calib2.ini"), grPath_, nullptr));
    EXPECT_EQ(enabled.Base, 90);
    EXPECT_EQ(enabled.PreOffsetTotalFrames, 6); // not in the mode section: base value stays

    // An explicit section is used as it stands; "" means no mode pass.
    CalibrationConfig explicitSection;
    ASSERT_TRUE(ReadCalibConfig(&explicitSection, dir_.File("calib2.ini"), grPath_, ""));
    EXPECT_EQ(explicitSection.Base, 80);
}

// Cfg_ClippingValue replaces both single values, so the 100 given for the pre value is lost.
// Results are then held within 0 to 65535: 70000 becomes 65535 and -4 becomes 0.
TEST_F(ConfigReadersTest, ClippingValueWinsAndIsLimited)
{
    ASSERT_TRUE(Read("[clipping]\nCfg_ClippingValue=12000\nCfg_ClippingPreValue=100\n"));
    EXPECT_EQ(config_.ClippingPreValue, 12000);
    EXPECT_EQ(config_.ClippingPostValue, 12000);

    config_.CalibPath.clear(); // force a reload
    ASSERT_TRUE(Read("[clipping]\nCfg_ClippingValue=70000\n"));
    EXPECT_EQ(config_.ClippingPreValue, 65535);

    // The record still holds 65535 from the read before; without Cfg_ClippingValue in the new
    // text, the two separate keys take effect again.
    config_.CalibPath.clear();
    ASSERT_TRUE(Read("[clipping]\nCfg_ClippingPreValue=-4\nCfg_ClippingPostValue=14000\n"));
    EXPECT_EQ(config_.ClippingPreValue, 0);
    EXPECT_EQ(config_.ClippingPostValue, 14000);
}

// Each row writes a single key outside its range and names the field to inspect through a member
// pointer. The keys are matched as text, so odd spellings such as Cfg_GhostSmoothRaidus have to
// stay identical to those the reader looks up.
TEST_F(ConfigReadersTest, Limits)
{
    struct Case {
        const char* text;
        int32_t CalibrationConfig::*field;
        int32_t expected;
    };
    // The third row sets the base key but checks the dynamic field: the 5000 is passed on to the
    // variant and ends at 1024 there as well.
    const Case cases[] = {
        {"[offset]\nCfg_PreOffsetTotalFrames=0\n", &CalibrationConfig::PreOffsetTotalFrames, 1},
        {"[offset]\nCfg_PreOffsetTotalFrames=5000\n", &CalibrationConfig::PreOffsetTotalFrames, 1024},
        {"[offset]\nCfg_PreOffsetTotalFrames=5000\n", &CalibrationConfig::PreOffsetTotalFrames_dynamic, 1024},
        {"[gain]\nCfg_MaxGainFramesInPoint=1\n", &CalibrationConfig::MaxGainFramesInPoint, 2},
        {"[gain]\nCfg_MaxGainPoints=-3\n", &CalibrationConfig::MaxGainPoints, 1},
        {"[gain]\nCfg_FixedGainReferenceVal=70000\n", &CalibrationConfig::FixedGainReferenceVal, 65535},
        {"[ghost]\nCfg_GhostSmoothRaidus=20\n", &CalibrationConfig::GhostSmoothRaidus, 12},
        {"[ghost]\nCfg_GhostDelayFrames=0\n", &CalibrationConfig::GhostDelayFrames, 1},
        {"[else]\nCfg_DynLagKeyFrameCnt=2000\n", &CalibrationConfig::DynLagKeyFrameCnt, 1024},
        {"[else]\nCfg_DynLagKeyFrameCnt=0\n", &CalibrationConfig::DynLagKeyFrameCnt, 1},
        {"[else]\nCfg_JudgeExposureThreshold=0\n", &CalibrationConfig::JudgeExposureThreshold, 1},
        {"[else]\nCfg_MaxRoiThreshold=0\n", &CalibrationConfig::MaxRoiThreshold, 1},
        {"[else]\nCfg_MinIdleTimeBeforeGenTempl=-1\n", &CalibrationConfig::MinIdleTimeBeforeGenTempl, 0},
    };
    for (const Case& t : cases) {
        // A new record per row is needed because each row rewrites the same path. With a shared
        // record the cached text of the first row would be used again.
        CalibrationConfig c;
        c.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
        WriteFile(calibPath_, t.text);
        ASSERT_TRUE(ReadCalibConfig(&c, calibPath_, grPath_, nullptr));
        EXPECT_EQ(c.*t.field, t.expected) << t.text;
    }
}

// A variant without a key of its own takes the value just read for the base field, so
// Cfg_PreOffsetTotalFrames=8 also gives 8 in the dynamic field. A variant with its own key, such
// as Cfg_DefectMethod_dynamic=3, keeps that value beside the base value of 2.
TEST_F(ConfigReadersTest, DynamicVariantsStartFromTheirBaseValues)
{
    ASSERT_TRUE(Read("[offset]\nCfg_PreOffsetTotalFrames=8\n"
                     "[gain]\nCfg_MaxGainPoints=3\nCfg_MaxGainFramesInPoint_dynamic=9\nCfg_CalcGainValueByMedian=2\n"
                     "[defect]\nCfg_DoseCount=6\nCfg_DefectMethod=2\nCfg_DefectMethod_dynamic=3\n"));
    EXPECT_EQ(config_.PreOffsetTotalFrames_dynamic, 8);
    EXPECT_EQ(config_.MaxGainPoints_dynamic, 3);
    EXPECT_EQ(config_.MaxGainFramesInPoint_dynamic, 9);
    // The median key fills CalcGainValueMethod, and the dynamic median field then starts from that
    // result.
    EXPECT_EQ(config_.CalcGainValueMethod, 2);
    EXPECT_EQ(config_.CalcGainValueByMedian_dynamic, 2);
    EXPECT_EQ(config_.Defect.DoseCount_dynamic, 6);
    EXPECT_EQ(config_.Defect.DefectMethod, 2);
    EXPECT_EQ(config_.Defect.DefectMethod_dynamic, 3);
}

// In the base pass the field becomes 1 and then 3, whatever the order of the keys in the file. The
// mode section holds just the median key, so the second pass ends at 5. The dynamic field keeps
// the 3, because it is seeded from the base pass and has no key of its own in b_x.
TEST_F(ConfigReadersTest, GainValueMethodKeyWinsOverTheMedianKey)
{
    // Both keys fill one field; Cfg_CalcGainValueMethod is read after Cfg_CalcGainValueByMedian.
    ASSERT_TRUE(Read("[gain]\nCfg_CalcGainValueMethod=3\nCfg_CalcGainValueByMedian=1\n"
                     "[b_x]\nCfg_CalcGainValueByMedian=5\n",
                     "b_x"));
    EXPECT_EQ(config_.CalcGainValueMethod, 5);           // the mode pass overrides with what it holds
    EXPECT_EQ(config_.CalcGainValueByMedian_dynamic, 3); // taken from the base pass's result
    CalibrationConfig c;
    WriteFile(dir_.File("m.ini"), "[gain]\nCfg_CalcGainValueMethod=3\nCfg_CalcGainValueByMedian=1\n");
    ASSERT_TRUE(ReadCalibConfig(&c, dir_.File("m.ini"), grPath_, nullptr));
    EXPECT_EQ(c.CalcGainValueMethod, 3);
}

// The limits reach the dynamic variants too, whether they were seeded or read. Dose count 0
// becomes 1 in both fields, a seeded highest-dose frame count of 1 becomes 2, and the percentages
// are held within 1 to 100, so 500 gives 100 and 0 gives 1.
TEST_F(ConfigReadersTest, DefectLimits)
{
    ASSERT_TRUE(Read("[defect]\nCfg_DoseCount=0\nCfg_FramesOfHighestDose=1\nCfg_MaxBadPointsInLinePercent=500\n"
                     "Cfg_MaxBadPointsInLinePercent_dynamic=0\nCfg_GenDefectTmplMinSpaceMB=-5\n"));
    EXPECT_EQ(config_.Defect.DoseCount, 1);
    EXPECT_EQ(config_.Defect.DoseCount_dynamic, 1);
    EXPECT_EQ(config_.Defect.FramesOfHighestDose_dynamic, 2);
    EXPECT_EQ(config_.Defect.MaxBadPointsInLinePercent, 100);
    EXPECT_EQ(config_.Defect.MaxBadPointsInLinePercent_dynamic, 1);
    EXPECT_EQ(config_.Defect.GenDefectTmplMinSpaceMB, 0);
    // A null first argument is refused with false even though the record is valid.
    EXPECT_FALSE(ReadDefectConfig(nullptr, &config_, nullptr));
}

// The two rectangles are taken as one unit. With seven of the eight keys, even the dummy
// rectangle, whose four keys are complete, stays at zero.
TEST_F(ConfigReadersTest, NonFullFieldNeedsAllEightKeys)
{
    const std::string seven = "[non-full-field]\nCfg_NFFDummyTop=1\nCfg_NFFDummyBottom=2\nCfg_NFFDummyLeft=3\n"
                              "Cfg_NFFDummyRight=4\nCfg_NFFInfoDummyTop=5\nCfg_NFFInfoDummyBottom=6\n"
                              "Cfg_NFFInfoDummyLeft=7\n";
    ASSERT_TRUE(Read(seven));
    EXPECT_EQ(config_.NonFullField.NFFDummy.Top, 0);
    EXPECT_EQ(config_.NonFullField.NFFInfoDummy.Top, 0);

    config_.CalibPath.clear();
    // The single "_gos" key has no effect here because GOS is not active, so Top stays 1 rather
    // than 11.
    ASSERT_TRUE(Read(seven + "Cfg_NFFInfoDummyRight=8\nCfg_NFFDummyTop_gos=11\n"));
    const MarginRect& d = config_.NonFullField.NFFDummy;
    // The file lists top, bottom, left, right while the array is left, top, right, bottom, hence
    // 3, 1, 4, 2 from the values 1 to 4.
    EXPECT_EQ((std::array{d.Left, d.Top, d.Right, d.Bottom}), (std::array{3, 1, 4, 2}));
    const MarginRect& i = config_.NonFullField.NFFInfoDummy;
    EXPECT_EQ((std::array{i.Left, i.Top, i.Right, i.Bottom}), (std::array{7, 5, 8, 6}));

    // With GOS active, a complete "_gos" set replaces them; a full-field configuration reads none.
    config_.CalibPath.clear();
    // The active flag is enough for the "_gos" keys; no enable is set here, unlike what the choice
    // of a mode section requires.
    config_.Modes.GosActive = true;
    ASSERT_TRUE(Read(seven + "Cfg_NFFInfoDummyRight=8\nCfg_NFFDummyTop_gos=11\nCfg_NFFDummyBottom_gos=12\n"
                             "Cfg_NFFDummyLeft_gos=13\nCfg_NFFDummyRight_gos=14\nCfg_NFFInfoDummyTop_gos=15\n"
                             "Cfg_NFFInfoDummyBottom_gos=16\nCfg_NFFInfoDummyLeft_gos=17\n"
                             "Cfg_NFFInfoDummyRight_gos=18\n"));
    EXPECT_EQ(config_.NonFullField.NFFDummy.Top, 11);
    EXPECT_EQ(config_.NonFullField.NFFInfoDummy.Right, 18);

    // Holds the same eight complete keys as above, so the zero can come from nothing but
    // Cfg_EnableFullField, which has to be read before the rectangles.
    CalibrationConfig full;
    WriteFile(dir_.File("full.ini"), "[else]\nCfg_EnableFullField=1\n" + seven + "Cfg_NFFInfoDummyRight=8\n");
    ASSERT_TRUE(ReadCalibConfig(&full, dir_.File("full.ini"), grPath_, nullptr));
    EXPECT_EQ(full.NonFullField.NFFDummy.Top, 0);
}

// Method 1 first loads a fixed base column and then applies the keys of the section being read.
// The order matters: a reset after the keys would wipe the configured coefficients of that same
// section.
TEST_F(ConfigReadersTest, GhostMethodOneResetsTheBaseColumnInEachPass)
{
    using G = GhostCoefficients;
    ASSERT_TRUE(Read("[ghost]\nCfg_GhostMethod=1\nCfg_PostGhostK_7_2=2.5\n"));
    EXPECT_DOUBLE_EQ(config_.Ghost.Values[G::A][G::Base], -10.29);
    EXPECT_DOUBLE_EQ(config_.Ghost.Values[G::C][G::Base], 0.7269);
    EXPECT_DOUBLE_EQ(config_.Ghost.Values[G::K][G::Base], 1.03);
    EXPECT_DOUBLE_EQ(config_.Ghost.Values[G::K][G::Post_7_2], 2.5);

    // The base-section coefficient does not survive the mode pass with method 1.
    CalibrationConfig c;
    // The base pass stores A=5. The mode pass still sees method 1, resets the column to -10.29 for
    // A, and then reads just B=7 from its own section.
    WriteFile(dir_.File("mode.ini"), "[ghost]\nCfg_GhostMethod=1\nCfg_GhostA=5\n[b_x]\nCfg_GhostB=7\n");
    ASSERT_TRUE(ReadCalibConfig(&c, dir_.File("mode.ini"), grPath_, "b_x"));
    EXPECT_DOUBLE_EQ(c.Ghost.Values[G::A][G::Base], -10.29);
    EXPECT_DOUBLE_EQ(c.Ghost.Values[G::B][G::Base], 7.0);
}

// While Cfg_EnableOdml is 0 the other keys of the section are not applied. Once enabled, whole
// numbers are stored by keeping the low bits that fit the field, not by clamping, so an oversized
// value wraps around.
TEST_F(ConfigReadersTest, OdmlKeysOnlyWhenEnabledAndCutToTheirFieldsLowBits)
{
    ASSERT_TRUE(Read("[od-ml]\nCfg_EnableOdml=0\nCfg_OdmlEnableWhenDark=1\nCfg_OdmlPS=9\n"));
    EXPECT_FALSE(config_.OdmlEnableWhenDark);
    EXPECT_EQ(config_.Odml.PS, 0);

    config_.CalibPath.clear();
    ASSERT_TRUE(Read("[clipping]\nCfg_ClippingPreValue=13000\nCfg_ClippingPostValue=14000\n"
                     "[od-ml]\nCfg_EnableOdml=1\nCfg_OdmlEnableWhenDark=1\nCfg_OdmlIsDual=0\n"
                     "Cfg_OdmlPF_1=300\nCfg_OdmlPG_2=-4\nCfg_OdmlPS=200\nCfg_OdmlPro_4=70000\n"
                     "Cfg_OdmlPK_3=123456\nCfg_OdmlPT_1=0.5\nCfg_OdmlWPT=1.25\n"));
    const OdmlParams& o = config_.Odml;
    EXPECT_TRUE(config_.EnableOdml);
    EXPECT_TRUE(config_.OdmlEnableWhenDark);
    EXPECT_FALSE(o.IsDual);
    EXPECT_TRUE(o.EnableP);
    EXPECT_EQ(o.PF[0], 44);  // 300 keeps its low 8 bits: 300 - 256
    EXPECT_EQ(o.PG[1], 252); // -4 as a byte
    EXPECT_EQ(o.PS, 200);
    EXPECT_EQ(o.Pro[3], 4464); // 70000 keeps its low 16 bits: 70000 - 65536
    // This field is wide enough for 123456, so nothing is cut, in contrast to the byte and 16-bit
    // fields above.
    EXPECT_EQ(o.PK[2], 123456);
    EXPECT_DOUBLE_EQ(o.PT[0], 0.5);
    EXPECT_DOUBLE_EQ(o.WPT, 1.25);
    // Pro_1 missing: the clipping values fill the protected values.
    EXPECT_EQ(o.Pro[0], 13000);
    // Both clipping values were given and differ, so the post value goes into the second slot.
    // They must be read before this fill, or the defaults would be copied instead of 14000.
    EXPECT_EQ(o.Pro[1], 14000);
    EXPECT_EQ(o.Pro[2], 0);

    CalibrationConfig equal;
    equal.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
    WriteFile(dir_.File("eq.ini"), "[od-ml]\nCfg_EnableOdml=1\nCfg_OdmlPro_2=500\nCfg_OdmlPro_3=600\n");
    ASSERT_TRUE(ReadCalibConfig(&equal, dir_.File("eq.ini"), grPath_, nullptr));
    EXPECT_EQ(equal.Odml.Pro[0], 13000);
    // Both clipping values are 13000 here. The fill then stores the value once and sets the second
    // slot to 0, discarding the configured 500; the third slot keeps its 600.
    EXPECT_EQ(equal.Odml.Pro[1], 0);
    EXPECT_EQ(equal.Odml.Pro[2], 600);

    // A configured first protected value keeps the others as read.
    CalibrationConfig given;
    WriteFile(dir_.File("given.ini"), "[od-ml]\nCfg_EnableOdml=1\nCfg_OdmlPro_1=9\nCfg_OdmlPro_2=500\n");
    ASSERT_TRUE(ReadCalibConfig(&given, dir_.File("given.ini"), grPath_, nullptr));
    EXPECT_EQ(given.Odml.Pro[0], 9);
    EXPECT_EQ(given.Odml.Pro[1], 500);
}

// Two steps act in turn: the number is first limited to the range of its key and then stored in a
// narrower field. So 20 peaks become 8, while 255 passes the limit of its key and turns into -1
// when it is stored as a signed byte.
TEST_F(ConfigReadersTest, GridRemovalKeysAreClampedToTheKeyRangeAndStoredAsTheFieldsLowBits)
{
    // Some content is required, as an empty calib.ini counts as a failed load. The key itself
    // plays no part in the checks.
    WriteFile(calibPath_, "[else]\nCfg_Dummy=1\n");
    ASSERT_TRUE(ReadGr(
        "[std]\nCfg_GrMaxPeaks=20\nCfg_GrLineRange=-5\nCfg_GrBranch=255\nCfg_GrNoiseDepth=1000\n"
        "Cfg_GrDeputyPeaks=-9\nCfg_GrMagicNum=5000\nCfg_GrIndependent=3\nCfg_GrDropRange=0.5\n"
        "Cfg_GrSlopeLow=-2.5\nCfg_GrEnableSpecialBadLines=0\nCfg_GrClippingValue=900\nCfg_GrBorderMethod=200\n"));
    const GridRemovalParams& g = config_.GridLine.GridRemoval;
    EXPECT_EQ(g.MaxPeaks, 8);
    EXPECT_EQ(g.LineRange, -1);
    EXPECT_EQ(g.Mode, -1);          // 255 as a byte: the value of a field that is not set
    EXPECT_EQ(g.NoiseDepth, -24);   // 1000 = 0x3E8 keeps 0xE8
    EXPECT_EQ(g.BorderMethod, -56); // 200 = 0xC8 as a signed byte
    EXPECT_EQ(g.DeputyPeaks, -1);
    EXPECT_EQ(g.MagicNum, 1000);
    // Flags are taken as nonzero or zero, so 3 reads as true.
    EXPECT_TRUE(g.Independent);
    EXPECT_DOUBLE_EQ(g.DropRange, 0.5);
    EXPECT_FLOAT_EQ(g.SlopeLow, -2.5f);
    EXPECT_EQ(g.RingingMethod, 0); // not in the file: the default of SetDefaults
    EXPECT_FALSE(config_.GridLine.GrEnableSpecialBadLines);
    EXPECT_EQ(config_.GridLine.GrClippingValue, 900);
}

// The two files are treated differently: without gr.ini the read succeeds and the grid fields keep
// their defaults, while without calib.ini it returns false.
TEST_F(ConfigReadersTest, MissingGrIniKeepsDefaultsAndMissingCalibIniFails)
{
    ASSERT_TRUE(Read("[offset]\nCfg_Base=1\n"));
    EXPECT_EQ(config_.GridLine.GridRemoval.MaxPeaks, -1);
    EXPECT_EQ(config_.GridLine.GridRemoval.RingingMethod, 0);

    CalibrationConfig c;
    EXPECT_FALSE(ReadCalibConfig(&c, dir_.File("none.ini"), grPath_, nullptr));
    EXPECT_FALSE(ReadCalibConfig(nullptr, calibPath_, grPath_, nullptr));
    EXPECT_FALSE(ReadGrConfig(nullptr, &c, nullptr));
}

// The cache is keyed by the path, not by the file's content, so rewriting the file under the same
// name changes nothing unless Cfg_EnableUpdateIni was loaded.
TEST_F(ConfigReadersTest, CachedUnlessUpdateFlagIsSet)
{
    ASSERT_TRUE(Read("[offset]\nCfg_Base=1\n"));
    WriteFile(calibPath_, "[offset]\nCfg_Base=2\n");
    ASSERT_TRUE(ReadCalibConfig(&config_, calibPath_, grPath_, nullptr));
    EXPECT_EQ(config_.Base, 1); // same paths: the cached content

    CalibrationConfig live;
    WriteFile(dir_.File("live.ini"), "[else]\nCfg_EnableUpdateIni=1\n[offset]\nCfg_Base=3\n");
    ASSERT_TRUE(ReadCalibConfig(&live, dir_.File("live.ini"), grPath_, nullptr));
    EXPECT_TRUE(live.EnableUpdateIni);
    EXPECT_EQ(live.Base, 3);
    // The flag from the previous read is still set in the record and forces this reload although
    // the path is the same.
    WriteFile(dir_.File("live.ini"), "[else]\nCfg_EnableUpdateIni=1\n[offset]\nCfg_Base=4\n");
    ASSERT_TRUE(ReadCalibConfig(&live, dir_.File("live.ini"), grPath_, nullptr));
    EXPECT_EQ(live.Base, 4);

    // A fresh load that fails: false, but the limits still apply.
    WriteFile(dir_.File("live.ini"), "");
    // Puts an out-of-range value in place by hand. As the empty file supplies no keys, the 1
    // checked below can come from the limit step alone.
    live.PreOffsetTotalFrames = 0;
    EXPECT_FALSE(ReadCalibConfig(&live, dir_.File("live.ini"), grPath_, nullptr));
    EXPECT_EQ(live.PreOffsetTotalFrames, 1);
}

TEST_F(ConfigReadersTest, AnotherFileReplacesTheCachedContent)
{
    ASSERT_TRUE(Read("[offset]\nCfg_Base=1\nCfg_PreOffsetTotalFrames=7\n"));
    WriteFile(dir_.File("other.ini"), "[offset]\nCfg_Base=2\n");
    // Removes the values of the first read without touching the cache, since SetDefaults keeps the
    // path and the ini content. If the two files were merged, the 7 would come back; the default
    // of 4 proves that they are not.
    config_.SetDefaults(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, false, 0);
    ASSERT_TRUE(ReadCalibConfig(&config_, dir_.File("other.ini"), grPath_, nullptr));
    EXPECT_EQ(config_.Base, 2);
    EXPECT_EQ(config_.PreOffsetTotalFrames, 4); // the key of the earlier file is gone

    // A file that cannot be loaded leaves the cache and its path as they were.
    EXPECT_FALSE(ReadCalibConfig(&config_, dir_.File("missing.ini"), grPath_, nullptr));
    EXPECT_EQ(config_.CalibPath, dir_.File("other.ini"));
}

// The key is set in the file throughout, and the mode flag decides whether it counts. The second
// read uses the cached content, which shows that a change of mode takes effect without reloading
// the file.
TEST_F(ConfigReadersTest, EconomizeGainMemoryOnlyInDynamicMode)
{
    ASSERT_TRUE(Read("[gain]\nCfg_EconomizeGainMemory=1\n"));
    EXPECT_FALSE(config_.EconomizeGainMemory);
    config_.Modes.DynamicActive = true;
    ASSERT_TRUE(ReadCalibConfig(&config_, calibPath_, grPath_, nullptr));
    EXPECT_TRUE(config_.EconomizeGainMemory);
}

// The effective area is what SetDefaults leaves alone, so it is up to the reader to refresh it
// from the gain area after the keys are in. The section and key names with "Parellel" are matched
// as written.
TEST_F(ConfigReadersTest, EffectiveGainKeyAreaCopiesTheGainArea)
{
    ASSERT_TRUE(Read("[gain]\nCfg_GainKeyAreaBeginX=-10\nCfg_GainKeyAreaEndY=10\n"
                     "[parellel]\nCfg_AutoParellelLanesOfOffsetAndGain=1\nCfg_ParellelLanesOfClipping=3\n"));
    EXPECT_EQ(config_.KeyAreas.EffectiveGainKeyArea.BeginX, -10);
    EXPECT_EQ(config_.KeyAreas.EffectiveGainKeyArea.EndY, 10);
    EXPECT_TRUE(config_.ParallelLanes.OffsetAndGain.Auto);
    EXPECT_EQ(config_.ParallelLanes.Clipping.Lanes, 3);
}

} // namespace
