// The concise generator: light and dark halves of one group, the three parts and their order, unselection, and
// reloaded pairs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/generators/TemplateGenerationOfConciseOffsetAndGainAndDefect.h"
#include "tests/portable/generators/GeneratorRig.h"

namespace {

using namespace generatortest;
using Concise = TemplateGenerationOfConciseOffsetAndGainAndDefect;

// Drives one generator that makes offset, gain and defect data from a single group of six entries,
// where 0 to 2 are light and 3 to 5 are dark. The constructor prepares the request, and a test may
// still change it before Init reads it. After Init, a frame is pushed first and then selected into
// an entry, and GenerateTemplate runs the parts named by its bit mask. The parts share the held
// dark frame: the offset step changes it and the gain step then works with the changed one.
struct ConciseTest : ::testing::Test {
    GeneratorRig g;
    Concise generator;

    ConciseTest()
    {
        g.request.template_routine = kRoutineConciseOffsetGainAndDefect;
        g.request.image_count_of_group = 6;
        g.request.group_count_of_data = 1;
        g.request.must_whole_images_every_group = 1;
    }
    // The helper returns void because the ASSERT macros need that; a failed one leaves only this
    // helper, not the calling test.
    void SelectAll()
    {
        // One push serves all three light entries, since the held light frame stays available
        // after a selection. Each dark entry gets a push of its own.
        g.Push(generator, 1500);
        for (uint32_t j = 0; j < 3; ++j)
            ASSERT_EQ(generator.SelectLastImage(0, j), kPortableOk);
        for (uint32_t j = 3; j < 6; ++j) {
            g.Push(generator, static_cast<uint16_t>(100 * j + 100), kPortableImagePairDark); // 400, 500, 600
            ASSERT_EQ(generator.SelectLastImage(0, j), kPortableOk);
        }
    }
    std::string DefectFramePath(uint32_t pair)
    {
        std::string path;
        DefectFrameFilePath(&path, pair, false, &g.rig.fpd);
        return path;
    }
};

TEST_F(ConciseTest, AllPartsWriteOffsetGainAndPairs)
{
    ASSERT_EQ(g.Init(generator), kPortableOk);
    g.Push(generator, 400, kPortableImagePairDark);
    ASSERT_EQ(generator.SelectLastImage(0, 4), kPortableOk); // dark slot 1
    // The selected dark entry already counts for the gain but not for the offset, whose total is
    // the three dark slots.
    EXPECT_EQ(generator.GetValidFrameCount(kTemplateOffset), 0u);
    EXPECT_EQ(generator.GetTotalFrameCount(kTemplateOffset), 3u);
    EXPECT_EQ(generator.GetValidFrameCount(kTemplateGain), 1u);
    EXPECT_EQ(generator.GenerateTemplate(0xFFFFFFFF), kPortableIncomplete);
    // The mask is checked as well: 8 is refused as an argument, while all bits set gets as far as
    // the missing frames.
    EXPECT_EQ(generator.GenerateTemplate(8), kPortableInvalidArgument);

    // Entry 4 is selected a second time here, and its 500 replaces the earlier 400. The dark
    // average is therefore (400 + 500 + 600) / 3 = 500.
    SelectAll();
    // This code is the normal end of a run with the defect part; the offset, gain and pair files
    // have been written by then.
    ASSERT_EQ(generator.GenerateTemplate(0xFFFFFFFF), kPortableEngineDefectSearch);
    EXPECT_TRUE(std::filesystem::exists(g.rig.OffsetPath(kTemplateOffset)));
    EXPECT_TRUE(std::filesystem::exists(g.rig.GainPath(kTemplateGain)));
    for (uint32_t pair = 0; pair < 3; ++pair)
        EXPECT_TRUE(std::filesystem::exists(DefectFramePath(pair))) << pair;
    EXPECT_FALSE(std::filesystem::exists(DefectFramePath(3)));
    // The offset step replaced the latest dark by the average dark.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(generator.DarkFrame()->GetPartData(0))[0], 500);
    // The gain plane is light minus dark plus base.
    DataFileWithHeaderBySdkTemplate gain;
    ASSERT_TRUE(gain.Create(2) && gain.Open(g.rig.GainPath(kTemplateGain)));
    EXPECT_EQ(gain.GetU16(7), 1);
    // 1500 - 500 + 100 = 1100, with the average dark. Had the gain step run before the offset
    // step, the latest dark of 600 would have given 1000.
    EXPECT_EQ(gain.GetU16Item(1, 0), 1100);
    // Saved pairs are not written again.
    EXPECT_EQ(generator.GenerateTemplate(kTemplateDefect), kPortableEngineDefectSearch);
}

TEST_F(ConciseTest, UnselectionAndLightOnlySeries)
{
    g.request.image_series = 5;
    // With this demand switched off, a single filled dark slot is enough for an offset template.
    g.request.must_whole_images_every_group = 0;
    ASSERT_EQ(g.Init(generator), kPortableOk);
    g.Push(generator, 1500);
    ASSERT_EQ(generator.SelectLastImage(0, 4), kPortableOk); // the light frame, with series 5
    // Dark slot 1 alone makes the offset template: the light frame.
    ASSERT_EQ(generator.GenerateTemplate(kTemplateOffset), kPortableOk);
    DataFileWithHeaderBySdkTemplate offset;
    ASSERT_TRUE(offset.Create(1) && offset.Open(g.rig.OffsetPath(kTemplateOffset)));
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(offset.GetBlockData(0))[0], 1500);
    EXPECT_EQ(generator.SelectLastImage(0, 6), kPortableInvalidArgument);
    ASSERT_EQ(generator.SelectLastImage(0, 0), kPortableOk);
    // At least one half must be named, and group 1 does not exist in a request of one group.
    EXPECT_EQ(generator.UnselectImageGroup(0, false, false), kPortableInvalidArgument);
    EXPECT_EQ(generator.UnselectImageGroup(1, true, true), kPortableInvalidArgument);
    // Only the dark half is cleared, so entry 4 goes back to 0 while light entry 0 stays selected.
    ASSERT_EQ(generator.UnselectImageGroup(0, false, true), kPortableOk);
    EXPECT_EQ(generator.FrameStates(), (std::vector<uint32_t>{1, 0, 0, 0, 0, 0}));
}

TEST_F(ConciseTest, ReloadedPairRestoresBothSlots)
{
    ASSERT_EQ(g.Init(generator), kPortableOk);
    SelectAll();
    // Only the defect part runs, so no average replaces a dark frame and pair 2 is saved with its
    // own dark level of 600.
    ASSERT_EQ(generator.GenerateTemplate(kTemplateDefect), kPortableEngineDefectSearch);
    // A second generator on the same rig finds the pair files that the first one left on disk.
    Concise resumed;
    ASSERT_EQ(g.Init(resumed), kPortableOk);
    std::vector<uint16_t> image(12, 0);
    // Valid pair indices are 0 to 2. The buffer holds 12 pixels of two bytes, hence the 24.
    EXPECT_EQ(resumed.LoadExistImageFile(image.data(), 24, 3, nullptr), kPortableInvalidArgument);
    ASSERT_EQ(resumed.LoadExistImageFile(image.data(), 24, 2, nullptr), kPortableOk);
    EXPECT_EQ(image[0], 1000); // 1500 - 600 + 100
    // Pair 2 marks its light entry 2 and its dark entry 2 + 3 = 5. Reloaded entries have state 2,
    // unlike the 1 of a freshly selected frame.
    EXPECT_EQ(resumed.FrameStates(), (std::vector<uint32_t>{0, 0, 2, 0, 0, 2}));
}

TEST_F(ConciseTest, RequestRefusals)
{
    // An odd image count cannot be split into equal halves, a second group is not supported, and
    // zero images are refused too.
    for (const auto& [images, groups] : {std::pair{5u, 1u}, {6u, 2u}, {0u, 1u}}) {
        Concise fresh;
        g.request.image_count_of_group = images;
        g.request.group_count_of_data = groups;
        EXPECT_EQ(g.Init(fresh), kPortableInvalidArgument) << images << " " << groups;
    }
}

} // namespace
