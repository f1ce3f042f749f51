// Generic routines end to end with the engine's own portable core: offset frames pushed through
// ProcessImage give the core's offset template; defect pairs pushed and selected give the core's
// defect frames, which the engine searches, and the defect template it writes repairs the planted pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "templates/TemplateFiles.h"
#include "tests/engine/calibration/FrameRoadRig.h"
#include "tests/support/TestFrame.h"

namespace enginetest {
namespace {

// Planted pixels: row, column, and the light or dark value that makes them defective (0: none).
struct Plant {
    int y, x;
    uint16_t light, dark;
};
constexpr Plant kPlants[] = {{3, 5, 65500, 0}, {10, 40, 3000, 0}, {30, 12, 0, 30000}};
constexpr int kBadRow = 22; // a dark row of the light frames
constexpr uint32_t kDoses = 2;
constexpr uint32_t kHighestFrames = 4;
constexpr uint32_t kPairs = kDoses - 1 + kHighestFrames;

// Search settings that suit a 64 x 48 panel with small noise.
constexpr char kSearchSettings[] = "[offset]\nCfg_Base=100\n[defect]\nCfg_GridLengthX=16\nCfg_GridLengthY=12\n"
                                   "Cfg_GridMinLength=8\nCfg_WeakCut6GridLengthSameWith=1\nCfg_StdWeakCut4Min=20\n"
                                   "Cfg_StdWeakCut4Max=20\nCfg_StdWeakCut4Min2=20\nCfg_StdWeakCut4Max2=20\n";

bool Planted(int y, int x)
{
    for (const Plant& p : kPlants)
        if (p.y == y && p.x == x)
            return true;
    return y == kBadRow;
}

} // namespace

TEST(GenericRoundTrip, PushedPairsGiveATemplateThatRepairsThePlantedPixels)
{
    FrameRoadRig rig;
    rig.Calib(kSearchSettings);
    ASSERT_EQ(rig.Init(), ErrOk);
    vexa_calib_portable::GenerationParams request;
    request.template_routine = vexa_calib_portable::kRoutineDefect;
    request.group_count_of_data = kDoses;
    request.image_count_of_group = kHighestFrames;
    request.maintenance_total_frames_and_valid_frames_inside = 1;
    ASSERT_EQ(rig.engine->PrepareGeneration(&request), ErrOk);
    EXPECT_EQ(rig.host.LastWritten(HostParamId::DefectFramesNeeded), static_cast<int32_t>(kPairs));

    // Light frames near 12000 (first dose) and 20000, dark frames near 6000, each pair selected.
    std::mt19937 rng(7);
    for (uint32_t pair = 0; pair < kPairs; ++pair) {
        TestFrame light(EngineRig::kWidth, EngineRig::kHeight);
        TestFrame dark(EngineRig::kWidth, EngineRig::kHeight);
        const int level = pair + 1 < kDoses ? 12000 : 20000;
        light.FillRandom(rng, level - 30, level + 30);
        dark.FillRandom(rng, 5970, 6030);
        for (const Plant& p : kPlants) {
            if (p.light != 0)
                light(p.y, p.x) = p.light;
            if (p.dark != 0)
                dark(p.y, p.x) = p.dark;
        }
        light.Row(kBadRow, 3000);
        const auto bytes = static_cast<uint32_t>(light.pixels.size() * 2);
        ImageInfo lightInfo = FrameRoadRig::Info();
        ImageInfo darkInfo = FrameRoadRig::Info(ImageTypePairDark);
        ASSERT_EQ(rig.engine->ProcessImage(light.pixels.data(), bytes, &lightInfo, true, false), ErrOk);
        ASSERT_EQ(rig.engine->ProcessImage(dark.pixels.data(), bytes, &darkInfo, true, false), ErrOk);
        ASSERT_EQ(rig.engine->SelectLastImage(pair, 0), ErrOk) << pair;
    }
    EXPECT_EQ(rig.Delivered(), kPairs) << "the core keeps the dark frames";
    EXPECT_EQ(rig.host.LastWritten(HostParamId::DefectFramesDone), static_cast<int32_t>(kPairs));

    // The core leaves the search to the engine, which reads the core's frame files.
    ASSERT_EQ(rig.engine->GenerateTemplate(vexa_calib_portable::kTemplateDefect), ErrOk);
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("To find defect points."), std::string::npos);
    EXPECT_NE(log.find("Generated the defect template."), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(rig.dir.Path() / "Correct" / "Default" / "dftframes" / "5.dff"));

    CDefectTemplateFile file;
    ASSERT_EQ(file.LoadChecked(platform::Utf8ToWide(rig.TemplatePath("defect_64x48.dft")), false), 0u);
    const uint8_t* map = file.Blocks()[0].Data();
    int wrong = 0;
    for (int y = 0; y < EngineRig::kHeight; ++y)
        for (int x = 0; x < EngineRig::kWidth; ++x) {
            const bool marked = map[static_cast<size_t>(y) * EngineRig::kWidth + x] != 0;
            wrong += y != kBadRow && marked != Planted(y, x);
        }
    EXPECT_EQ(wrong, 0) << "the planted pixels are marked and no clean one";
    EXPECT_NE(file.Blocks()[1].Data()[kBadRow], 0) << "the bad row is a row of the template";

    // The correction with the new template (its preparation ends the generation).
    ASSERT_EQ(rig.Prepare(CorrectSwDefect), ErrOk);
    EXPECT_EQ(rig.engine->GenerationCopy, nullptr);
    TestFrame frame(EngineRig::kWidth, EngineRig::kHeight, 8000);
    for (const Plant& p : kPlants)
        frame(p.y, p.x) = p.light == 3000 ? 10 : 16000;
    frame.Row(kBadRow, 10);
    rig.Push(frame.pixels, FrameRoadRig::Info());
    ASSERT_TRUE(rig.Last().ok);
    int off = 0;
    for (const uint16_t v : rig.Last().image)
        off += v < 7900 || v > 8100;
    EXPECT_EQ(off, 0) << "every defect repaired from its neighbours";
}

TEST(GenericRoundTrip, OffsetFramesThroughProcessImageGiveTheCoresOffsetTemplate)
{
    FrameRoadRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    vexa_calib_portable::GenerationParams request;
    request.template_routine = vexa_calib_portable::kRoutineOffset;
    request.group_count_of_data = 1;
    request.image_count_of_group = 3;
    request.maintenance_total_frames_and_valid_frames_inside = 1;
    ASSERT_EQ(rig.engine->PrepareGeneration(&request), ErrOk);
    EXPECT_EQ(rig.host.LastWritten(HostParamId::PreOffsetFramesNeeded), 3);
    for (int32_t i = 0; i < 3; ++i) {
        TestFrame dark(EngineRig::kWidth, EngineRig::kHeight, static_cast<uint16_t>(400 + 10 * i));
        ImageInfo info = FrameRoadRig::Info();
        ASSERT_EQ(rig.engine->ProcessImage(dark.pixels.data(), static_cast<uint32_t>(dark.pixels.size() * 2), &info,
                                           true, false),
                  ErrOk);
        EXPECT_EQ(rig.host.LastWritten(HostParamId::PreOffsetFramesDone), i + 1);
    }
    EXPECT_EQ(rig.Delivered(), 0u) << "offset frames stay with the core";
    ASSERT_EQ(rig.engine->GenerateTemplate(vexa_calib_portable::kTemplateOffset), ErrOk);

    std::string path;
    vexa_calib_portable::TemplatePathQuery query(&path, vexa_calib_portable::kTemplateOffset, 0, 0, 0, 0);
    ASSERT_EQ(rig.engine->GetTemplateNameOrPath(&query, 0), ErrOk);
    CCommonTemplateFile file;
    ASSERT_EQ(file.Load(platform::Utf8ToWide(path)), 0u) << path;
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(file.Blocks()[0].Data())[0], 410) << "the mean of the frames";

    // An override of 130 is an exposure mode of 128 or more: the name carries it and the detector's
    // sequence interval.
    rig.engine->Fpd->values[vexa_calib_portable::FpdParams::kSequenceIntervalTime] = 33;
    std::string overridden;
    vexa_calib_portable::TemplatePathQuery named(&overridden, vexa_calib_portable::kTemplateOffset, 0, 1, 0, 0);
    ASSERT_EQ(rig.engine->GetTemplateNameOrPath(&named, 130), ErrOk);
    EXPECT_EQ(overridden, "offset_64x48_130_33.off");
}

} // namespace enginetest
