// A whole panel corrected end to end: templates of a deterministic panel through the shared writer,
// frames of a smooth scene pushed through ICalibration, every delivery compared with the panel's ideal
// response.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/engine/calibration/FrameRoadRig.h"
#include "tests/support/TestPanel.h"

namespace enginetest {
namespace {

// The flat levels span 1000 to 4000, and Scene's values, from 1500 to 3324, stay inside that span.
const std::vector<int> kFlatExposures = {1000, 2500, 4000};

// A ramp with a different slope along each axis, so swapped or shifted rows and columns would
// change the values: the corners give 1500 at (0, 0) and 1500 + 1260 + 564 = 3324 at (47, 63).
double Scene(int y, int x)
{
    return 1500.0 + 20.0 * x + 12.0 * y;
}

struct PanelRig : FrameRoadRig {
    testsupport::TestPanel panel;

    PanelRig() : FrameRoadRig(49), panel(kWidth, kHeight, 100)
    {
        // The configuration and templates are all on disk before a test calls Prepare. Cfg_Base
        // repeats the 100 the panel was built with; if the two differed, the ideal response would
        // no longer match.
        Calib("[offset]\nCfg_Base=100\n[clipping]\nCfg_EnableClipping=1\nCfg_ClippingValue=16000\n");
        testsupport::TemplateWriter files = Files();
        files.Offset(files.OffsetName(), panel.OffsetPlane());
        files.Gain(files.GainName(), panel.GainPlanes(kFlatExposures), panel.Targets(kFlatExposures),
                   panel.Targets(kFlatExposures));
        files.Defect(files.DefectName(), panel.DefectMap());
    }

    // Every good pixel within one grey level of the ideal response, every defect within a few.
    void ExpectCorrected(const testsupport::FakeHost::Delivery& d)
    {
        ASSERT_TRUE(d.ok);
        // The loop indexes both images by this size. A failed ASSERT leaves only this helper, not
        // the calling test.
        ASSERT_EQ(d.image.size(), panel.Pixels());
        const TestFrame ideal = panel.Ideal(Scene);
        int badGood = 0;
        int badDefect = 0;
        for (size_t i = 0; i < d.image.size(); ++i) {
            const int diff = std::abs(static_cast<int>(d.image[i]) - static_cast<int>(ideal.pixels[i]));
            // Each comparison adds 0 or 1, so a good pixel passes when off by 1 and a defect when
            // off by up to 40.
            if (panel.IsDefect(i))
                badDefect += diff > 40;
            else
                badGood += diff > 1;
        }
        EXPECT_EQ(badGood, 0) << "good pixels off by more than one grey level " << d.image[100] << " "
                              << ideal.pixels[100] << " " << std::hex << d.info.ActualCorrectOption;
        EXPECT_EQ(badDefect, 0) << "defects not repaired";
    }
};

TEST(EndToEndCorrection, PreOffsetGainAndDefectGiveThePanelsIdealResponse)
{
    PanelRig rig;
    ASSERT_EQ(rig.Prepare(CorrectSwPreOffset | CorrectSwGain | CorrectSwDefect), ErrOk);
    TestFrame raw = rig.panel.Raw(Scene);
    // The same raw buffer goes in three times, so a push that altered it, or state left by an
    // earlier frame, would show in the next comparison.
    for (int frame = 0; frame < 3; ++frame) {
        ImageInfo info = FrameRoadRig::Info();
        rig.engine->PushImage(raw.data(), raw.size() * 2, &info);
        ASSERT_EQ(rig.Delivered(), static_cast<size_t>(frame + 1));
        rig.ExpectCorrected(rig.Last());
        // Comparing with the whole mask demands all three bits, 0x100000, 0x40000 and 0x10000; a
        // test for non-zero would accept one of them.
        EXPECT_EQ(rig.Last().info.ActualCorrectOption & 0x150000u, 0x150000u);
    }
}

TEST(EndToEndCorrection, OffsetMode4WithADarkFrameAfterEachLightOne)
{
    PanelRig rig;
    // With 0 the light frame is held, so each pair makes one delivery, not two.
    rig.host.Set(HostParamId::DeliverHeldLightAtOnce, 0);
    ASSERT_EQ(rig.Prepare(CorrectPairedDark | CorrectSwGain | CorrectSwDefect), ErrOk);
    TestFrame light = rig.panel.Raw(Scene);
    TestFrame dark = rig.panel.Dark();
    for (int pair = 0; pair < 2; ++pair) {
        ImageInfo lightInfo = FrameRoadRig::Info(ImageTypePairLight, 10 + pair);
        rig.engine->PushImage(light.data(), light.size() * 2, &lightInfo);
        ImageInfo darkInfo = FrameRoadRig::Info(0, 20 + pair);
        rig.engine->PushImage(dark.data(), dark.size() * 2, &darkInfo);
        ASSERT_EQ(rig.Delivered(), static_cast<size_t>(pair + 1));
        rig.ExpectCorrected(rig.Last());
        EXPECT_NE(rig.Last().info.ActualCorrectOption & AppliedOffsetPaired, 0u);
    }
}

} // namespace
} // namespace enginetest
