// The gain generator: selection into dose-point groups, the dark frames that never replace the light one, the
// frame counts, and the gain-frame files and template it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <tuple>

#include "portable/core/PortableResult.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/files/GainFrameFiles.h"
#include "portable/generators/TemplateGenerationOfGain.h"
#include "tests/portable/generators/GeneratorRig.h"

namespace {

using namespace generatortest;

// Feeds flat frames of known level to the gain generator, lets it write its template, and checks
// that template by loading it into the gain correction. A request must be filled in before Init;
// after that each frame is pushed and then selected by group and image index. A group is one dose
// point, and with two sets its images are divided into a light and a dark half. Further tests
// cover how the indices are counted and which requests Init turns down.
constexpr uint32_t kSide = 20;
// Row 15, column 15 lies outside the key area below, which ends at 9. Its level can differ from
// the rest without moving the target value taken from that area.
constexpr uint32_t kTestPixel = 15 * kSide + 15;
const std::string kKeyArea = "[gain]\nCfg_GainKeyAreaBeginX=0\nCfg_GainKeyAreaBeginY=0\n"
                             "Cfg_GainKeyAreaEndX=9\nCfg_GainKeyAreaEndY=9\n";

struct GainGeneratorTest : ::testing::Test {
    GeneratorRig g{kSide, kSide, kKeyArea};
    TemplateGenerationOfGain generator;

    void Request(uint32_t groups, uint32_t images, bool sets)
    {
        g.request.template_routine = kRoutineGain;
        g.request.group_count_of_data = groups;
        g.request.image_count_of_group = images;
        g.request.group_has_two_half_light_and_dark = sets ? 1 : 0;
    }
    // The frame is flat except for the test pixel, which reads 100 too high. The template has to
    // remove just this difference.
    void PushDose(uint16_t level)
    {
        std::vector<uint16_t> frame = g.Frame(level);
        frame[kTestPixel] = static_cast<uint16_t>(level + 100);
        PortableImageInfo info;
        ASSERT_EQ(generator.ProcessImage(frame.data(), 0, nullptr, &info, nullptr), kPortableOk);
    }
};

TEST_F(GainGeneratorTest, TwoDosePointsWriteFramesAndTheTemplate)
{
    // The classic road: the engine hands each held light frame over, then its reference frame.
    Request(2, 1, false);
    g.request.use_portable_pipeline = 0;
    ASSERT_EQ(g.Init(generator), kPortableOk);
    PushDose(1000);
    ASSERT_EQ(generator.SelectLastImage(0, 0), kPortableOk);
    // Only one of the two dose points is filled so far.
    EXPECT_EQ(generator.GenerateTemplate(0), kPortableIncomplete);
    PushDose(3000);
    // The reference frame typed as a dark one does not replace the light one.
    g.Push(generator, 450, kPortableImagePairDark);
    ASSERT_EQ(generator.SelectLastImage(1, 0), kPortableOk);
    // Both indices count from zero, so with two groups of one image, group 2 and image 1 are the
    // first ones out of range.
    EXPECT_EQ(generator.SelectLastImage(2, 0), kPortableInvalidArgument);
    EXPECT_EQ(generator.SelectLastImage(0, 1), kPortableInvalidArgument);
    ASSERT_EQ(generator.GenerateTemplate(0), kPortableOk);

    std::string dir;
    // The returned text is used as a prefix, and the file names are appended to it directly.
    GainFrameFileName(&dir, false, &g.rig.fpd);
    EXPECT_TRUE(std::filesystem::exists(dir + "count.ini"));
    EXPECT_TRUE(std::filesystem::exists(dir + "1.gnf"));
    TemplateApplyingOfGain applier;
    const auto args = g.rig.Args(kTemplateGain);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    // The test pixel was 1100 and 3100 where the key area was 1000 and 3000. An input of 2100 lies
    // halfway and gives 2000, and 4100, above the last dose, continues the line to 4000. Below the
    // first dose the correction shrinks: 1050 comes down by 95, not by 100.
    for (const auto& [in, out] : {std::pair<uint16_t, uint16_t>{2100, 2000}, {1050, 955}, {4100, 4000}}) {
        std::vector<uint16_t> frame = g.Frame(1000);
        frame[kTestPixel] = in;
        const ApplyTemplateArgs none;
        ASSERT_EQ(applier.Apply(frame.data(), &none), kPortableOk);
        EXPECT_EQ(frame[kTestPixel], out) << in;
    }
}

TEST_F(GainGeneratorTest, TypedDarkFramesOfTwoSetsAreSelectedAsTheDarkHalf)
{
    // One dose point of a light and a dark half: light 1100, dark 300 pushed typed as a pair dark.
    Request(1, 2, true);
    ASSERT_EQ(g.Init(generator), kPortableOk);
    g.Push(generator, 1100);
    ASSERT_EQ(generator.SelectLastImage(0, 0), kPortableOk);
    g.Push(generator, 300, kPortableImagePairDark);
    ASSERT_EQ(generator.SelectLastImage(0, 1), kPortableOk);
    ASSERT_EQ(generator.GenerateTemplate(0), kPortableOk);

    // The plane is light - dark + base: 1100 - 300 + 100 = 900, and so is its key-area target.
    TemplateApplyingOfGain applier;
    const auto args = g.rig.Args(kTemplateGain);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    const DoGainData* gain = applier.GetGainData(0);
    // The pointer is checked with ASSERT because the lines below read through it.
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(gain->GetPlaneCount(), 1u);
    EXPECT_EQ(static_cast<const uint16_t*>(gain->GetGainPlanes())[kTestPixel], 900);
    EXPECT_EQ(static_cast<const uint16_t*>(gain->GetTargetValues())[0], 900);
}

TEST_F(GainGeneratorTest, TwoSetsSplitTheIndices)
{
    // Eight images per group split into four light and four dark, so three groups have 3 x 4 = 12
    // dark entries and 3 x 8 = 24 in all.
    Request(3, 8, true);
    ASSERT_EQ(g.Init(generator), kPortableOk);
    EXPECT_EQ(generator.GetTotalFrameCount(kTemplateOffset), 12u); // 4 x groups
    EXPECT_EQ(generator.GetTotalFrameCount(kTemplateGain), 24u);
    PushDose(1000);
    // Index 5 belongs to the dark half, so this selection counts for the offset although the
    // pushed frame is a light one.
    ASSERT_EQ(generator.SelectLastImage(0, 5), kPortableOk);
    EXPECT_EQ(generator.GetValidFrameCount(kTemplateOffset), 1u);
    EXPECT_EQ(generator.GetValidFrameCount(kTemplateDefect), 0u);
    // Clearing just the dark half empties the gain count too, because entry 5 was the only one
    // selected.
    ASSERT_EQ(generator.UnselectImageGroup(0, false, true), kPortableOk);
    EXPECT_EQ(generator.GetValidFrameCount(kTemplateGain), 0u);
    EXPECT_EQ(generator.UnselectImageGroup(3, true, true), kPortableInvalidArgument);
}

TEST(GainGenerator, FactoryGainSumsPastTheirCapacityFailTheRequest)
{
    // Accumulation mode: each set of a group may hold 65,537 u16 frames.
    for (const auto& [images, sets, code] : {std::tuple<uint32_t, bool, uint32_t>{65537, false, kPortableOk},
                                             {65538, false, kPortableInvalidArgument},
                                             {131074, true, kPortableOk},
                                             {131076, true, kPortableInvalidArgument}}) {
        SCOPED_TRACE(images);
        // The accumulator is switched on through the settings text, so this test builds its own
        // rig for each case.
        GeneratorRig g(4, 3, "[gain]\nCfg_EnableFactoryGainAccumulator=1\n");
        g.request.template_routine = kRoutineGain;
        g.request.gain_type = kGainTypeFactory;
        g.request.group_count_of_data = 1;
        g.request.image_count_of_group = images;
        g.request.group_has_two_half_light_and_dark = sets ? 1 : 0;
        TemplateGenerationOfGain generator;
        EXPECT_EQ(g.Init(generator), code);
        // After a refused Init the generator stays unusable and answers not ready to a selection.
        EXPECT_EQ(generator.SelectLastImage(0, 0), code == kPortableOk ? kPortableOk : kPortableNotReady);
    }
}

TEST_F(GainGeneratorTest, InitRefusals)
{
    // Gain type 2 is tried with two groups and then with one. The second request passes the group
    // check and fails only because no factory gain exists, which gives a different code.
    const struct {
        const char* name;
        uint32_t gainType;
        uint32_t groups;
        uint32_t code;
    } cases[] = {
        {"shading with two groups", 2, 2, kPortableInvalidArgument},
        {"shading without a factory gain", 2, 1, kPortableOtherProduct},
        {"gain type 4 outside routine 9", 4, 1, kPortableInvalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateGenerationOfGain fresh;
        Request(c.groups, 1, false);
        g.request.gain_type = c.gainType;
        EXPECT_EQ(g.Init(fresh), c.code);
    }
    // A factory gain at bt needs two groups.
    g.rig.fpd.flags[FpdParams::kFactoryAtBt] = 1;
    Request(1, 1, false);
    g.request.gain_type = kGainTypeFactory;
    TemplateGenerationOfGain atBt;
    EXPECT_EQ(g.Init(atBt), kPortableInvalidArgument);
}

} // namespace
