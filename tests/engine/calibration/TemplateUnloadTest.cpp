// Unloading every template kind, the factory set, and the grid template load's results.
#include <gtest/gtest.h>

#include <string>

#include "filters/gridremoval/GridRemoval.h"
#include "tests/engine/calibration/FrameRoadRig.h"
#include "tests/standin/StandinControl.h"

using enginetest::CountOf;
using enginetest::FrameRoadRig;

TEST(TemplateUnload, UnloadAllDropsEveryKindTheFactorySetAndTheLibraryFinishingSteps)
{
    FrameRoadRig rig;
    // Turns on the splice correction, whose uninit call is counted at the end of the test.
    rig.Calib("[else]\nCfg_EnableTdiSpliceCorrection=1\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    // The library has to be in place before Prepare, so that its finishing steps run there and
    // their uninit calls can be counted.
    ASSERT_TRUE(rig.UseStandinLibrary());
    standin::Control standin{STANDIN_FULL_DIR};
    ASSERT_TRUE(standin.Ok()) << standin.Error();
    auto files = rig.Files();
    // All four files are written before Prepare, which loads them.
    files.Offset(files.OffsetName(), files.Flat(100));
    files.Gain(files.GainName(), {files.Flat(1000)}, {1000}, {1000});
    files.Defect(files.DefectName(), files.EmptyMap());
    files.Grid("grid", files.Ramp(1000));
    ASSERT_EQ(rig.Prepare(0x1150000), ErrOk);
    // These checks make the test meaningful: without something loaded, the null checks after the
    // unload would pass by themselves.
    ASSERT_NE(rig.M().OffsetData(), nullptr);
    ASSERT_NE(rig.M().GainData(), nullptr);
    ASSERT_NE(rig.M().DefectData(), nullptr);
    ASSERT_TRUE(rig.engine->Config.GridRemovalReady);
    ASSERT_TRUE(GetGridRemovalStatus().Ready);
    // As a loaded factory set leaves them.
    rig.engine->FactoryMask = 0xD0 | 0x1;
    rig.engine->FactoryDefectPath = "factory.dft";

    // Clears the call counts, so the counts of 1 below belong to UnloadAllTemplates alone.
    standin.Reset();
    rig.engine->UnloadAllTemplates();
    EXPECT_EQ(rig.M().OffsetData(), nullptr);
    EXPECT_EQ(rig.M().GainData(), nullptr);
    EXPECT_EQ(rig.M().DefectData(), nullptr);
    // Grid readiness is held twice, as a flag in the engine's configuration and in the filter's
    // own status. Both must fall together.
    EXPECT_FALSE(rig.engine->Config.GridRemovalReady);
    EXPECT_FALSE(GetGridRemovalStatus().Ready);
    EXPECT_EQ(rig.engine->FactoryMask, 0x1u);
    EXPECT_TRUE(rig.engine->FactoryDefectPath.empty());
    EXPECT_EQ(CountOf(rig.LogText(), "Unload factory-dt-at-bt template."), 1u);
    EXPECT_EQ(standin.Calls("VEXA_ALGO_SpliceCorrection_Uninit"), 1);
    EXPECT_EQ(standin.Calls("VEXA_ALGO_UninitBandpassfilter"), 1);
}

TEST(TemplateUnload, TheFactoryUnloadNamesTheItemsOfTheSetAndKeepsOtherBits)
{
    // A mask, and the one log line expected for it. The line joins the names of the items that are
    // set, in the order dt, at, bt.
    struct Case {
        uint64_t mask;
        const char* line; // null: nothing to unload
    };
    const Case cases[] = {
        {0x80, "Unload factory-dt template."},
        {0x10, "Unload factory-at template."},
        {0x40, "Unload factory-bt template."},
        {0x50 | 0x100, "Unload factory-at-bt template."},
        {0x100, nullptr},
    };
    for (const Case& c : cases) {
        FrameRoadRig rig;
        ASSERT_EQ(rig.Init(), ErrOk);
        rig.engine->FactoryMask = c.mask;
        rig.engine->FactoryDefectPath = "factory.dft";
        rig.engine->UnloadFactoryTemplates();
        // Only the bits of 0xD0 are cleared: 0x150 becomes 0x100, and a mask of 0x100 stays as it
        // is.
        EXPECT_EQ(rig.engine->FactoryMask, c.mask & ~uint64_t{0xD0}) << c.mask;
        // Counting the common beginning of the lines catches a second line for the same unload,
        // for example one line for each item.
        EXPECT_EQ(CountOf(rig.LogText(), "Unload factory"), c.line != nullptr ? 1u : 0u) << c.mask;
        if (c.line != nullptr) {
            EXPECT_EQ(CountOf(rig.LogText(), c.line), 1u) << c.mask;
        }
        // With no item of the set in the mask the unload does nothing, so even the defect path is
        // kept.
        EXPECT_EQ(rig.engine->FactoryDefectPath.empty(), c.line != nullptr) << c.mask;
    }
}

TEST(TemplateUnload, TheGridLoadReportsSetUpFileAndContentFailuresApart)
{
    FrameRoadRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    auto files = rig.Files();
    EXPECT_EQ(rig.engine->LoadGridTemplate(), ErrFileNotExist);

    // 64 x 48 x 2 - 2 = 6142 bytes, one 16-bit pixel short of a full frame.
    files.Raw("grid", std::string(64 * 48 * 2 - 2, '\1'));
    EXPECT_EQ(rig.engine->LoadGridTemplate(), ErrFileNotMatch);

    files.Grid("grid", files.Ramp(1000));
    EXPECT_EQ(rig.engine->LoadGridTemplate(), ErrOk);
    EXPECT_TRUE(GetGridRemovalStatus().Ready);

    // Margins that leave no area: the filter cannot be set up.
    rig.engine->Config.GridLine.GridRemoval.MarginLeft = 40;
    rig.engine->Config.GridLine.GridRemoval.MarginRight = 24;
    EXPECT_EQ(rig.engine->LoadGridTemplate(), ErrNotSupported);
    EXPECT_FALSE(GetGridRemovalStatus().Ready);

    // An independent set-up needs no template file.
    rig.engine->Config.GridLine.GridRemoval.MarginLeft = 0;
    rig.engine->Config.GridLine.GridRemoval.MarginRight = 0;
    rig.engine->Config.GridLine.GridRemoval.Independent = true;
    files.Raw("grid", "");
    EXPECT_EQ(rig.engine->LoadGridTemplate(), ErrOk);
    // GetGridRemovalStatus takes no engine, so the filter's state is not tied to this rig.
    // Unloading here keeps a ready filter from reaching later tests.
    rig.engine->UnloadGridTemplate();
}
