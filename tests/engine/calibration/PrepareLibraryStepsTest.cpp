// Correction preparation with the algorithm library and the optional parts: the splice gain set-up
// that fails the call, the splice correction and band-pass filter set-ups and their unloads, the
// OD_ML suppression by an NML entry, the optional defect load and the unload-all flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/engine/calibration/FrameRoadRig.h"

using enginetest::CountOf;
using enginetest::FrameRoadRig;

TEST(PrepareLibrarySteps, AFailedSpliceGainSetUpFailsTheCallWithItsTranslatedCode)
{
    struct Case {
        int library;
        int expected;
    };
    for (const Case c :
         {Case{4, ErrInvalidArgument}, Case{2, ErrWrongState}, Case{5, ErrOutOfResources}, Case{51, ErrNotSupported}}) {
        enginetest::StandinRoadRig rig;
        rig.Start("[gain]\nCfg_EnableSpliceGain=1\n");
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_SpliceGain_Init"), 1);

        rig.standin.Force("VEXA_ALGO_SpliceGain_Init", c.library);
        EXPECT_EQ(rig.Prepare(0x1), c.expected) << c.library;
        const std::string line =
            "Failed to prepare correction 0x00000001(error:" + std::to_string(c.expected) + ",exception:)!";
        EXPECT_NE(rig.LogText().find(line), std::string::npos) << c.library;
        EXPECT_EQ(rig.engine->PreparedCorrectOption, 0u);
    }

    // Without the key the library is not asked.
    enginetest::StandinRoadRig rig;
    rig.Start();
    ASSERT_EQ(rig.Prepare(0x1), ErrOk);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_SpliceGain_Init"), 0);
}

TEST(PrepareLibrarySteps, SpliceCorrectionAndBandPassAreSetUpWhileAskedForAndReleasedWhenNot)
{
    enginetest::StandinRoadRig rig;
    rig.Start("[else]\nCfg_EnableTdiSpliceCorrection=1\n");
    // Offset mode 1 with a gain bit (0x4) and a defect bit (0x10): both set-ups run; their results
    // never fail the call.
    rig.standin.Force("VEXA_ALGO_SpliceCorrection_Init", 4);
    rig.standin.Force("VEXA_ALGO_InitBandpassfilter", 4);
    ASSERT_EQ(rig.Prepare(0x15), ErrOk);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_SpliceCorrection_Init"), 1);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_InitBandpassfilter"), 1);

    rig.standin.Reset();
    ASSERT_EQ(rig.Prepare(0x15), ErrOk);
    const int spliceInits = rig.standin.Calls("VEXA_ALGO_SpliceCorrection_Init");
    const int bandpassInits = rig.standin.Calls("VEXA_ALGO_InitBandpassfilter");
    EXPECT_EQ(spliceInits, 1);
    EXPECT_EQ(bandpassInits, 1);
    // Set up now: the next call with the same mask keeps both.
    ASSERT_EQ(rig.Prepare(0x15), ErrOk);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_SpliceCorrection_Init"), spliceInits);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_InitBandpassfilter"), bandpassInits);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_SpliceCorrection_Uninit"), 0);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_UninitBandpassfilter"), 0);

    // No gain bit: the splice correction goes, the band-pass filter stays.
    ASSERT_EQ(rig.Prepare(0x11), ErrOk);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_SpliceCorrection_Uninit"), 1);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_UninitBandpassfilter"), 0);
    // No defect bit: the band-pass filter goes too.
    ASSERT_EQ(rig.Prepare(0x1), ErrOk);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_UninitBandpassfilter"), 1);
    // Offset mode 0 with both bits: neither is set up.
    rig.standin.Reset();
    ASSERT_EQ(rig.Prepare(0x14), ErrOk);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_SpliceCorrection_Init"), 0);
    EXPECT_EQ(rig.standin.Calls("VEXA_ALGO_InitBandpassfilter"), 0);
}

TEST(PrepareLibrarySteps, AnNmlEntryWithTheGhostTestPermissionKeepsOdmlOff)
{
    struct Case {
        bool nml;
        int32_t permissions;
        bool odml;
    };
    for (const Case c : {Case{false, 0x2001, true}, Case{true, 0x1, true}, Case{true, 0x2001, false}}) {
        FrameRoadRig rig;
        rig.Calib("[od-ml]\nCfg_EnableOdml=1\n");
        rig.host.Set(HostParamId::Permissions, c.permissions);
        if (c.nml)
            std::filesystem::create_directories(rig.dir.Path() / "NML");
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        EXPECT_EQ(CountOf(rig.LogText(), "Enable OD_ML."), c.odml ? 1u : 0u) << c.nml << " " << c.permissions;
    }
}

TEST(PrepareLibrarySteps, TheOptionalDefectLoadIsKeptUnlessTheSecondWordSuppressesIt)
{
    FrameRoadRig rig;
    rig.Calib("[defect]\nCfg_EnableSpliceDefect=1\nCfg_DefectMethod=1\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    // Optional and missing: ignored.
    ASSERT_EQ(rig.Prepare(0x1), ErrOk);
    EXPECT_EQ(rig.M().DefectData(), nullptr);

    auto files = rig.Files();
    files.Defect(files.DefectName(), files.EmptyMap());
    ASSERT_EQ(rig.Prepare(0x1), ErrOk);
    EXPECT_NE(rig.M().DefectData(), nullptr);
    // Bit 0x4 of the second word: not optional any more, so it is unloaded.
    ASSERT_EQ(rig.engine->PrepareCorrection(0x1, 0x4, false), ErrOk);
    EXPECT_EQ(rig.M().DefectData(), nullptr);
    // A mask of 0 never loads it.
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    EXPECT_EQ(rig.M().DefectData(), nullptr);
}

TEST(PrepareLibrarySteps, TheOptionalDefectLoadNeedsTheSpliceDefectKeyAndAMethod)
{
    for (const char* calib : {"[defect]\nCfg_EnableSpliceDefect=0\nCfg_DefectMethod=1\n",
                              "[defect]\nCfg_EnableSpliceDefect=1\nCfg_DefectMethod=0\n"}) {
        FrameRoadRig rig;
        rig.Calib(calib);
        ASSERT_EQ(rig.Init(), ErrOk);
        auto files = rig.Files();
        files.Defect(files.DefectName(), files.EmptyMap());
        ASSERT_EQ(rig.Prepare(0x1), ErrOk);
        EXPECT_EQ(rig.M().DefectData(), nullptr) << calib;
    }
}

TEST(PrepareLibrarySteps, UnloadAllFirstReloadsWhatTheMaskAsksFor)
{
    FrameRoadRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    auto files = rig.Files();
    files.Offset(files.OffsetName(), files.Flat(100));
    files.Gain(files.GainName(), {files.Flat(1000)}, {1000}, {1000});
    ASSERT_EQ(rig.Prepare(0x50000), ErrOk);
    ASSERT_EQ(rig.M().PreOffsetFrame[0], 100);

    // Without the flag the loaded templates stay; with it they are read again.
    files.Offset(files.OffsetName(), files.Flat(200));
    ASSERT_EQ(rig.engine->PrepareCorrection(0x50000, 0, false), ErrOk);
    EXPECT_EQ(rig.M().PreOffsetFrame[0], 100);
    ASSERT_EQ(rig.engine->PrepareCorrection(0x50000, 0, true), ErrOk);
    EXPECT_EQ(rig.M().PreOffsetFrame[0], 200);
    EXPECT_NE(rig.M().GainData(), nullptr);
    EXPECT_EQ(rig.engine->OffsetMode, 3);
}
