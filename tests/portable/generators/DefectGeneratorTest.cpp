// The defect generator: pair files saved at selection, halves with two sets, reloaded pairs, and the answer 30.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/generators/TemplateGenerationOfDefect.h"
#include "tests/portable/generators/GeneratorRig.h"

namespace {

using namespace generatortest;

// Runs the defect generator from request to finished pair files and reads those files back.
// Selecting an entry saves to disk at once, so a later generator can take up pairs from an earlier
// one. GenerateTemplate makes no template in these tests: it answers whether pairs are missing,
// whether the search is handed to the engine, or that it is not ready.
void Request(GeneratorRig& g, uint32_t images, uint32_t groups, bool sets)
{
    g.request.template_routine = kRoutineDefect;
    g.request.image_count_of_group = images;
    g.request.group_count_of_data = groups;
    g.request.group_has_two_half_light_and_dark = sets ? 1 : 0;
}

// Ten images in one group make ten pairs, but five images in three groups make 7, not 15. The
// other template kinds report no frames, and even an existing group cannot be unselected.
TEST(DefectGenerator, PairCounts)
{
    for (const auto& [images, groups, pairs] : {std::tuple{10u, 1u, 10u}, {5u, 3u, 7u}}) {
        GeneratorRig g;
        Request(g, images, groups, false);
        TemplateGenerationOfDefect generator;
        ASSERT_EQ(g.Init(generator), kPortableOk);
        EXPECT_EQ(generator.GetTotalFrameCount(kTemplateDefect), pairs);
        EXPECT_EQ(generator.GetTotalFrameCount(kTemplateGain), 0u);
        EXPECT_EQ(generator.UnselectImageGroup(0, true, true), kPortableCannotUnselect);
    }
}

TEST(DefectGenerator, TwoSetsSaveHalvesOfOnePairFile)
{
    GeneratorRig g;
    Request(g, 2, 1, true); // S = 2 pairs, 4 entries
    TemplateGenerationOfDefect generator;
    ASSERT_EQ(g.Init(generator), kPortableOk);
    g.Push(generator, 1500);
    // No dark frame has arrived: its half cannot be saved.
    EXPECT_EQ(generator.SelectLastImage(0, 3), kPortableNotReady);
    // Entries alternate between light and dark, so 2 and 3 are the two halves of pair 1. The light
    // half can be saved while no dark frame exists.
    ASSERT_EQ(generator.SelectLastImage(0, 2), kPortableOk);
    g.Push(generator, 400, kPortableImagePairDark);
    ASSERT_EQ(generator.SelectLastImage(0, 3), kPortableOk);
    EXPECT_EQ(generator.SelectLastImage(0, 4), kPortableInvalidArgument);
    // Pair 1 is complete, but entries 0 and 1 of pair 0 are still empty.
    EXPECT_EQ(generator.GenerateTemplate(0), kPortableIncomplete);

    std::vector<uint16_t> light(12), dark(12);
    ASSERT_EQ(LoadDefectFrames(light.data(), dark.data(), 1, false, &g.rig.fpd, &g.rig.geometry, 24), kPortableOk);
    EXPECT_EQ(light[0], 1500);
    EXPECT_EQ(dark[0], 400);

    ASSERT_EQ(generator.LoadExistImageFile(nullptr, 0, 0, nullptr), kPortableOk); // marks pair 0 only
    // Two entries of pair 0 from the load and two of pair 1 from the selections make 4.
    EXPECT_EQ(generator.GetValidFrameCount(kTemplateDefect), 4u);
    EXPECT_EQ(generator.GenerateTemplate(0), kPortableEngineDefectSearch);
    // The setting changes after Init and still alters the next answer, so it is read when
    // generating.
    g.rig.SetIni("[defect]\nCfg_FindingDefectVersion=1\n");
    EXPECT_EQ(generator.GenerateTemplate(0), kPortableNotReady);
}

TEST(DefectGenerator, ReloadedPairIsLightMinusDark)
{
    GeneratorRig g;
    Request(g, 1, 1, false);
    {
        TemplateGenerationOfDefect first;
        ASSERT_EQ(g.Init(first), kPortableOk);
        // The dark frame is pushed first and is still held when the light one arrives, so a single
        // selection saves both halves.
        g.Push(first, 400, kPortableImagePairDark);
        g.Push(first, 1500);
        ASSERT_EQ(first.SelectLastImage(0, 0), kPortableOk);
    }
    // The first generator is already destroyed, so the pair can only come from its file.
    TemplateGenerationOfDefect resumed;
    ASSERT_EQ(g.Init(resumed), kPortableOk);
    std::vector<uint16_t> image(12, 0);
    PortableImageResult result;
    // A frame needs 12 x 2 = 24 bytes, so a size of 22 is refused; index 1 fails because the
    // request has only one pair.
    EXPECT_EQ(resumed.LoadExistImageFile(image.data(), 22, 0, &result), kPortableInvalidArgument);
    EXPECT_EQ(resumed.LoadExistImageFile(image.data(), 24, 1, &result), kPortableInvalidArgument);
    ASSERT_EQ(resumed.LoadExistImageFile(image.data(), 24, 0, &result), kPortableOk);
    EXPECT_EQ(image[0], 1200); // 1500 - 400 + 100
    EXPECT_EQ(result.secondOffsetFlag, 1);
    EXPECT_EQ(resumed.GenerateTemplate(0), kPortableEngineDefectSearch);
}

} // namespace
