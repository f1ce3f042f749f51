// Classic defect template generation through ICalibration, up to the search: preparation, the
// selected pairs in the defect frames store, reading a pair back, clearing a dose point, the
// progress count, the too-high check of a selected frame and the generation's hand-over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "templates/TemplateFiles.h"
#include "tests/engine/calibration/FrameRoadRig.h"
#include "tests/support/FullVolume.h"
#include "tests/support/FileSizeLimit.h"

namespace enginetest {
namespace {

using Frame = std::vector<uint16_t>;

// The panel is 64 x 48, so this is 3072 pixels. One 16-bit frame is 6144 bytes, which is why the
// size checks below use kPixels * 2.
constexpr size_t kPixels = static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight;
constexpr int32_t kPairedProduct = 61; // paired frames while host 2050 is 0x81

// An engine whose defect search is scripted: the generation's hand-over is what is tested here.
struct ScriptedSearchEngine : CCalibration {
    // Returned unchanged by the scripted search, so a test can choose how the hand-over ends
    // without storing a single pair.
    int searchResult = ErrOk;
    int searches = 0;
    int FindDefectPoints() override
    {
        ++searches;
        return searchResult;
    }
};

struct DefectRig : FrameRoadRig {
    // Not owned: it points into the object held by engine and is valid only while that object
    // stays there.
    ScriptedSearchEngine* search = nullptr;

    // Dose count 4 with 16 frames at the highest dose gives 3 + 16 = 19 pairs, the number behind
    // most indices below. The extra text is appended while [defect] is still the open section, so
    // bare keys in it belong to [defect]; keys of another section must bring their own header.
    explicit DefectRig(bool paired = false, const std::string& calib = "") : FrameRoadRig(kPairedProduct)
    {
        auto scripted = std::make_unique<ScriptedSearchEngine>();
        // Taken before the move, which leaves the local pointer null.
        search = scripted.get();
        engine = std::move(scripted);
        Paired(paired);
        Calib("[offset]\nCfg_Base=100\n[defect]\nCfg_DoseCount=4\nCfg_FramesOfHighestDose=16\n" + calib);
    }
    // Paired mode doubles the selections from 19 to 38, since light and dark frames are then
    // selected separately. It can also be switched on an engine that is already prepared, which
    // the dose point test uses.
    void Paired(bool on) { host.Set(HostParamId::ExposureMode, on ? 0x81 : 0); }
    int PrepareDefect()
    {
        // Any failure of the correction preparation is reduced to ErrFailed, so a caller sees the
        // exact code only for the defect preparation itself.
        if (Prepare(0) != ErrOk)
            return ErrFailed;
        return engine->PrepareGenerateDefectTemplate();
    }
    // The frames the road holds for the next selection.
    void Hold(uint16_t light, uint16_t reference = 0)
    {
        // Writes the engine's buffers directly instead of pushing frames through the road. Without
        // paired frames a selection stores both buffers; with them it stores only the light
        // buffer, so the reference can stay at its default 0 there.
        engine->HeldLightFrame.assign(kPixels, light);
        engine->ReferenceFrame.assign(kPixels, reference);
    }
    // This is the last value written to the host, not a count taken from the flags. After changing
    // the flags by hand, a test must have the engine publish again before reading it.
    int32_t Done() const { return host.LastWritten(HostParamId::DefectFramesDone); }
    // File numbers start at 1, so pair k lies in file k + 1: pair 0 is 1.dff and pair 18 is
    // 19.dff.
    std::filesystem::path StoreFile(int number) const
    {
        return testsupport::TemplateWriter::SubsetDirectory(dir.Path()) / "dftframes" /
               (std::to_string(number) + ".dff");
    }
    // Blocks 0 and 1 of a stored pair as their first pixels; (-1, -1) when the file is no pair.
    std::pair<int, int> StoredPair(int number) const
    {
        // Type name, block count and both block sizes are checked before a pixel is read, so the
        // copies below stay inside the blocks. A 16-bit pixel is never negative, so (-1, -1)
        // cannot be mistaken for a stored pair.
        CCommonTemplateFile file;
        if (file.Load(platform::Utf8ToWide(StoreFile(number).string())) != 0 ||
            file.GetTypeName() != L"defect frames" || file.Blocks().size() != 2 ||
            file.Blocks()[0].Size() != kPixels * 2 || file.Blocks()[1].Size() != kPixels * 2)
            return {-1, -1};
        uint16_t light = 0;
        uint16_t dark = 0;
        // One pixel stands for the whole block, which is enough because the tests that read pairs
        // back hold flat frames.
        std::memcpy(&light, file.Blocks()[0].Data(), 2);
        std::memcpy(&dark, file.Blocks()[1].Data(), 2);
        return {light, dark};
    }
    // A null image still goes with the full frame size, so a call without an image differs from a
    // normal one in the pointer alone.
    int Load(int32_t index, Frame* image, ImageInfo* info)
    {
        return engine->LoadTemporaryDefectData(index, image ? image->data() : nullptr,
                                               static_cast<int32_t>(kPixels * 2), info);
    }
};

TEST(DefectGeneration, PreparationSetsUpTheFlagsAndRefusesWhatItMust)
{
    {
        DefectRig rig;
        EXPECT_EQ(rig.engine->PrepareGenerateDefectTemplate(), ErrWrongState); // not initialised
        ASSERT_EQ(rig.PrepareDefect(), ErrOk);
        EXPECT_EQ(rig.engine->State, StateGenerationPrepared);
        EXPECT_EQ(rig.engine->CurrentGenerationKind, GenerationDefect);
        // One flag per selection, all clear: 3 single dose points plus 16 frames of the highest
        // dose.
        EXPECT_EQ(rig.engine->Generation.DosePointFlags, std::vector<uint8_t>(19, 0));
        EXPECT_EQ(rig.Done(), 0);
        EXPECT_NE(rig.LogText().find("Prepared for generation of defect template."), std::string::npos);
        // A gain generation in the way is aborted first.
        ASSERT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrOk);
        ASSERT_EQ(rig.engine->PrepareGenerateDefectTemplate(), ErrOk);
        EXPECT_EQ(rig.engine->CurrentGenerationKind, GenerationDefect);
        // The store of the aborted gain generation must be released as well, not just the
        // generation kind changed.
        EXPECT_FALSE(rig.engine->Generation.GainStore);
    }
    {
        DefectRig rig(true);
        ASSERT_EQ(rig.PrepareDefect(), ErrOk);
        // Two flags per pair, 2 x 19.
        EXPECT_EQ(rig.engine->Generation.DosePointFlags.size(), 38u);
    }
    {
        DefectRig rig(false, "Cfg_GenDefectTmplMinSpaceMB=1\n");
        // The correction is prepared while the template directory still has room, so the storage
        // error can only come from the defect preparation. That failure must leave the engine
        // ready, not half prepared.
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        ASSERT_TRUE(testsupport::FullVolumeHasNoSpace());
        const testsupport::TemplateDirectoryOnFullVolume full(*rig.engine);
        EXPECT_EQ(rig.engine->PrepareGenerateDefectTemplate(), ErrStorage);
        EXPECT_EQ(rig.engine->State, StateReady);
        EXPECT_NE(rig.LogText().find("Failed to prepare for generation of defect template(error:37)!"),
                  std::string::npos);
    }
}

TEST(DefectGeneration, WithThePreOffsetTemplateItBecomesTheReferenceFrame)
{
    DefectRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    std::wstring name;
    // The engine names the template file, so it has to be initialised first; the template is then
    // written under exactly that name, before the preparation that asks for the pre-offset
    // correction.
    ASSERT_EQ(rig.engine->BuildPreOffsetTemplatePath(&name), ErrOk);
    rig.Files().Offset(std::filesystem::path(name).filename().string(), rig.Files().Flat(321));
    ASSERT_EQ(rig.Prepare(CorrectSwPreOffset), ErrOk);
    // The reference starts at 0, so the 321 found after the preparation can only have come from
    // the template.
    rig.Hold(1000, 0);
    ASSERT_EQ(rig.engine->PrepareGenerateDefectTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->ReferenceFrame, Frame(kPixels, 321));
    ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(0), ErrOk);
    EXPECT_EQ(rig.StoredPair(1), (std::pair<int, int>{1000, 321}));
}

TEST(DefectGeneration, SelectionsStorePairsUpToTheLastIndex)
{
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "paired" : "single");
        DefectRig rig(paired);
        // Binning and gain setting are given to the host before the preparation and read back from
        // the header of the last stored file.
        rig.host.Set(HostParamId::BinningMode, 2);
        rig.host.Set(HostParamId::Pga, 5);
        rig.Hold(1000, 200);
        // Frames are already held here, so the refusal is due to the state and not to missing
        // data.
        EXPECT_EQ(rig.engine->SelectLatelyFrameForDefect(0), ErrWrongState); // not prepared
        ASSERT_EQ(rig.PrepareDefect(), ErrOk);
        const int32_t selections = paired ? 38 : 19;
        for (int32_t i = 0; i < selections; ++i) {
            // Every selection gets its own levels, so a frame stored in the wrong file or block
            // shows up in the comparison below.
            rig.Hold(static_cast<uint16_t>(1000 + i), static_cast<uint16_t>(200 + i));
            ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(i), ErrOk) << i;
            EXPECT_EQ(rig.Done(), i + 1);
        }
        // The first index past the end is 19 for single frames and 38 for paired ones. A refused
        // selection must leave the count where it was.
        for (const int32_t bad : {selections, selections + 1, -1})
            EXPECT_EQ(rig.engine->SelectLatelyFrameForDefect(bad), ErrInvalidArgument) << bad;
        EXPECT_EQ(rig.Done(), selections);
        EXPECT_NE(rig.LogText().find("Selected the lately frame for generation of defect template."),
                  std::string::npos);
        EXPECT_NE(rig.LogText().find("Failed to select the lately frame for generation of defect template(error:20)!"),
                  std::string::npos);
        // Pair k holds the light and dark frame of its selection (paired: the frames of 2k, 2k + 1).
        for (int k = 0; k < 19; ++k) {
            // For k = 2 the paired run expects 1004 and 1005, the light buffers of selections 4
            // and 5, while the single run expects 1002 and 202 from selection 2 alone.
            const std::pair<int, int> expected =
                paired ? std::pair<int, int>{1000 + 2 * k, 1000 + 2 * k + 1} : std::pair<int, int>{1000 + k, 200 + k};
            EXPECT_EQ(rig.StoredPair(k + 1), expected) << k;
        }
        // Both modes end with 19 files; the 38 paired selections share them two by two.
        EXPECT_FALSE(std::filesystem::exists(rig.StoreFile(20)));
        CCommonTemplateFile file;
        ASSERT_EQ(file.Load(platform::Utf8ToWide(rig.StoreFile(19).string())), 0u);
        EXPECT_EQ(file.GetProductCode(), kPairedProduct);
        EXPECT_EQ(file.GetBinningMode(), 2);
        EXPECT_EQ(file.GetPga(), 5);
        EXPECT_EQ(file.GetWidth(), EngineRig::kWidth);
        EXPECT_EQ(file.GetHeight(), EngineRig::kHeight);
    }
}

TEST(DefectGeneration, AFailedSaveReturnsItsCodeAndKeepsTheStoredPair)
{
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "paired" : "single");
        DefectRig rig(paired);
        ASSERT_EQ(rig.PrepareDefect(), ErrOk);
        rig.Hold(1000, 200);
        ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(0), ErrOk);
        // Read back instead of spelled out, so one check serves both modes: the paired run has
        // selected only one of its two frames so far.
        const std::pair<int, int> stored = rig.StoredPair(1);
        rig.Hold(3000, 300);
        // Index 0 replaces the stored pair. In paired mode index 1 patches the other block of that
        // same file, while index 2 in single mode starts a new one.
        for (const int32_t index : {0, paired ? 1 : 2}) {
            bool limited = false;
            // The limit of 4096 bytes is less than one block of 6144, so no pair can be written
            // whole. The result only means something if the limit took effect, hence the check of
            // limited before it.
            const int r = testsupport::UnderFileSizeLimit(
                4096, &limited, [&] { return rig.engine->SelectLatelyFrameForDefect(index); });
            ASSERT_TRUE(limited);
            EXPECT_EQ(r, ErrStorage) << index;
        }
        EXPECT_EQ(rig.StoredPair(1), stored);
        EXPECT_FALSE(std::filesystem::exists(rig.StoreFile(2)));
        // A selection is counted only once its file is saved, so the failed attempts add nothing
        // to the first one.
        EXPECT_EQ(rig.Done(), 1);
    }
    // A store directory that cannot be made: 3001.
    DefectRig rig;
    ASSERT_EQ(rig.PrepareDefect(), ErrOk);
    // Number 0 is used only to get the parent directory. An ordinary file takes that directory's
    // name after the preparation, so the failure falls in the selection.
    testsupport::WriteFile(rig.StoreFile(0).parent_path().string(), "not a directory");
    rig.Hold(1000, 200);
    EXPECT_EQ(rig.engine->SelectLatelyFrameForDefect(0), ErrFailed);
    EXPECT_NE(rig.LogText().find(
                  "Failed to select the lately frame for generation of defect template(error:3001,exception:)!"),
              std::string::npos);
    EXPECT_EQ(rig.Done(), 0);
}

TEST(DefectGeneration, OdmlFiltersTheStoredFramesWhenAsked)
{
    // A raised row segment that the filter repairs (windows small enough for the 64-column panel).
    const std::string odml = "[od-ml]\nCfg_EnableOdml=1\nCfg_OdmlEnableWhenGenDefect=1\nCfg_OdmlPF_1=16\n"
                             "Cfg_OdmlPG_1=8\nCfg_OdmlPF_2=16\nCfg_OdmlPG_2=8\n";
    Frame planted(kPixels);
    // The background cycles through 998 to 1002, since (i * 7919) % 5 runs over 0 to 4: pixel 0 is
    // 998 and pixel 1 is 1002.
    for (size_t i = 0; i < kPixels; ++i)
        planted[i] = static_cast<uint16_t>(998 + (i * 7919) % 5);
    // Thirty pixels of row 20 are raised by 40, well clear of the five-level background.
    for (size_t x = 10; x < 40; ++x)
        planted[20 * EngineRig::kWidth + x] += 40;
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "paired" : "single");
        DefectRig rig(paired, odml);
        ASSERT_EQ(rig.PrepareDefect(), ErrOk);
        // Both buffers start from the same planted frame, so a later difference from planted shows
        // which of them was filtered.
        rig.engine->HeldLightFrame = planted;
        rig.engine->ReferenceFrame = planted;
        ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(0), ErrOk);
        EXPECT_NE(rig.engine->HeldLightFrame, planted);
        // The reference frame is filtered only where it is stored, without paired frames.
        EXPECT_EQ(rig.engine->ReferenceFrame != planted, !paired);
        // One start line and one end line per selection, even without paired frames, where two
        // buffers are filtered.
        EXPECT_EQ(CountOf(rig.LogText(), "OD_ML defect."), 2u); // "OD_ML defect." and "~OD_ML defect."
    }
}

TEST(DefectGeneration, PairedSelectionsFillEitherBlockAndRestartAFileThatIsNoPair)
{
    DefectRig rig(true);
    ASSERT_EQ(rig.PrepareDefect(), ErrOk);
    // The dark frame of pair 1 first: a new file with it in both blocks; the light frame replaces block 0.
    rig.Hold(700);
    // Index 3 is 2 x 1 + 1, the dark frame of pair 1, which lies in 2.dff. The held reference is 0
    // and appears in neither block.
    ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(3), ErrOk);
    EXPECT_EQ(rig.StoredPair(2), (std::pair<int, int>{700, 700}));
    rig.Hold(900);
    ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(2), ErrOk);
    // The dark 700 survives the light selection, so a valid pair is patched in one block and not
    // rewritten as a whole.
    EXPECT_EQ(rig.StoredPair(2), (std::pair<int, int>{900, 700}));
    EXPECT_EQ(rig.Done(), 2);

    // A file of another kind or size, or of one block, is not patched but started afresh.
    Frame small(kPixels / 2, 5);
    // The type name is right, but the file has one block of 64 x 24 pixels, so it fails on both
    // size and block count.
    CCommonTemplateFile one(L"defect frames");
    ASSERT_EQ(one.SetData(EngineRig::kWidth, EngineRig::kHeight / 2, reinterpret_cast<const uint8_t*>(small.data()),
                          static_cast<uint32_t>(small.size() * 2)),
              0u);
    ASSERT_EQ(one.Save(platform::Utf8ToWide(rig.StoreFile(3).string()), true), 0u);
    rig.Hold(400);
    // Index 5 is the dark frame of pair 2, whose file is the 3.dff just saved.
    ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(5), ErrOk);
    EXPECT_EQ(rig.StoredPair(3), (std::pair<int, int>{400, 400}));
}

TEST(DefectGeneration, TooManyHighPixelsRefuseTheLightFrameOnly)
{
    // 64 x 48 inside margins of 2 on every side: 60 x 44 = 2640 pixels, 1 % is 26.
    const std::string margins = "[non-full-field]\nCfg_NFFDummyTop=2\nCfg_NFFDummyBottom=2\nCfg_NFFDummyLeft=2\n"
                                "Cfg_NFFDummyRight=2\nCfg_NFFInfoDummyTop=0\nCfg_NFFInfoDummyBottom=0\n"
                                "Cfg_NFFInfoDummyLeft=0\nCfg_NFFInfoDummyRight=0\n";
    struct Case {
        int32_t configured; // Cfg_MaxCountOfTooHigh
        int32_t high;       // pixels above 65000 inside the margins
        int expected;
    };
    // The limit is the larger of the configured count and 1 % of the inner pixels: with 10
    // configured the 26 applies, with 40 the 40 does. A count equal to the limit still passes, so
    // each limit is tried at its value and one above.
    for (const Case c : {Case{10, 26, ErrOk}, Case{10, 27, ErrTooManyHighPixels}, Case{40, 40, ErrOk},
                         Case{40, 41, ErrTooManyHighPixels}}) {
        SCOPED_TRACE(std::to_string(c.configured) + "/" + std::to_string(c.high));
        for (const bool paired : {false, true}) {
            DefectRig rig(paired, "Cfg_MaxCountOfTooHigh=" + std::to_string(c.configured) + "\n" + margins);
            ASSERT_EQ(rig.PrepareDefect(), ErrOk);
            rig.Hold(1000, 200);
            Frame& held = rig.engine->HeldLightFrame;
            // Fills the inner area row by row from row 2, column 2, with 60 pixels to a row. At
            // most 41 are needed, so they all stay in row 2.
            for (int32_t i = 0; i < c.high; ++i)
                held[static_cast<size_t>(2 + i / 60) * EngineRig::kWidth + 2 + i % 60] = 65001;
            // Pixels at the level, and any in the margins, do not count.
            held[static_cast<size_t>(20) * EngineRig::kWidth + 30] = 65000;
            // Rows 0 and 47 add 128 saturated pixels, more than either limit, so counting the
            // margins would refuse every case.
            for (int32_t x = 0; x < EngineRig::kWidth; ++x)
                held[x] = held[static_cast<size_t>(EngineRig::kHeight - 1) * EngineRig::kWidth + x] = 65535;
            EXPECT_EQ(rig.engine->CheckTooHighPixels(held.data()), c.expected);
            // The selection must pass the check's code on, and a refused frame leaves neither a
            // file nor a count.
            EXPECT_EQ(rig.engine->SelectLatelyFrameForDefect(0), c.expected);
            EXPECT_EQ(std::filesystem::exists(rig.StoreFile(1)), c.expected == ErrOk);
            EXPECT_EQ(rig.Done(), c.expected == ErrOk ? 1 : 0);
            // The held frame still has its high pixels, so in the refused cases index 1 succeeds
            // with the very frame that index 0 turned down.
            if (paired) { // the dark frame of a pair is not checked
                EXPECT_EQ(rig.engine->SelectLatelyFrameForDefect(1), ErrOk);
            }
        }
    }
    DefectRig idle;
    Frame frame(kPixels, 65535);
    // Every pixel is above the level, yet the state is reported: it is checked ahead of the count.
    EXPECT_EQ(idle.engine->CheckTooHighPixels(frame.data()), ErrWrongState);
}

TEST(DefectGeneration, ALoadedPairIsLightMinusDarkPlusBase)
{
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "paired" : "single");
        DefectRig rig(paired);
        ASSERT_EQ(rig.PrepareDefect(), ErrOk);
        // Pair 3 (file 4) stored as light 1000, dark 200; in paired mode from selections 6 and 7.
        if (paired) {
            rig.Hold(1000);
            ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(6), ErrOk);
            rig.Hold(200);
            ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(7), ErrOk);
            // Dose point 3 covers selections 6 to 37, so both flags just set are cleared while the
            // stored file stays.
            ASSERT_EQ(rig.engine->ClearDosePoint(3), ErrOk);
        } else {
            rig.Hold(1000, 200);
            ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(3), ErrOk);
            // ClearDosePoint is refused without paired frames, so the flags are reset by hand
            // here.
            rig.engine->Generation.DosePointFlags.assign(19, 0); // as a new generation over an old store
        }
        ASSERT_EQ(rig.StoredPair(4), (std::pair<int, int>{1000, 200}));
        // Recounts from the flags. The single run needs this, because resetting them directly
        // wrote nothing to the host.
        EXPECT_EQ(rig.engine->PublishDefectProgress(), ErrOk);
        EXPECT_EQ(rig.Done(), 0);

        Frame image(kPixels, 7);
        ImageInfo info{};
        ASSERT_EQ(rig.Load(3, &image, &info), ErrOk);
        // 1000 - 200 + 100, the last being Cfg_Base; the earlier fill of 7 would show a pixel that
        // was not written.
        EXPECT_EQ(image, Frame(kPixels, 900));
        EXPECT_EQ(info.ActualCorrectOption, 0x20000u);
        EXPECT_EQ(info.CenterAvgVal, 900);
        // Loading a stored pair marks its selections as done again: two flags when light and dark
        // were selected separately, otherwise one.
        EXPECT_EQ(rig.Done(), paired ? 2 : 1);
        EXPECT_NE(rig.LogText().find("Loaded temporary defect data(ActualCorrectOption:0x20000,CenterAvgVal:900)."),
                  std::string::npos);

        // Without an image the flags are set all the same and the key-area mean is 0.
        ImageInfo bare{};
        bare.CenterAvgVal = 55;
        // Cleared again so that the count below must come from this load and not from the previous
        // one.
        rig.engine->Generation.DosePointFlags.assign(paired ? 38 : 19, 0);
        ASSERT_EQ(rig.Load(3, nullptr, &bare), ErrOk);
        EXPECT_EQ(bare.CenterAvgVal, 0);
        EXPECT_EQ(rig.Done(), paired ? 2 : 1);
    }
}

TEST(DefectGeneration, LoadingRefusesBadArgumentsAndMissingPairs)
{
    DefectRig rig;
    Frame image(kPixels, 7);
    ImageInfo info{};
    EXPECT_EQ(rig.Load(0, &image, &info), ErrWrongState); // not prepared
    ASSERT_EQ(rig.PrepareDefect(), ErrOk);
    rig.Hold(1000, 200);
    ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(0), ErrOk);

    // The information block is required, unlike the image, which may be null.
    EXPECT_EQ(rig.Load(0, &image, nullptr), ErrInvalidArgument);
    for (const int32_t index : {19, -1, INT32_MIN})
        EXPECT_EQ(rig.Load(index, &image, &info), ErrInvalidArgument) << index;
    for (const int32_t bytes : {static_cast<int32_t>(kPixels * 2 - 2), -2, 0})
        EXPECT_EQ(rig.engine->LoadTemporaryDefectData(0, image.data(), bytes, &info), ErrInvalidArgument) << bytes;
    // Sizes compare in 64 bits: a frame size plus 2^32 does not pass as the frame size.
    EXPECT_EQ(rig.engine->LoadClassicDefectImage(0, image.data(), kPixels * 2 + (uint64_t{1} << 32), &info),
              ErrInvalidArgument);
    EXPECT_EQ(image, Frame(kPixels, 7));

    // A pair that was never stored, or a damaged one: 3001, the image untouched.
    EXPECT_EQ(rig.Load(1, &image, &info), ErrFailed);
    // Type and frame size are right here and only the second block is missing, so the block count
    // alone has to refuse it. Index 2 reads it from 3.dff.
    CCommonTemplateFile one(L"defect frames");
    ASSERT_EQ(one.SetData(EngineRig::kWidth, EngineRig::kHeight, reinterpret_cast<const uint8_t*>(image.data()),
                          static_cast<uint32_t>(kPixels * 2)),
              0u);
    ASSERT_EQ(one.Save(platform::Utf8ToWide(rig.StoreFile(3).string()), true), 0u);
    EXPECT_EQ(rig.Load(2, &image, &info), ErrFailed);
    EXPECT_EQ(image, Frame(kPixels, 7));
    EXPECT_NE(rig.LogText().find("Failed to load temporary defect data(error:3001)!"), std::string::npos);
    // Only the selection of pair 0 counts; the refused loads set no flag.
    EXPECT_EQ(rig.Done(), 1);
}

TEST(DefectGeneration, ClearingADosePointClearsItsSelections)
{
    DefectRig rig(true);
    ASSERT_EQ(rig.PrepareDefect(), ErrOk);
    rig.Hold(1000);
    for (int32_t i = 0; i < 38; ++i)
        ASSERT_EQ(rig.engine->SelectLatelyFrameForDefect(i), ErrOk);
    struct Case {
        int32_t dosePoint;
        int expected;
        int32_t done;
    };
    // Dose points 0 to 2 are one pair each; the last (3) holds the 16 pairs of the highest dose.
    for (const Case c : {Case{1, ErrOk, 36}, Case{3, ErrOk, 4}, Case{0, ErrOk, 2}, Case{4, ErrInvalidArgument, 2},
                         Case{-1, ErrInvalidArgument, 2}}) {
        EXPECT_EQ(rig.engine->ClearDosePoint(c.dosePoint), c.expected) << c.dosePoint;
        EXPECT_EQ(rig.Done(), c.done) << c.dosePoint;
    }
    // Flags 4 and 5 belong to dose point 2, the only one not cleared.
    EXPECT_EQ(rig.engine->Generation.DosePointFlags[4], 1);
    EXPECT_EQ(rig.engine->Generation.DosePointFlags[5], 1);
    EXPECT_NE(rig.LogText().find("Cleared the dose point#3."), std::string::npos);

    // Without paired frames: 5. Flags made for single frames are too few for the paired dose
    // points: the last is refused, nothing is written past them.
    DefectRig single;
    ASSERT_EQ(single.PrepareDefect(), ErrOk);
    EXPECT_EQ(single.engine->ClearDosePoint(0), ErrWrongState);
    EXPECT_NE(single.LogText().find("Failed to clear the dose point(error:5)!"), std::string::npos);
    // The mode changes after the preparation, so there are still 19 flags. Dose point 3 would need
    // flags 6 to 37 and is refused, while dose point 2 needs only 4 and 5.
    single.Paired(true);
    EXPECT_EQ(single.engine->ClearDosePoint(3), ErrInvalidArgument);
    EXPECT_EQ(single.engine->ClearDosePoint(2), ErrOk);
}

TEST(DefectGeneration, ProgressCountsOnlyDuringADefectGeneration)
{
    DefectRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    EXPECT_EQ(rig.engine->PublishDefectProgress(), ErrWrongState);
    // The generation kind matters as well as the state: a prepared gain generation is refused just
    // like none at all.
    ASSERT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->PublishDefectProgress(), ErrWrongState);
    ASSERT_EQ(rig.engine->PrepareGenerateDefectTemplate(), ErrOk);
    // Only the generation's selections count, whatever else the flags hold.
    rig.engine->Generation.DosePointFlags.assign(25, 1);
    EXPECT_EQ(rig.engine->PublishDefectProgress(), ErrOk);
    // 25 flags are set, but the count stops at the 19 selections of this configuration.
    EXPECT_EQ(rig.Done(), 19);
}

TEST(DefectGeneration, GenerationHandsOverToTheSearchAndReportsItsResult)
{
    DefectRig rig;
    ASSERT_EQ(rig.PrepareDefect(), ErrOk);
    rig.search->searchResult = ErrGenerationIncomplete;
    EXPECT_EQ(rig.engine->GenerateDefectTemplate(), ErrGenerationIncomplete);
    EXPECT_NE(rig.LogText().find("Failed to generate defect template(error:3005)!"), std::string::npos);
    rig.search->searchResult = ErrOk;
    // No new preparation is made after the failed run, so a failure must leave the generation
    // ready for another attempt.
    EXPECT_EQ(rig.engine->GenerateDefectTemplate(), ErrOk);
    EXPECT_EQ(rig.search->searches, 2);
    EXPECT_NE(rig.LogText().find("Generated defect template."), std::string::npos);
    EXPECT_EQ(rig.engine->State, StateGenerationPrepared); // a defect generation stays prepared
}

} // namespace
} // namespace enginetest
