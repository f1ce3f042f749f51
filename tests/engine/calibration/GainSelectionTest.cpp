// Gain template generation through ICalibration, up to the frames: preparation, selecting the held
// light frame into the store and its gain frames file, clearing a dose point, the progress counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "templates/TemplateFiles.h"
#include "tests/engine/calibration/FrameRoadRig.h"
#include "tests/support/FullVolume.h"

using generation::GenGainFrameStore;

namespace enginetest {
namespace {

using Frame = std::vector<uint16_t>;

// Follows single frames into the gain generation store: a uniform frame is pushed, selected into a
// dose point and frame slot, saved as a numbered gain frames file and counted in a host parameter.
// Selecting and clearing work only between a gain preparation and an abort, and the tests check
// the refusals on both sides of that span. The last two tests cover storage trouble: an unwritable
// frames file is only logged, while too little space refuses the preparation.
constexpr size_t kPixels = static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight;

struct GainRig : FrameRoadRig {
    explicit GainRig(const std::string& calib = "")
    {
        // The extra text continues the [gain] section, so callers can pass bare keys.
        Calib("[gain]\nCfg_MaxGainPoints=3\nCfg_MaxGainFramesInPoint=4\n" + calib);
    }
    // All pixels share the value, so looking at one or two of them is enough to tell which frame
    // was stored.
    void PushValue(uint16_t value)
    {
        Frame frame(kPixels, value);
        Push(frame, Info());
    }
    int32_t LightDone() const { return host.LastWritten(HostParamId::GainFramesDone); }
};

TEST(GainSelection, SelectedFramesAreStoredWrittenCountedAndCleared)
{
    GainRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    // Not prepared for gain: 5.
    EXPECT_EQ(rig.engine->SelectLatelyFrameForGain(0, 0), ErrWrongState);
    EXPECT_EQ(rig.engine->ClearDosePoint(0), ErrWrongState);

    ASSERT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->State, StateGenerationPrepared);
    EXPECT_EQ(rig.engine->CurrentGenerationKind, GenerationGain);
    // 3 dose points x 4 frames = 12 light frames.
    EXPECT_EQ(rig.host.LastWritten(HostParamId::GainFramesNeeded), 12);
    EXPECT_EQ(rig.LightDone(), 0);
    // Dose point -1 with frame 0 is a query that returns a count and not an error code. With
    // another frame number, as in {-1, 1} below, it is an invalid argument.
    EXPECT_EQ(rig.engine->SelectLatelyFrameForGain(-1, 0), 3); // the dose-point count, nothing else

    rig.PushValue(1234);
    // The last slot of the store, the upper edge of both indices.
    ASSERT_EQ(rig.engine->SelectLatelyFrameForGain(2, 3), ErrOk);
    EXPECT_EQ(rig.LightDone(), 1);
    // Refers into the engine's own store, so it shows later changes such as the cleared dose
    // point. AbortGeneration ends its life; it must not be used after that.
    const GenGainFrameStore& store = *rig.engine->Generation.GainStore;
    ASSERT_TRUE(store.DosePoints[2].Acquired);
    EXPECT_EQ(store.DosePoints[2].Frames[3].LightFrame[0], 1234);
    EXPECT_EQ(store.DosePoints[2].Frames[3].LightFrame[kPixels - 1], 1234);

    // Gain frames file number M x dose point + frame = 4 x 2 + 3.
    CCommonTemplateFile file;
    const std::filesystem::path saved =
        testsupport::TemplateWriter::SubsetDirectory(rig.dir.Path()) / "gainframes" / "11.raw";
    ASSERT_EQ(file.Load(platform::Utf8ToWide(saved.string())), 0u);
    EXPECT_EQ(file.GetTypeName(), L"gain frames");
    EXPECT_EQ(file.GetProductCode(), 49);
    ASSERT_EQ(file.Blocks().size(), 1u);
    ASSERT_EQ(file.Blocks()[0].Size(), kPixels * 2);
    uint16_t first = 0;
    std::memcpy(&first, file.Blocks()[0].Data(), 2);
    EXPECT_EQ(first, 1234);

    // Indices outside the store: 20, nothing changes.
    for (const auto& [dose, frame] : std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {0, 4}, {-1, 1}, {0, -1}})
        EXPECT_EQ(rig.engine->SelectLatelyFrameForGain(dose, frame), ErrInvalidArgument) << dose << "," << frame;
    EXPECT_EQ(rig.LightDone(), 1);

    // A second dose point is filled so that clearing dose point 2 must bring the count from 2 to 1
    // and not to 0, which shows that the other one is kept.
    rig.PushValue(99);
    ASSERT_EQ(rig.engine->SelectLatelyFrameForGain(0, 0), ErrOk);
    EXPECT_EQ(rig.LightDone(), 2);

    EXPECT_EQ(rig.engine->ClearDosePoint(-1), ErrInvalidArgument);
    EXPECT_EQ(rig.engine->ClearDosePoint(3), ErrInvalidArgument);
    // Clearing drops all frames of the dose point and reports the lower count to the host at once.
    ASSERT_EQ(rig.engine->ClearDosePoint(2), ErrOk);
    EXPECT_EQ(rig.LightDone(), 1);
    EXPECT_FALSE(store.DosePoints[2].Acquired);

    const std::string log = rig.LogText();
    EXPECT_NE(log.find("Prepared for generation of gain template."), std::string::npos);
    EXPECT_NE(log.find("Saved the lately frame for generation of gain template."), std::string::npos);
    EXPECT_NE(log.find("Selected the lately frame for generation of gain template."), std::string::npos);
    EXPECT_NE(log.find("Failed to clear the dose point(error:20)!"), std::string::npos);
    EXPECT_NE(log.find("Cleared the dose point#2."), std::string::npos);

    // Abort frees the store.
    rig.engine->AbortGeneration();
    EXPECT_FALSE(rig.engine->Generation.GainStore);
    EXPECT_EQ(rig.engine->SelectLatelyFrameForGain(0, 0), ErrWrongState);
}

TEST(GainSelection, AGainFramesFileThatCannotBeWrittenDoesNotStopTheSelection)
{
    GainRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrOk);
    // A plain file where the directory should be.
    testsupport::WriteFile((testsupport::TemplateWriter::SubsetDirectory(rig.dir.Path()) / "gainframes").string(), "x");
    rig.PushValue(500);
    // The frame in memory is what counts: the selection succeeds and is counted, and the lost file
    // leaves only a log entry.
    EXPECT_EQ(rig.engine->SelectLatelyFrameForGain(1, 1), ErrOk);
    EXPECT_EQ(rig.LightDone(), 1);
    EXPECT_NE(rig.LogText().find("Failed to save the lately frame for generation of gain template(exception:"),
              std::string::npos);
}

TEST(GainSelection, PreparationRefusals)
{
    {
        GainRig rig("Cfg_GenGainTmplMinSpaceMB=1\n");
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        // The case depends on a volume that has no free space, so this is established before the
        // engine is pointed at it.
        ASSERT_TRUE(testsupport::FullVolumeHasNoSpace());
        // Held in a named object so that the redirected template directory stays in force during
        // the preparation below.
        const testsupport::TemplateDirectoryOnFullVolume full(*rig.engine);
        EXPECT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrStorage);
        // The refusal leaves no store behind, so there is nothing to abort.
        EXPECT_FALSE(rig.engine->Generation.GainStore);
        EXPECT_NE(rig.LogText().find("Failed to prepare for generation of gain template(error:37)!"),
                  std::string::npos);
    }
    {
        GainRig rig;
        // Without a preceding Prepare the engine is not in a state from which generation can be
        // prepared.
        EXPECT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrWrongState);
    }
}

} // namespace
} // namespace enginetest
