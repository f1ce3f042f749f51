// The generator base: the factory correction through the library, the sorting of frames by image type, the
// averages of the result record, and the request checks shared by every generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/generators/TemplateGenerationOfDefect.h"
#include "tests/portable/generators/GeneratorRig.h"
#include "tests/standin/StandinControl.h"
#include "tests/support/TemplateFixtures.h"

namespace {

using namespace generatortest;

// The smallest request a defect generator accepts here: one group of one frame. Tests change
// single fields after this call.
void DefectRequest(GeneratorRig& g)
{
    g.request.template_routine = kRoutineDefect;
    g.request.image_count_of_group = 1;
    g.request.group_count_of_data = 1;
}

TEST(GeneratorBase, FactoryCorrectionGoesThroughThePartsLibrary)
{
    GeneratorRig g;
    DefectRequest(g);
    // The template codes are bits, so both corrections are requested in one mask.
    g.request.apply_template_items = kTemplateFactoryGain | kTemplateFactoryDefect;
    // Each stage uses a new generator and removes one obstacle, so the codes show the order of the
    // checks: gain file, library, defect file.
    TemplateGenerationOfDefect missingGain;
    EXPECT_EQ(g.Init(missingGain), kPortableOtherProduct);

    // The default panel is 4 x 3, hence 12 pixels in the plane.
    templatetest::GainTemplate(appliertest::kProduct, 4, 3, 1, {1000}, 0, 0, 0,
                               templatetest::U16Bytes(std::vector<uint16_t>(12, 1000)))
        .Write(g.rig.GainPath(kTemplateFactoryGain));
    TemplateGenerationOfDefect noLibrary;
    // The gain file is found now, so Init gets as far as the library, which has not been loaded.
    EXPECT_EQ(g.Init(noLibrary), kPortableNotReady);

    g.rig.fpd.texts[FpdParams::kDllDirPath] = STANDIN_FULL_DIR;
    // Setting the directory is not enough; the cache has to be initialised again after it.
    g.rig.cache.Init(&g.rig.fpd, &g.rig.geometry, true, nullptr, 0);
    TemplateGenerationOfDefect noDefectFile;
    // A missing defect file gives the same code as the missing gain file above.
    EXPECT_EQ(g.Init(noDefectFile), kPortableOtherProduct);

    std::filesystem::create_directories(std::filesystem::path(g.rig.DefectPath(kTemplateFactoryDefect)).parent_path());
    testsupport::WriteFile(g.rig.DefectPath(kTemplateFactoryDefect), "factory defects");
    standin::Control control(STANDIN_FULL_DIR);
    ASSERT_TRUE(control.Ok());
    // The reset drops what the earlier stages recorded, so the single Init call counted below
    // belongs to the last generator.
    control.Reset();
    TemplateGenerationOfDefect generator;
    ASSERT_EQ(g.Init(generator), kPortableOk);
    EXPECT_EQ(control.Calls("VEXA_ALGO_OriginalImageCorrection_Init"), 1);
    EXPECT_EQ(control.Arg("VEXA_ALGO_OriginalImageCorrection_Init", 4), 1u); // one gain plane
    EXPECT_EQ(std::string(control.Text("VEXA_ALGO_OriginalImageCorrection_Init")),
              g.rig.DefectPath(kTemplateFactoryDefect));
    g.Push(generator, 700);
    // The correction runs once for each frame that is pushed, while the Init call is made once for
    // the generator.
    EXPECT_EQ(control.Calls("VEXA_ALGO_OriginalImageCorrection_Do"), 1);
    // The library's own code must come back from ProcessImage unchanged, not translated into a
    // portable one.
    control.Force("VEXA_ALGO_OriginalImageCorrection_Do", 9);
    uint32_t code = 0;
    g.Push(generator, 800, kPortableImageOrdinary, nullptr, &code);
    EXPECT_EQ(code, 9u);
    control.Force("VEXA_ALGO_OriginalImageCorrection_Do", 0);
    // The light frame is still the 700 of the first push. A frame whose correction failed must not
    // replace it.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(generator.LightFrame()->GetPartData(0))[0], 700); // not sorted
}

TEST(GeneratorBase, FramesAreSortedByImageType)
{
    GeneratorRig g(4, 3, "[else]\nCfg_EnableCalcAvgValueOfImage=1\n");
    DefectRequest(g);
    TemplateGenerationOfDefect generator;
    ASSERT_EQ(g.Init(generator), kPortableOk);

    PortableImageResult result;
    // The dark comes first and is kept for the light frame that follows. It is withheld from the
    // caller and its pixels stay as they were.
    std::vector<uint16_t> frame = g.Push(generator, 400, kPortableImagePairDark, &result);
    EXPECT_EQ(result.withheld, 1);
    EXPECT_EQ(frame[0], 400); // not corrected
    EXPECT_TRUE(generator.DarkFrame()->IsFilled());

    // The record is reused, so it is cleared to keep flags of the previous frame from satisfying
    // the checks.
    result = PortableImageResult{};
    frame = g.Push(generator, 1500, kPortableImageOrdinary, &result);
    // 1500 - 400 + 100 = 1200. The averages below are also 1200, so they are taken after the
    // correction.
    EXPECT_EQ(frame[0], 1200); // minus the dark, plus the base
    EXPECT_EQ(result.appliedCorrections & kAppliedOffset, kAppliedOffset);
    EXPECT_EQ(result.centreAverageValue, 1200u);
    EXPECT_EQ(result.averageValue, 1200u);

    // A dark that follows its light frame: the caller's frame becomes light minus this dark.
    result = PortableImageResult{};
    frame = g.Push(generator, 500, kPortableImagePortableOnly, &result);
    // 1500 - 500 + 100 = 1100. The generator must have kept the light frame uncorrected: starting
    // from the 1200 it returned would give 800.
    EXPECT_EQ(frame[0], 1100);
    // The late dark is reported through its own flag, and the ordinary offset bit stays clear.
    EXPECT_EQ(result.secondOffsetFlag, 1);
    EXPECT_EQ(result.appliedCorrections & kAppliedOffset, 0u);

    // A null result and a null frame information are tolerated.
    std::vector<uint16_t> plain = g.Frame(900);
    // The size is in bytes: 12 pixels of 2 bytes.
    EXPECT_EQ(generator.ProcessImage(plain.data(), 24, nullptr, nullptr, nullptr), kPortableOk);
}

TEST(GeneratorBase, FinalImageAverageLeavesTheAveragesToPostProcessing)
{
    // Both settings are on, and the final image average takes precedence. With the second one
    // alone, the test above gets 1200 for the same kind of frame.
    GeneratorRig g(4, 3, "[else]\nCfg_EnableFinalImageAvg=1\nCfg_EnableCalcAvgValueOfImage=1\n");
    DefectRequest(g);
    TemplateGenerationOfDefect generator;
    ASSERT_EQ(g.Init(generator), kPortableOk);
    PortableImageResult result;
    g.Push(generator, 1500, kPortableImageOrdinary, &result);
    // The fields keep the zero they were created with, because the generator leaves them alone.
    EXPECT_EQ(result.centreAverageValue, 0u);
    EXPECT_EQ(result.averageValue, 0u);
}

TEST(GeneratorBase, RequestChecks)
{
    // Each row breaks one rule of an otherwise plain request. Three images cannot be split into a
    // light and a dark half of equal size, and defect type 6 is outside the accepted values.
    const struct {
        const char* name;
        uint32_t routine;
        uint32_t gainType;
        uint32_t defectType;
        uint32_t images;
        bool sets;
    } cases[] = {
        {"odd count with two sets", kRoutineDefect, 0, 0, 3, true},
        {"factory gain outside routines 2 and 3", kRoutineDefect, 1, 0, 1, false},
        {"factory defect outside routines 4, 5 and 7", kRoutineConciseOffsetGainAndDefect, 0, 3, 2, false},
        {"defect type 6", kRoutineDefect, 0, 6, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratorRig g;
        // The valid request is set first and the row then overrides it, so the order of these
        // lines matters.
        DefectRequest(g);
        g.request.template_routine = c.routine;
        g.request.gain_type = c.gainType;
        g.request.defect_type = c.defectType;
        g.request.image_count_of_group = c.images;
        g.request.group_has_two_half_light_and_dark = c.sets ? 1 : 0;
        TemplateGenerationOfDefect generator;
        // The same code is expected for each row, and it comes from Init, before a frame has been
        // pushed.
        EXPECT_EQ(g.Init(generator), kPortableInvalidArgument);
    }
}

} // namespace
