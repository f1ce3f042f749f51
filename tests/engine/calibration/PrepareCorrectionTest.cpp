// Correction preparation: what each option loads and unloads, its failures and their rollback.
#include <gtest/gtest.h>

#include <sched.h>

#include <string>

#include "tests/engine/calibration/TemplateRig.h"
#include "tests/support/ThreadNice.h"

using enginetest::CountOf;
using enginetest::TemplateRig;

namespace {

// Runs PrepareCorrection against template files that the tests write, replace or leave out between
// calls. Results are judged by the return code, by whether the engine's template pointers are null
// and by the log text. A test usually calls first with a file missing, then adds it and repeats
// the same mask on the same engine, so state left by the failed call would show. The helper
// accepts text when the first newline after its last occurrence ends the log: a prefix before it
// on the line is fine, a later line is not.
bool EndsWithLine(const std::string& log, const std::string& line)
{
    const size_t at = log.rfind(line);
    return at != std::string::npos && log.find('\n', at) == log.size() - 1;
}

} // namespace

TEST(PrepareCorrection, NeedsTheReadyState)
{
    TemplateRig rig;
    EXPECT_EQ(rig.engine->PrepareCorrection(0x10000, 0, false), ErrWrongState);
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0, false), ErrOk);
    // The summary must be the last log line, whereas the request line checked next may stand
    // anywhere. That one prints all three arguments: mask, second word and unload-all flag.
    EXPECT_TRUE(EndsWithLine(rig.LogText(), "Prepare correction(0x00000000)."));
    EXPECT_NE(rig.LogText().find("To prepare correction(0x00000000,0x00000000,0)."), std::string::npos);
    EXPECT_TRUE(rig.M().Ready);
}

TEST(PrepareCorrection, PreOffsetIsLoadedOnceAndAFailureKeepsThePreparedOption)
{
    TemplateRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    // No offset file exists yet, so the load that 0x10000 asks for fails. The log shows the
    // returned code in decimal.
    EXPECT_EQ(rig.engine->PrepareCorrection(0x10000, 0, false), ErrFileNotExist);
    EXPECT_NE(rig.LogText().find("Failed to prepare correction 0x00010000(error:14,exception:)!"), std::string::npos);
    EXPECT_EQ(rig.engine->PreparedCorrectOption, 0u);

    auto files = rig.Files();
    files.Offset(files.OffsetName(), files.Flat(100));
    ASSERT_EQ(rig.engine->PrepareCorrection(0x10000, 0, false), ErrOk);
    EXPECT_EQ(rig.engine->PreparedCorrectOption, 0x10000u);
    EXPECT_EQ(rig.engine->OffsetMode, 3);
    // The second preparation keeps the loaded template.
    files.Offset(files.OffsetName(), files.Flat(200));
    ASSERT_EQ(rig.engine->PrepareCorrection(0x10000, 0, false), ErrOk);
    // The file now holds 200, so a value of 100 proves that it was not read again.
    EXPECT_EQ(rig.M().PreOffsetFrame[0], 100);
    // Mask 0 unloads it.
    ASSERT_EQ(rig.engine->PrepareCorrection(0, 0, false), ErrOk);
    EXPECT_EQ(rig.M().OffsetData(), nullptr);
    EXPECT_EQ(rig.engine->OffsetMode, 0);
}

TEST(PrepareCorrection, GridRemovalPreProcessRequiresTheDefectTemplate)
{
    TemplateRig rig;
    // Set before Init here and cleared later without a new Init: the change must take effect at
    // the next preparation.
    rig.host.Set(HostParamId::GridRemovalPreProcess, 1);
    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_EQ(rig.engine->PrepareCorrection(0x10, 0, false), ErrFileNotExist);
    auto files = rig.Files();
    files.Defect(files.DefectName(), files.EmptyMap());
    ASSERT_EQ(rig.engine->PrepareCorrection(0x10, 0, false), ErrOk);
    EXPECT_NE(rig.M().DefectData(), nullptr);
    EXPECT_TRUE(EndsWithLine(rig.LogText(), "Prepare correction(0x00000010 -EnableGridRemovalPreProcess)."));
    // Without the pre-process and without 0x100000 the defect template goes again.
    rig.host.Set(HostParamId::GridRemovalPreProcess, 0);
    ASSERT_EQ(rig.engine->PrepareCorrection(0x10, 0, false), ErrOk);
    EXPECT_EQ(rig.M().DefectData(), nullptr);
}

TEST(PrepareCorrection, LagTemplateOutsideSequenceModeIsAWarningOnly)
{
    TemplateRig rig;
    rig.host.Set(HostParamId::LagTemplateRequest, 1);
    ASSERT_EQ(rig.Init(), ErrOk);
    EXPECT_EQ(rig.engine->PrepareCorrection(0, 0, false), ErrOk);
    EXPECT_NE(rig.LogText().find("Failed to load lag template(not sequence mode)!"), std::string::npos);
    // The engine keeps the bare reason, without the log line's wording, while the call itself
    // still returns ErrOk.
    EXPECT_EQ(rig.engine->LagTemplateFailure, "not sequence mode");
}

TEST(PrepareCorrection, ARefusedPriorityRaiseIsLoggedOnceAndKeepsTheNormalPolicy)
{
    TemplateRig rig;
    rig.WriteCalib("[else]\nCfg_EnableHighestThreadPriority=1\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    int results[2] = {-1, -1};
    int nice = 0;
    // Neither this start value nor the nice value of 0 matches what is expected below, so a body
    // that did not run cannot pass.
    int policy = -1;
    ASSERT_TRUE(testsupport::RunWithoutNicePrivilege(19, [&] {
        results[0] = rig.engine->PrepareCorrection(0, 0, false);
        results[1] = rig.engine->PrepareCorrection(0, 0, false);
        // Read inside the callback, because on Linux the nice value and the policy from
        // sched_getscheduler(0) belong to the calling thread.
        nice = testsupport::ThreadNice();
        policy = sched_getscheduler(0);
    }));
    EXPECT_EQ(results[0], ErrOk);
    EXPECT_EQ(results[1], ErrOk);
    EXPECT_EQ(nice, 19);
    EXPECT_EQ(policy, SCHED_OTHER);
    // Two preparations ran, yet one line is expected. The searched text stops at "error:", which
    // leaves the system's error number open.
    EXPECT_EQ(CountOf(rig.LogText(), "Failed to raise the thread priority(error:"), 1u);
}

TEST(PrepareCorrection, FailedGridLoadUndoesTheLoadsOfTheCall)
{
    TemplateRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    auto files = rig.Files();
    // Defect and offset files are in place, so the missing grid is the one thing that can fail the
    // call. Both pointers must be null afterwards, though their files could be loaded.
    files.Defect(files.DefectName(), files.EmptyMap());
    files.Offset(files.OffsetName(), files.Flat(100));
    EXPECT_EQ(rig.engine->PrepareCorrection(0x1000000, 0, false), ErrFileNotExist);
    EXPECT_EQ(rig.M().DefectData(), nullptr);
    EXPECT_EQ(rig.M().OffsetData(), nullptr);
    EXPECT_FALSE(rig.engine->Config.GridRemovalReady);

    // With the grid file the same preparation succeeds and keeps all three.
    files.Grid("grid", files.Ramp(1000));
    ASSERT_EQ(rig.engine->PrepareCorrection(0x1000000, 0, false), ErrOk);
    EXPECT_NE(rig.M().DefectData(), nullptr);
    EXPECT_NE(rig.M().OffsetData(), nullptr);
    EXPECT_TRUE(rig.engine->Config.GridRemovalReady);
}

TEST(PrepareCorrection, ShortGridFileIsRefused)
{
    TemplateRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    auto files = rig.Files();
    files.Defect(files.DefectName(), files.EmptyMap());
    // A full 64x48 frame of 16-bit pixels takes 6144 bytes; this file has 6143. No offset file is
    // written either, yet the size mismatch is the error that must come back.
    files.Raw("grid", std::string(64 * 48 * 2 - 1, '\1'));
    EXPECT_EQ(rig.engine->PrepareCorrection(0x1000000, 0, false), ErrFileNotMatch);
    EXPECT_FALSE(rig.engine->Config.GridRemovalReady);
}

TEST(PrepareCorrection, GainIsLoadedWhenAskedAndUnloadedWhenNot)
{
    TemplateRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    auto files = rig.Files();
    files.Gain(files.GainName(), {files.Flat(1000)}, {1000}, {1000});
    ASSERT_EQ(rig.engine->PrepareCorrection(0x40000, 0, false), ErrOk);
    EXPECT_NE(rig.M().GainData(), nullptr);
    // 0x10 lacks the gain bit, so the template goes. It needs no defect file here because the grid
    // removal pre-process is not switched on; the failure count below confirms that both calls
    // passed.
    ASSERT_EQ(rig.engine->PrepareCorrection(0x10, 0, false), ErrOk);
    EXPECT_EQ(rig.M().GainData(), nullptr);
    EXPECT_EQ(CountOf(rig.LogText(), "Failed to prepare correction"), 0u);
}
