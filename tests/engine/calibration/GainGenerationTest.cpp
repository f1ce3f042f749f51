// Gain template generation through ICalibration, from the frames of a synthetic panel to the template
// the engine loads again and corrects with; the pre-offset template of dark/light groups; failures
// that keep the previous template.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "templates/TemplateFiles.h"
#include "tests/engine/calibration/FrameRoadRig.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestPanel.h"

using generation::GenGainDosePoint;
using generation::GenGainFrameEntry;

namespace enginetest {
namespace {

using Frame = std::vector<uint16_t>;

// Drives gain template generation from end to end: synthetic frames are pushed into the engine,
// selected into a store by dose point and frame slot, reduced to a template file, and that file is
// read back or used for correction. A selection takes what was pushed last, so pushes and
// selections alternate. Tests that need offset-corrected flats call MakeOffsetTemplate before
// SelectFlatFrames, since it leaves the engine prepared with the pre-offset option. The failure
// tests read the template's bytes before and after, or look for the file, to show what a failed
// generation leaves on disk.
constexpr size_t kPixels = static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight;
constexpr int kBase = 100;
// Exposure per dose point, indexed by dose point number. The values rise, which the target order
// and the interpolation in the first test depend on.
const std::vector<int> kDoses = {1000, 2500, 4000};

struct GainGenerationRig : FrameRoadRig {
    // Built with kBase, the same number as Cfg_Base in the constructor, so a dark pixel corrected
    // with the offset template lands on the configured base.
    testsupport::TestPanel panel{kWidth, kHeight, kBase};

    // The extra text is appended while the [gain] section is still open: bare keys belong to
    // [gain], and text that starts with a section header opens its own. A key given again relies
    // on the later value taking effect, as with the 65 dose points below.
    explicit GainGenerationRig(const std::string& calib = "", int32_t productCode = 49) : FrameRoadRig(productCode)
    {
        // The counts match the helpers: two dark frames in MakeOffsetTemplate, and 3 dose points x
        // 2 frames = 6 flats in SelectFlatFrames.
        Calib("[offset]\nCfg_Base=100\nCfg_PreOffsetTotalFrames=2\n[gain]\nCfg_MaxGainPoints=3\n"
              "Cfg_MaxGainFramesInPoint=2\n" +
              calib);
    }
    void PushFrame(TestFrame frame, uint32_t type = 0)
    {
        ImageInfo info = Info(type);
        // The length is in bytes, two for each 16-bit pixel.
        engine->PushImage(frame.data(), frame.size() * 2, &info);
    }
    TestFrame Flat(double exposure) const
    {
        // The exposure ignores the coordinates, so differences between pixels come from the panel
        // alone.
        return panel.Raw([exposure](int, int) { return exposure; });
    }
    // Pre-offset generation from two dark frames of the panel, then a preparation that loads it.
    void MakeOffsetTemplate()
    {
        // Prepared without corrections, because no offset template exists yet to load. A fatal
        // assertion in this helper returns from the helper only, not from the calling test.
        ASSERT_EQ(Prepare(0), ErrOk);
        ASSERT_EQ(engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
        PushFrame(panel.Dark());
        PushFrame(panel.Dark());
        ASSERT_EQ(engine->GeneratePreOffsetTemplate(), ErrOk);
        // Prepares again so that the new template is loaded; frames pushed from here on are
        // offset-corrected before they can be selected.
        ASSERT_EQ(Prepare(CorrectSwPreOffset), ErrOk);
    }
    // Two offset-corrected flat frames per dose point selected into the store.
    void SelectFlatFrames()
    {
        ASSERT_EQ(engine->PrepareGenerateGainTemplate(), ErrOk);
        for (int32_t dose = 0; dose < 3; ++dose)
            for (int32_t frame = 0; frame < 2; ++frame) {
                PushFrame(Flat(kDoses[static_cast<size_t>(dose)]));
                ASSERT_EQ(engine->SelectLatelyFrameForGain(dose, frame), ErrOk);
            }
        // 3 dose points x 2 frames: the engine reports the running count to the host after the
        // selections.
        ASSERT_EQ(host.LastWritten(HostParamId::GainFramesDone), 6);
    }
    std::string GainPath()
    {
        // An error from the slot becomes an empty path, so callers need to check only the string.
        int r = 0;
        const std::string path = Slot(&CCalibration::GetGainTemplatePath, &r);
        return r == ErrOk ? path : std::string();
    }
    std::string OffsetPath()
    {
        int r = 0;
        const std::string path = Slot(&CCalibration::GetPreOffsetTemplatePath, &r);
        return r == ErrOk ? path : std::string();
    }
    Frame LastImage() const { return Last().image; }
};

TEST(GainGeneration, ThePanelsTemplateLoadsAndCorrectsItsFramesToTheTargets)
{
    GainGenerationRig rig;
    rig.MakeOffsetTemplate();
    rig.SelectFlatFrames();
    ASSERT_EQ(rig.engine->GenerateGainTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->State, StateGenerationPrepared); // the gain generation leaves the state
    EXPECT_NE(rig.LogText().find("Generated gain template."), std::string::npos);

    const std::string path = rig.GainPath();
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    CGainTemplateFile file;
    // Load reports success as 0.
    ASSERT_EQ(file.Load(platform::Utf8ToWide(path)), 0u);
    ASSERT_EQ(file.GetPlaneCount(), 3);
    EXPECT_EQ(file.GetBase(), kBase);
    EXPECT_EQ(file.GetProductCode(), 49);
    uint16_t targets[3];
    // The three planes carry the same value and differ in their targets. The targets are read from
    // the file, so the checks below hold the correction to what was stored and not to numbers
    // computed here.
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(file.GetPlaneValue(k), 5000);
        targets[k] = file.GetPlaneTarget(k);
    }
    EXPECT_LT(targets[0], targets[1]);
    EXPECT_LT(targets[1], targets[2]);

    // Correct with what was generated.
    ASSERT_EQ(rig.Prepare(CorrectSwPreOffset | CorrectSwGain), ErrOk);
    ASSERT_TRUE(rig.engine->Methods->HasGainData());
    struct Case {
        double exposure;
        int expected; // -1: interpolated between dose points 0 and 1
        int tolerance;
    };
    const double between = 1750.0;
    // 1750 lies (1750 - 1000) / (2500 - 1000) = 0.5 of the way, so the expected value is the
    // midpoint of targets 0 and 1.
    const double interpolated =
        targets[0] + (targets[1] - targets[0]) * (between - kDoses[0]) / (kDoses[1] - kDoses[0]);
    // No exposure must give exactly the base and each dose point exactly its target; only the
    // interpolated exposure is allowed 2 counts of deviation.
    for (const Case& c : {Case{0.0, kBase, 0}, Case{static_cast<double>(kDoses[0]), targets[0], 0},
                          Case{static_cast<double>(kDoses[1]), targets[1], 0},
                          Case{static_cast<double>(kDoses[2]), targets[2], 0}, Case{between, -1, 2}}) {
        rig.PushFrame(rig.Flat(c.exposure));
        ASSERT_TRUE(rig.Last().ok);
        const Frame out = rig.LastImage();
        ASSERT_EQ(out.size(), kPixels);
        int off = 0;
        for (size_t i = 0; i < kPixels; ++i) {
            // Defect pixels are left out, as they are not expected to reach the targets.
            if (rig.panel.IsDefect(i))
                continue;
            const double want = c.expected < 0 ? interpolated : c.expected;
            // The comparison adds 0 or 1, so a wrong image gives one failure with a pixel count
            // instead of a failure for each pixel.
            off += std::abs(out[i] - want) > c.tolerance;
        }
        EXPECT_EQ(off, 0) << "exposure " << c.exposure << ": pixel 0 is " << out[0];
    }
}

TEST(GainGeneration, RefusalsAndMissingFrames)
{
    GainGenerationRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    // Prepared for correction but not for any generation.
    EXPECT_EQ(rig.engine->GenerateGainTemplate(), ErrWrongState);
    ASSERT_EQ(rig.engine->PrepareGeneratePreOffsetTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->GenerateGainTemplate(), ErrWrongState); // another kind

    // Dose point 2 without a frame: 3005, nothing written.
    ASSERT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrOk);
    for (int32_t dose = 0; dose < 2; ++dose) {
        rig.PushFrame(rig.Flat(kDoses[static_cast<size_t>(dose)]));
        ASSERT_EQ(rig.engine->SelectLatelyFrameForGain(dose, 0), ErrOk);
    }
    EXPECT_EQ(rig.engine->GenerateGainTemplate(), ErrGenerationIncomplete);
    EXPECT_FALSE(std::filesystem::exists(rig.GainPath()));
    EXPECT_NE(rig.LogText().find("Failed to generate gain template(error:3005)!"), std::string::npos);

    // One frame per dose point is enough when the store is not full.
    rig.PushFrame(rig.Flat(kDoses[2]));
    // Frame slot 1 is filled while slot 0 stays empty, so a dose point counts as covered whichever
    // slot holds its frame. The failed attempt kept the store: dose points 0 and 1 are not
    // selected again.
    ASSERT_EQ(rig.engine->SelectLatelyFrameForGain(2, 1), ErrOk);
    EXPECT_EQ(rig.engine->GenerateGainTemplate(), ErrOk);
    EXPECT_TRUE(std::filesystem::exists(rig.GainPath()));

    // An abort releases every generation store.
    rig.engine->Generation.DosePointFlags.assign(4, 255);
    rig.engine->AbortGeneration();
    EXPECT_FALSE(rig.engine->Generation.GainStore);
    EXPECT_FALSE(rig.engine->Generation.FrameSum);
    EXPECT_TRUE(rig.engine->Generation.DosePointFlags.empty());
    EXPECT_EQ(CountOf(rig.LogText(), "DestoryGenGainData."), 1u); // only where a store existed
}

TEST(GainGeneration, AFailedSaveReturns3001AndKeepsThePreviousTemplate)
{
    GainGenerationRig rig;
    rig.MakeOffsetTemplate();
    rig.SelectFlatFrames();
    ASSERT_EQ(rig.engine->GenerateGainTemplate(), ErrOk);
    const std::string path = rig.GainPath();
    const std::string before = testsupport::ReadFile(path);
    ASSERT_FALSE(before.empty());

    // Generation left the engine prepared, so a slot can be replaced without a new preparation.
    // The different exposure gives the second run other data than the first, which makes the byte
    // comparison below meaningful.
    rig.PushFrame(rig.Flat(3000));
    ASSERT_EQ(rig.engine->SelectLatelyFrameForGain(2, 0), ErrOk);
    bool limited = false;
    // 512 bytes is less than one plane of 16-bit pixels, so the save breaks off partway. The flag
    // tells whether the limit was really in force; without it the result would prove nothing.
    const int result =
        testsupport::UnderFileSizeLimit(512, &limited, [&] { return rig.engine->GenerateGainTemplate(); });
    ASSERT_TRUE(limited);
    EXPECT_EQ(result, ErrFailed);
    EXPECT_EQ(testsupport::ReadFile(path), before);
}

TEST(GainGeneration, MoreDosePointsThanTheTemplateHoldsFailAndKeepThePreviousTemplate)
{
    // One frame per dose point keeps the store small while its dose points go one past what a
    // template accepts.
    GainGenerationRig rig("Cfg_MaxGainPoints=65\nCfg_MaxGainFramesInPoint=1\n");
    testsupport::TemplateWriter files = rig.Files();
    // The previous template is written straight to disk, as this configuration cannot generate one
    // with all its dose points.
    files.Gain(files.GainName(), {files.Flat(2000)}, {2000}, {2000});
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    const std::string path = rig.GainPath();
    const std::string before = testsupport::ReadFile(path);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrOk);
    // The store accepts all 65 selections, with values from 1000 to 1000 + 10 x 64 = 1640. No dose
    // point is missing, so the refusal comes from the number of planes and not from an incomplete
    // store.
    for (int32_t dose = 0; dose < 65; ++dose) {
        rig.PushFrame(TestFrame(EngineRig::kWidth, EngineRig::kHeight, static_cast<uint16_t>(1000 + 10 * dose)));
        ASSERT_EQ(rig.engine->SelectLatelyFrameForGain(dose, 0), ErrOk);
    }
    EXPECT_EQ(rig.engine->GenerateGainTemplate(), ErrFailed);
    EXPECT_EQ(testsupport::ReadFile(path), before);
    EXPECT_NE(rig.LogText().find("Failed to generate gain template(error:3001)!"), std::string::npos);
}

TEST(GainGeneration, DarkFramesOfGroupsBecomeThePreOffsetTemplate)
{
    // Dark/light groups (image group kind 3) of a product that keeps the reference frame out of the
    // sum: the selected dark frames average into the pre-offset template before the gain map.
    GainGenerationRig rig;
    rig.host.Set(HostParamId::ExposureMode, 0x84);
    rig.host.Set(HostParamId::GroupKindPairOrder, 1);
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    // Set directly on the prepared engine, after Prepare, which would otherwise determine the
    // option itself. The next assertion confirms that the group kind follows from it and the two
    // host parameters.
    rig.engine->PreparedCorrectOption |= CorrectPairedDark;
    ASSERT_EQ(rig.engine->GetImageGroupKind(0), 3);
    ASSERT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrOk);
    for (int32_t dose = 0; dose < 3; ++dose)
        for (int32_t frame = 0; frame < 2; ++frame) {
            // The dark frame goes first and the light frame second; one selection then takes both
            // into the same slot.
            rig.PushFrame(TestFrame(EngineRig::kWidth, EngineRig::kHeight, static_cast<uint16_t>(300 + frame)),
                          ImageTypePairDark);
            rig.PushFrame(TestFrame(EngineRig::kWidth, EngineRig::kHeight, static_cast<uint16_t>(2000 + 1000 * dose)),
                          ImageTypePairLight);
            ASSERT_EQ(rig.engine->SelectLatelyFrameForGain(dose, frame), ErrOk);
        }
    // Dark frames have their own progress count: one for each of the 6 selected pairs.
    EXPECT_EQ(rig.host.LastWritten(HostParamId::PreOffsetFramesDone), 6);
    // One call writes both templates. The six darks, three of 300 and three of 301, average 300.5,
    // which is stored as 300.
    ASSERT_EQ(rig.engine->GenerateGainTemplate(), ErrOk);
    CCommonTemplateFile offset;
    ASSERT_EQ(offset.Load(platform::Utf8ToWide(rig.OffsetPath())), 0u);
    ASSERT_EQ(offset.Blocks().size(), 1u);
    ASSERT_EQ(offset.Blocks()[0].Size(), kPixels * 2);
    uint16_t first = 0;
    std::memcpy(&first, offset.Blocks()[0].Data(), 2);
    EXPECT_EQ(first, 300); // (300 + 301) / 2 truncated
    EXPECT_NE(rig.LogText().find("Generated pre-offset template."), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(rig.GainPath()));

    // No dark frame left: the pre-offset step warns with 3001 and the gain map is made all the same.
    std::filesystem::remove(rig.GainPath());
    // Only the dark flags are cleared; the light frames stay selected and still cover each dose
    // point.
    for (GenGainDosePoint& point : rig.engine->Generation.GainStore->DosePoints)
        for (GenGainFrameEntry& entry : point.Frames)
            entry.DarkAcquired = 0;
    ASSERT_EQ(rig.engine->GenerateGainTemplate(), ErrOk);
    EXPECT_NE(rig.LogText().find("Failed to generate pre-offset template(error:3001,exception:"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(rig.GainPath()));
}

TEST(GainGeneration, FlatImageCalibrationWritesTheFlatImageFile)
{
    GainGenerationRig rig("[else]\nCfg_EnableCalibrationByFlatImage=1\n", 159);
    rig.host.Set(HostParamId::ExposureMode, 1);
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    // Confirms that the setting, product code and exposure mode together switch the feature on,
    // before the file is expected.
    ASSERT_TRUE(rig.engine->UseFlatImageCalibration());
    ASSERT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrOk);
    for (int32_t dose = 0; dose < 3; ++dose)
        for (int32_t frame = 0; frame < 2; ++frame) {
            rig.PushFrame(TestFrame(EngineRig::kWidth, EngineRig::kHeight, static_cast<uint16_t>(1000 + 1000 * dose)));
            ASSERT_EQ(rig.engine->SelectLatelyFrameForGain(dose, frame), ErrOk);
        }
    ASSERT_EQ(rig.engine->GenerateGainTemplate(), ErrOk);
    CGainTemplateFile file;
    ASSERT_EQ(file.Load(platform::Utf8ToWide(rig.GainPath())), 0u);
    EXPECT_EQ(file.GetPlaneCount(), 3);
    const std::string flat = testsupport::ReadFile(rig.dir.File("Correct/flat_64x48"));
    // Exactly two bytes per pixel: one raw 16-bit image with no header.
    ASSERT_EQ(flat.size(), kPixels * 2);
}

TEST(GainGeneration, AFailedSaveWritesNoFlatImageFile)
{
    // The same configuration and frames as the test above, so the failed save is the only reason
    // for the flat-image file to be absent.
    GainGenerationRig rig("[else]\nCfg_EnableCalibrationByFlatImage=1\n", 159);
    rig.host.Set(HostParamId::ExposureMode, 1);
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_EQ(rig.engine->PrepareGenerateGainTemplate(), ErrOk);
    for (int32_t dose = 0; dose < 3; ++dose)
        for (int32_t frame = 0; frame < 2; ++frame) {
            rig.PushFrame(TestFrame(EngineRig::kWidth, EngineRig::kHeight, static_cast<uint16_t>(1000 + 1000 * dose)));
            ASSERT_EQ(rig.engine->SelectLatelyFrameForGain(dose, frame), ErrOk);
        }
    // A directory in the place of the gain template: the save fails, the flat-image file stays unwritten.
    std::filesystem::create_directories(rig.GainPath());
    EXPECT_EQ(rig.engine->GenerateGainTemplate(), ErrFailed);
    EXPECT_FALSE(std::filesystem::exists(rig.dir.File("Correct/flat_64x48")));
}

} // namespace
} // namespace enginetest
