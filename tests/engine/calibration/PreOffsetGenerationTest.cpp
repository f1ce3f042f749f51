// Pre-offset template generation through ICalibration: preparation checks, the frames the road sums,
// the average written as the offset template, and a failed save that keeps the previous file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "templates/TemplateFiles.h"
#include "tests/engine/calibration/FrameRoadRig.h"
#include "tests/support/FullVolume.h"
#include "tests/support/FileSizeLimit.h"

namespace enginetest {
namespace {

using Frame = std::vector<uint16_t>;

constexpr size_t kPixels = static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight;

struct PreOffsetRig : FrameRoadRig {
    explicit PreOffsetRig(const std::string& calib = "", int32_t productCode = 49) : FrameRoadRig(productCode)
    {
        Calib("[offset]\nCfg_PreOffsetTotalFrames=3\n" + calib);
    }
    void PushValue(uint16_t value, uint32_t type = 0)
    {
        Frame frame(kPixels, value);
        Push(frame, Info(type));
    }
    int32_t Done() const { return host.LastWritten(HostParamId::PreOffsetFramesDone); }
    std::string OffsetPath()
    {
        wchar_t buffer[512] = {};
        if (engine->GetPreOffsetTemplatePath(buffer) != ErrOk)
            return {};
        return platform::WideToUtf8(buffer);
    }
    // The offset template's pixels, empty when it does not load.
    Frame Saved(const std::string& path)
    {
        CCommonTemplateFile file;
        if (file.Load(platform::Utf8ToWide(path)) != 0 || file.GetTypeName() != L"offset")
            return {};
        if (file.Blocks().empty())
            return {};
        const CDataBlock& block = file.Blocks()[0];
        Frame pixels(block.Size() / 2);
        std::memcpy(pixels.data(), block.Data(), pixels.size() * 2);
        return pixels;
    }
};

TEST(PreOffsetGeneration, FramesAreSummedUpToTheCountAndTheAverageIsSaved)
{
    PreOffsetRig rig;
    rig.host.Set(HostParamId::SequenceIntervalTime, 40);
    rig.host.Set(HostParamId::Pga, 3);
    rig.host.SetText(HostParamId::ProductSerial, "SN-1234");
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->State, StateGenerationPrepared);
    EXPECT_EQ(rig.engine->CurrentGenerationKind, GenerationPreOffset);
    EXPECT_EQ(rig.host.LastWritten(HostParamId::PreOffsetFramesNeeded), 3);
    EXPECT_EQ(rig.Done(), 0);

    // Too few frames first: 3005, the engine stays prepared.
    rig.PushValue(10);
    rig.PushValue(21);
    EXPECT_EQ(rig.engine->GeneratePreOffsetTemplate(), ErrGenerationIncomplete);
    EXPECT_EQ(rig.engine->State, StateGenerationPrepared);
    rig.PushValue(33);
    rig.PushValue(1000); // beyond the count: ignored
    rig.PushValue(1000);
    EXPECT_EQ(rig.Done(), 3);
    EXPECT_EQ(rig.Delivered(), 0u); // summed frames are not handed back

    ASSERT_EQ(rig.engine->GeneratePreOffsetTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->State, StateTemplateGenerated);
    const std::string path = rig.OffsetPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(rig.Saved(path), Frame(kPixels, 21)); // (10 + 21 + 33) / 3
    CCommonTemplateFile file;
    ASSERT_EQ(file.Load(platform::Utf8ToWide(path)), 0u);
    EXPECT_EQ(file.GetProductCode(), 49);
    EXPECT_EQ(file.GetPga(), 3);
    EXPECT_EQ(file.GetSequenceIntervalTime(), 40u);
    EXPECT_EQ(file.GetFrameRate(), 25);
    EXPECT_EQ(file.GetSerialNumber(), L"SN-1234");
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("Prepared for generation of pre-offset template."), std::string::npos);
    EXPECT_NE(log.find("Push image(acquired frame of pre-offset template)."), std::string::npos);
    EXPECT_NE(log.find("Failed to generate pre-offset template(error:3005)!"), std::string::npos);
    EXPECT_NE(log.find("Generated pre-offset template."), std::string::npos);

    // The generated template loads back through the template loading.
    EXPECT_EQ(rig.engine->LoadPreOffsetTemplate(nullptr), ErrOk);

    // Generated once: generating again from the same sum is allowed, another kind is refused.
    EXPECT_EQ(rig.engine->GeneratePreOffsetTemplate(), ErrOk);
    rig.engine->AbortGeneration();
    EXPECT_EQ(rig.engine->State, StateReady);
    EXPECT_EQ(rig.engine->GeneratePreOffsetTemplate(), ErrWrongState);
    EXPECT_FALSE(rig.engine->Generation.FrameSum);
}

TEST(PreOffsetGeneration, SingleFrameModeTakesOneFrame)
{
    PreOffsetRig rig;
    rig.host.Set(HostParamId::TriggerMode, 1);
    rig.host.Set(HostParamId::GroupKindSingleFrame, 1);
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
    rig.PushValue(77);
    ASSERT_EQ(rig.engine->GeneratePreOffsetTemplate(), ErrOk);
    EXPECT_EQ(rig.Saved(rig.OffsetPath()), Frame(kPixels, 77));
}

TEST(PreOffsetGeneration, PreparationRefusals)
{
    { // Within the idle time: 3006 and the running generation is not aborted.
        PreOffsetRig rig("[else]\nCfg_MinIdleTimeBeforeGenTempl=100\n");
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        ASSERT_EQ(rig.engine->PrepareGenerateGridTemplate(), ErrOk);
        rig.engine->LastImgTimeTick = platform::TickMs() == 0 ? 1 : platform::TickMs();
        EXPECT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrTooSoon);
        EXPECT_EQ(rig.engine->State, StateGenerationPrepared);
        EXPECT_EQ(rig.engine->CurrentGenerationKind, GenerationGrid);
        EXPECT_NE(rig.LogText().find("Failed to prepare for generation of pre-offset template(error:3006)!"),
                  std::string::npos);
    }
    { // Less free space than the minimum: 37, no frame sum.
        PreOffsetRig rig("[offset]\nCfg_GenPreOffsetTmplMinSpaceMB=1\n");
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        ASSERT_TRUE(testsupport::FullVolumeHasNoSpace());
        const testsupport::TemplateDirectoryOnFullVolume full(*rig.engine);
        EXPECT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrStorage);
        EXPECT_EQ(rig.engine->State, StateReady);
        EXPECT_FALSE(rig.engine->Generation.FrameSum);
        EXPECT_NE(rig.LogText().find("Failed to prepare for generation of pre-offset template(error:37)!"),
                  std::string::npos);
    }
    { // Before Initialize: 5.
        PreOffsetRig rig;
        EXPECT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrWrongState);
    }
}

TEST(PreOffsetGeneration, AFrameOfTheWrongSizeNeverReachesTheSum)
{
    PreOffsetRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
    Frame small(kPixels - 1, 5);
    ImageInfo info = FrameRoadRig::Info();
    rig.engine->PushImage(small.data(), static_cast<uint32_t>(small.size() * 2), &info);
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_FALSE(rig.Last().ok);
    EXPECT_EQ(rig.engine->Generation.FrameSum->FrameCount, 0);
}

TEST(PreOffsetGeneration, DarkFramesOfAGroupAreSummedAsFrameMinusReference)
{
    // Dark/light groups (image group kind 3) of product 37: only dark frames count, each less the
    // reference frame; below the reference the average is 0, not a wrapped value.
    PreOffsetRig rig("", 37);
    rig.host.Set(HostParamId::ExposureMode, 0x84);
    rig.host.Set(HostParamId::GroupKindPairOrder, 1);
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    rig.engine->PreparedCorrectOption |= CorrectPairedDark;
    ASSERT_EQ(rig.engine->GetImageGroupKind(0), 3);
    ASSERT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
    const size_t pixels = kPixels;
    ASSERT_EQ(rig.engine->ReferenceFrame.size(), pixels);
    for (size_t i = 0; i < pixels; ++i)
        rig.engine->ReferenceFrame[i] = i % 2 == 0 ? 100 : 500;
    rig.PushValue(400, ImageTypePairLight); // not a dark frame: not summed
    EXPECT_EQ(rig.engine->Generation.FrameSum->FrameCount, 0);
    for (int k = 0; k < 3; ++k)
        rig.PushValue(static_cast<uint16_t>(300 + k), ImageTypePairDark);
    ASSERT_EQ(rig.engine->GeneratePreOffsetTemplate(), ErrOk);
    const Frame saved = rig.Saved(rig.OffsetPath());
    ASSERT_EQ(saved.size(), pixels);
    EXPECT_EQ(saved[0], 201); // 301 - 100
    EXPECT_EQ(saved[1], 0);   // 301 - 500 is negative
}

TEST(PreOffsetGeneration, AFailedSaveReturns3001AndKeepsThePreviousTemplate)
{
    PreOffsetRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
    for (int k = 0; k < 3; ++k)
        rig.PushValue(50);
    ASSERT_EQ(rig.engine->GeneratePreOffsetTemplate(), ErrOk);
    const std::string path = rig.OffsetPath();
    const std::string before = testsupport::ReadFile(path);
    ASSERT_FALSE(before.empty());

    ASSERT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
    for (int k = 0; k < 3; ++k)
        rig.PushValue(90);
    // A file-size limit far below the template's size makes the write fail.
    bool limited = false;
    const int result =
        testsupport::UnderFileSizeLimit(512, &limited, [&] { return rig.engine->GeneratePreOffsetTemplate(); });
    ASSERT_TRUE(limited);
    EXPECT_EQ(result, ErrFailed);
    EXPECT_EQ(rig.engine->State, StateGenerationPrepared);
    EXPECT_EQ(testsupport::ReadFile(path), before);
    // (The log cannot grow under the limit either, so its lines are not checked here.)
}

} // namespace
} // namespace enginetest
