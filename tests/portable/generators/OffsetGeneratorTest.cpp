// The offset generator: dawn frames and groups in arrival order, completeness, the frames past the series, and
// the templates it writes.
#include <gtest/gtest.h>

#include <cstdint>

#include "portable/core/PortableResult.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/generators/TemplateGenerationOfOffset.h"
#include "tests/portable/generators/GeneratorRig.h"
#include "tests/standin/StandinControl.h"

namespace {

using namespace generatortest;

TEST(OffsetGenerator, OneGroupWithDawnFramesCorrectsLightToBase)
{
    GeneratorRig g;
    g.request.template_routine = kRoutineOffset;
    g.request.group_count_of_data = 1;
    // The count includes the dawn frames, so two of the four remain for the offset average.
    g.request.image_count_of_group = 4;
    g.request.dawn_image_count = 2;
    // The group must be complete before a template may be made, which is why three frames are
    // refused below.
    g.request.must_whole_images_every_group = 1;
    TemplateGenerationOfOffset generator;
    ASSERT_EQ(g.Init(generator), kPortableOk);
    // A generator can be initialised once. The second call is refused even though the request is
    // the same.
    EXPECT_EQ(g.Init(generator), kPortableNotReady);
    EXPECT_EQ(generator.GetTotalFrameCount(kTemplateOffset), 4u);
    // Asking for a template this generator does not make gives 0 and not an error.
    EXPECT_EQ(generator.GetTotalFrameCount(kTemplateDefect), 0u);

    PortableImageResult result;
    g.Push(generator, 9, kPortableImageOrdinary, &result);
    EXPECT_EQ(result.withheld, 1);
    g.Push(generator, 9);
    g.Push(generator, 440);
    EXPECT_EQ(generator.GenerateTemplate(0), kPortableIncomplete);
    g.Push(generator, 460);
    // Averaged in, this value would lift the offset far above 450 and the last check would fail.
    g.Push(generator, 60000); // past the series: counted nowhere
    EXPECT_EQ(generator.GetValidFrameCount(kTemplateOffset), 4u);
    ASSERT_EQ(generator.GenerateTemplate(0), kPortableOk);

    DataFileWithHeaderBySdkTemplate file;
    ASSERT_TRUE(file.Create(1) && file.Open(g.rig.OffsetPath(kTemplateOffset)));
    // 24 bytes for the averaged plane and 48 for the two dawn frames, 72 in total.
    EXPECT_EQ(file.GetBlockSize(0), 12u * 2 + 2 * 12u * 2); // n x b + 2 n x b
    EXPECT_EQ(file.GetU8(14), 1);
    TemplateApplyingOfOffset applier;
    const auto args = g.rig.Args(kTemplateOffset);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    std::vector<uint16_t> light = g.Frame(500);
    const ApplyTemplateArgs none;
    ASSERT_EQ(applier.Apply(light.data(), &none), kPortableOk);
    // The average of 440 and 460 is 450, and 500 - 450 + 100 = 150. The dawn frames reading 9 must
    // stay out of the average.
    EXPECT_EQ(light[0], 150);
}

TEST(OffsetGenerator, ThreeGroupsAfterTwoDawnFramesFitTheModel)
{
    GeneratorRig g;
    g.rig.fpd.texts[FpdParams::kDllDirPath] = STANDIN_FULL_DIR;
    g.rig.cache.Init(&g.rig.fpd, &g.rig.geometry, true, nullptr, 0);
    g.request.template_routine = kRoutineOffset;
    g.request.group_count_of_data = 3;
    g.request.image_count_of_group = 5;
    g.request.dawn_image_count = 2;
    // One value per group, in group order. They are the horizontal axis of the line fitted through
    // the group averages.
    g.request.group_values = {10, 20, 30};
    TemplateGenerationOfOffset generator;
    ASSERT_EQ(g.Init(generator), kPortableOk);
    // The dawn frames are taken once, at the start of the series. Each group then has 5 - 2 = 3
    // frames: 2 + 3 x 3 = 11.
    EXPECT_EQ(generator.GetTotalFrameCount(kTemplateOffset), 11u);
    // 0-1 dawn, 2-4 group 0, 5-7 group 1, 8-10 group 2.
    const uint16_t values[11] = {7, 7, 100, 100, 100, 200, 200, 200, 300, 300, 300};
    // The order of the pushes decides which group a frame belongs to, since the frames carry no
    // index.
    for (uint16_t v : values)
        g.Push(generator, v);
    ASSERT_EQ(generator.GenerateTemplate(0), kPortableOk);
    DataFileWithHeaderBySdkTemplate file;
    ASSERT_TRUE(file.Create(1) && file.Open(g.rig.OffsetPath(kTemplateOffset)));
    // Two doubles per pixel take 192 bytes, then come 128 bytes, then 48 bytes for the two dawn
    // frames: 368 in total.
    ASSERT_EQ(file.GetBlockSize(0), 2u * 12 * 8 + 128 + 2 * 12 * 2);
    const auto* model = reinterpret_cast<const double*>(file.GetBlockData(0));
    // The averages 100, 200 and 300 lie exactly on a line over 10, 20 and 30, so the slope has no
    // fitting error.
    EXPECT_DOUBLE_EQ(model[0], 10.0); // (200 - 100) / (20 - 10)
    // The first dawn frame starts at byte 320, after the model and the 128 bytes.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(file.GetBlockData(0) + 2 * 12 * 8 + 128)[0], 7);
}

TEST(OffsetGenerator, RequestChecks)
{
    // Two groups need a value each, whereas a single group passes without one. Two dawn frames out
    // of two images leave none to average.
    const struct {
        const char* name;
        uint32_t groups;
        uint32_t images;
        uint8_t dawn;
        size_t values;
        uint32_t gainType;
    } cases[] = {
        {"no frames", 1, 0, 0, 0, 0},           {"two groups, one value", 2, 3, 0, 1, 0},
        {"dawn eats the group", 1, 2, 2, 0, 0}, {"gain type 4 outside routine 9", 1, 3, 0, 0, 4},
        {"unknown gain type", 1, 3, 0, 0, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratorRig g;
        g.request.template_routine = kRoutineOffset;
        g.request.group_count_of_data = c.groups;
        g.request.image_count_of_group = c.images;
        g.request.dawn_image_count = c.dawn;
        // Only the number of values matters to these checks; the value 5 is arbitrary.
        g.request.group_values.assign(c.values, 5);
        g.request.gain_type = c.gainType;
        TemplateGenerationOfOffset generator;
        EXPECT_EQ(g.Init(generator), kPortableInvalidArgument);
    }
}

TEST(OffsetGenerator, GroupsPastTheSumsCapacityFailTheRequest)
{
    // u32 sums of u16 frames hold 65,537 frames of 65535; after 3 dawn frames a group of 65,540 still fits.
    for (const auto& [images, code] :
         {std::pair<uint32_t, uint32_t>{65540, kPortableOk}, {65541, kPortableInvalidArgument}}) {
        // 65537 x 65535 = 4294967295, exactly the largest 32-bit value. Subtracting the 3 dawn
        // frames, 65540 images leave 65537 and pass, while 65541 leave one too many. The limit
        // thus applies to the summed frames and not to the requested count.
        SCOPED_TRACE(images);
        GeneratorRig g;
        g.request.template_routine = kRoutineOffset;
        g.request.group_count_of_data = 1;
        g.request.image_count_of_group = images;
        g.request.dawn_image_count = 3;
        TemplateGenerationOfOffset generator;
        EXPECT_EQ(g.Init(generator), code);
        // A refused request leaves the generator uninitialised: a second Init is refused the same way.
        EXPECT_EQ(g.Init(generator), code == kPortableOk ? kPortableNotReady : kPortableInvalidArgument);
    }
}

} // namespace
