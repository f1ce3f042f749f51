// The template names and paths that the host receives.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/calibration/TemplateRig.h"

using enginetest::TemplateRig;

namespace {

// Cuts the directory off a path. Without a slash find_last_of gives npos, npos + 1 wraps to 0 and
// the whole text is returned.
std::string Name(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

TEST(TemplateNaming, PathsNeedStateAndBinding)
{
    TemplateRig rig;
    int r = -1;
    // Slot fills its buffer with "unchanged" before the call, so this shows that a call refused
    // for the state does not touch the host's buffer.
    EXPECT_EQ(rig.Slot(&CCalibration::GetGridTemplatePath, &r), "unchanged");
    EXPECT_EQ(r, ErrWrongState);
    rig.Slot(&CCalibration::GetPreOffsetTemplatePath, &r);
    EXPECT_EQ(r, ErrWrongState);

    ASSERT_EQ(rig.Init(), ErrOk);
    // Gain and defect names need the methods bound to a template directory.
    rig.Slot(&CCalibration::GetGainTemplatePath, &r);
    EXPECT_EQ(r, ErrNotBound);
    rig.Slot(&CCalibration::GetDefectTemplatePath, &r);
    EXPECT_EQ(r, ErrNotBound);
    rig.Slot(&CCalibration::GetMostGainTemplatePath, &r);
    EXPECT_EQ(r, ErrNotSupported);
    // The log prints the numeric value of the result, here 6 for ErrNotBound and 7 for
    // ErrNotSupported. Renumbering the codes changes these lines.
    EXPECT_NE(rig.LogText().find("Failed to retrieve the path of gain template(error:6)!"), std::string::npos);
    EXPECT_NE(rig.LogText().find("Failed to retrieve the path of most-gain template(error:7)!"), std::string::npos);

    // The grid path and the defect frame directory need Init but no binding, so both succeed where
    // gain and defect have just failed.
    EXPECT_EQ(rig.Slot(&CCalibration::GetGridTemplatePath, &r), rig.TemplatePath("grid"));
    EXPECT_EQ(r, ErrOk);
    EXPECT_EQ(rig.Slot(&CCalibration::GetDefectTemporaryFilePath, &r), rig.TemplatePath("dftframes/"));
    EXPECT_EQ(r, ErrOk);
}

TEST(TemplateNaming, SizedNamesOfTheFullFrame)
{
    TemplateRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    int r = -1;
    // The pre-offset path binds the methods itself.
    EXPECT_EQ(rig.Slot(&CCalibration::GetPreOffsetTemplatePath, &r), rig.TemplatePath("offset_64x48.off"));
    EXPECT_EQ(r, ErrOk);
    // This call and the defect call below depend on the binding left by the pre-offset call.
    // Placed ahead of it they would give ErrNotBound, as in the test above.
    EXPECT_EQ(rig.Slot(&CCalibration::GetGainTemplatePath, &r), rig.TemplatePath("gain_64x48.gn"));
    EXPECT_EQ(r, ErrOk);
    EXPECT_EQ(rig.Slot(&CCalibration::GetDefectTemplatePath, &r), rig.TemplatePath("defect_64x48.dft"));
    EXPECT_EQ(r, ErrOk);
    EXPECT_NE(
        rig.LogText().find("Retrieved the path of pre-offset template(" + rig.TemplatePath("offset_64x48.off") + ")."),
        std::string::npos);
    std::wstring lag;
    // The lag path is asked from the methods directly and comes back as a wide string. Its name
    // has no extension.
    ASSERT_EQ(rig.M().LagTemplatePath(&lag, false, nullptr), ErrOk);
    EXPECT_EQ(Name(platform::WideToUtf8(lag)), "lag_64x48");
}

TEST(TemplateNaming, RegionNamesFallBackToTheFullSizeFile)
{
    TemplateRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.engine->SetSize(64, 48, 8, 4, 32, 16), ErrOk);
    ASSERT_EQ(rig.Bind(), ErrOk);
    int r = -1;
    // No region file exists yet, so the name of the full-size file is returned. The file system is
    // looked at in each call: once the region's file is written below, the same call gives the
    // region's name.
    EXPECT_EQ(Name(rig.Slot(&CCalibration::GetGainTemplatePath, &r)), "gain_64x48.gn");
    rig.Files(32, 16).Gain("gain_L8T4_32x16.gn", {rig.Files(32, 16).Flat(1000)}, {1000}, {1000});
    EXPECT_EQ(Name(rig.Slot(&CCalibration::GetGainTemplatePath, &r)), "gain_L8T4_32x16.gn");
    // No pre-offset file was written at all, yet the region's name comes back. This path has no
    // fallback to the full-size file.
    EXPECT_EQ(Name(rig.Slot(&CCalibration::GetPreOffsetTemplatePath, &r)), "offset_L8T4_32x16.off");
    std::wstring noFallback;
    // Here the second argument is true, and the region's name is returned although no defect file
    // exists.
    rig.M().DefectTemplatePath(&noFallback, true, nullptr);
    EXPECT_EQ(Name(platform::WideToUtf8(noFallback)), "defect_L8T4_32x16.dft");
}

TEST(TemplateNaming, PreOffsetNameByMode)
{
    // Host values and the file name they lead to. The exposure mode appears in decimal, so 0x81
    // with interval 100 gives "_129_100". Product 128 leaves out the size but keeps the freesync
    // suffix.
    struct Case {
        int32_t product;
        int32_t exposureMode;
        int32_t interval;
        int32_t trigger;
        const char* name;
    } cases[] = {
        {49, 0, 0, 0, "offset_64x48.off"},
        {49, 0x81, 100, 0, "offset_64x48_129_100.off"},
        {49, 0, 0, 5, "offset_64x48_freesync.off"},
        {80, 0, 0, 0, "offset_64x48_matrix.kp"},
        {128, 0, 0, 0, "offset.off"},
        {128, 0, 0, 5, "offset_freesync.off"},
    };
    for (const Case& c : cases) {
        TemplateRig rig(c.product);
        // The modes go into the host before Init, and each case has its own rig, so no mode
        // carries over to the next case.
        rig.host.Set(HostParamId::ExposureMode, c.exposureMode);
        rig.host.Set(HostParamId::SequenceIntervalTime, c.interval);
        rig.host.Set(HostParamId::TriggerMode, c.trigger);
        ASSERT_EQ(rig.Init(), ErrOk);
        int r = -1;
        EXPECT_EQ(Name(rig.Slot(&CCalibration::GetPreOffsetTemplatePath, &r)), c.name) << c.product;
        EXPECT_EQ(r, ErrOk);
    }
    // The matrix rule also names the 2000 template.
    TemplateRig rig(80);
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.Bind(), ErrOk);
    std::wstring first;
    std::wstring second;
    // One call fills two paths: the first is the matrix file checked in the table above, the
    // second the 2000 template.
    rig.M().PreOffsetTemplatePath(&first, &second, false, false, false, 0, false, 0, nullptr);
    EXPECT_EQ(Name(platform::WideToUtf8(second)), "offset_64x48_2000.off");
}

TEST(TemplateNaming, UnsizedProduct)
{
    // Product 128 has one file per kind without the frame size in its name, and its defect file
    // ends in .fct instead of .dft.
    TemplateRig rig(128);
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.Bind(), ErrOk);
    int r = -1;
    EXPECT_EQ(Name(rig.Slot(&CCalibration::GetGainTemplatePath, &r)), "gain.gn");
    EXPECT_EQ(Name(rig.Slot(&CCalibration::GetDefectTemplatePath, &r)), "defect.fct");
}

TEST(TemplateNaming, APathLongerThanTheHostBufferIsRefused)
{
    TemplateRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    // The subset name becomes part of the directory. Its 220 characters, with the rig's directory
    // and the file name added, pass 260 but stay below 512.
    const std::wstring subset(220, L's');
    ASSERT_EQ(rig.engine->SwitchSubset(subset.c_str()), ErrOk);
    int r = -1;
    // The 260-character buffers refuse; the 512-character grid buffer takes it.
    EXPECT_EQ(rig.Slot(&CCalibration::GetPreOffsetTemplatePath, &r), "");
    EXPECT_EQ(r, ErrInvalidArgument);
    // The refusal is for the length and not ErrNotBound, so the methods are bound by now although
    // this test never calls Bind.
    EXPECT_EQ(rig.Slot(&CCalibration::GetGainTemplatePath, &r), "");
    EXPECT_EQ(r, ErrInvalidArgument);
    EXPECT_NE(rig.LogText().find("Failed to retrieve the path of gain template(error:20)!"), std::string::npos);
    EXPECT_NE(rig.Slot(&CCalibration::GetGridTemplatePath, &r), "");
    EXPECT_EQ(r, ErrOk);
    // A null buffer gets the same code as one that is too short.
    EXPECT_EQ(rig.engine->GetGainTemplatePath(nullptr), ErrInvalidArgument);
}
