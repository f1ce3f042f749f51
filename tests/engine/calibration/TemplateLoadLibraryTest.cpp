// The loaders' hand-over to the algorithm library: the dynamic offset fit, the multi-point gain
// (instance A) and the defect correction, with the stand-in library.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/calibration/TemplateRig.h"
#include "tests/standin/StandinControl.h"

using enginetest::TemplateRig;
using testsupport::Plane;

namespace {

struct LibraryRig : TemplateRig {
    standin::Control standin{STANDIN_FULL_DIR};

    void Start(const std::string& calib = "")
    {
        if (!calib.empty())
            WriteCalib(calib);
        ASSERT_EQ(Init(), ErrOk);
        ASSERT_TRUE(UseLibrary(STANDIN_FULL_DIR));
        ASSERT_TRUE(standin.Ok()) << standin.Error();
        // Reset comes after the library is taken on and before Bind, so that calls made while
        // loading it don't enter the counts.
        standin.Reset();
        ASSERT_EQ(Bind(), ErrOk);
    }
};

} // namespace

TEST(TemplateLoadLibrary, DynamicOffsetFitTakesItsDataAndTheExtraFramesFollow)
{
    LibraryRig rig;
    rig.Start();
    auto files = rig.Files();
    files.DynamicOffset(files.OffsetName(), 3, {files.Flat(77)});
    ASSERT_EQ(rig.engine->LoadDefaultPreOffsetTemplate(), ErrOk);
    // For 64 x 48 pixels this is 2 * 3072 * 8 + 128 = 49280.
    EXPECT_EQ(rig.M().DynamicOffsetData.size(), 2 * files.Pixels() * 8 + 128);
    EXPECT_EQ(rig.M().PreOffsetFrame.size(), 0u);
    ASSERT_EQ(rig.M().OffsetFrameCount, 1);
    EXPECT_EQ(rig.M().OffsetFrameSet[0], 77);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_DynamicOffsetFit_Init"), 1);

    // A refused fit fails the load and leaves nothing.
    rig.standin.Force("VEXA_ALGO_DynamicOffsetFit_Init", 4);
    // Result 4 comes out as a file mismatch here, whereas the gain and defect loaders report an
    // invalid argument for it.
    EXPECT_EQ(rig.engine->LoadDefaultPreOffsetTemplate(), ErrFileNotMatch);
    EXPECT_EQ(rig.M().OffsetData(), nullptr);
}

TEST(TemplateLoadLibrary, MultiPointGainGoesToTheLibrary)
{
    LibraryRig rig;
    rig.Start("[gain]\nCfg_EnableDoMultipleGainByLibrary=1\n");
    auto files = rig.Files();
    // Two gain points, at levels 1000 and 3000, make this a multi-point template.
    files.Gain(files.GainName(), {files.Flat(1000), files.Flat(3000)}, {1, 2}, {1000, 3000});
    ASSERT_EQ(rig.engine->LoadGainTemplate(), ErrOk);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_OriginalImageCorrection_Init"), 1);
    rig.standin.Force("VEXA_ALGO_OriginalImageCorrection_Init", 4);
    EXPECT_EQ(rig.engine->LoadGainTemplate(), ErrInvalidArgument);
    // The data of the first, successful load must not survive the refused one.
    EXPECT_EQ(rig.M().GainData(), nullptr);
}

TEST(TemplateLoadLibrary, DefectCorrectionByTheLibraryGetsTheTemplatePath)
{
    LibraryRig rig;
    rig.Start("[defect]\nCfg_EnableDoDefectByLibrary=1\n");
    auto files = rig.Files();
    const std::string path = files.Defect(files.DefectName(), files.EmptyMap());
    ASSERT_EQ(rig.engine->LoadDefectTemplates(), ErrOk);
    ASSERT_EQ(rig.standin.Calls("VEXA_ALGO_DefectCorrection_Init"), 1);
    // Building a std::string from a null pointer is undefined, so the text is checked first and
    // the test stops here if it is missing.
    ASSERT_NE(rig.standin.Text("VEXA_ALGO_DefectCorrection_Init"), nullptr);
    EXPECT_EQ(std::string(rig.standin.Text("VEXA_ALGO_DefectCorrection_Init")), path);
    rig.standin.Force("VEXA_ALGO_DefectCorrection_Init", 4);
    EXPECT_EQ(rig.engine->LoadDefectTemplates(), ErrInvalidArgument);
    EXPECT_EQ(rig.M().DefectData(), nullptr);
}
