// The sequence gain and defect generator: the map of host groups onto stored groups and dose points, the chosen
// dose point, unselection, the gain template, the pair files, and the lag path.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/generators/TemplateGenerationOfSequenceGainAndDefect.h"
#include "tests/portable/generators/GeneratorRig.h"
#include "tests/standin/StandinControl.h"

namespace {

using namespace generatortest;
using Sequence = TemplateGenerationOfSequenceGainAndDefect;

// The rig is declared before the generator and so is destroyed after it. This order matters
// because Init receives addresses of the rig's members.
struct SequenceTest : ::testing::Test {
    GeneratorRig g;
    Sequence generator;

    // The last tail + 1 groups are the dose points and the groups before them are for defects
    // alone. Five groups with a tail of 2 give host groups 2, 3 and 4 as dose points.
    void Request(uint32_t groups, uint32_t tail, uint32_t images)
    {
        g.request.template_routine = kRoutineSequenceGainAndDefect;
        g.request.group_count_of_data = groups;
        g.request.group_count_of_data_tail = tail;
        g.request.image_count_of_group = images;
    }
    // Every frame of every group: light frames read 1000 (g + 1), dark frames 100 + g.
    void SelectAll()
    {
        const uint32_t n = g.request.image_count_of_group;
        for (uint32_t group = 0; group < g.request.group_count_of_data; ++group)
            for (uint32_t j = 0; j < n; ++j) {
                // The first half of a group is light and the second half dark. The levels differ
                // between groups, so a value read back from a file shows which group it came from.
                g.Push(generator, static_cast<uint16_t>(j < n / 2 ? 1000 * (group + 1) : 100 + group));
                // The selection refers to the frame pushed last, so it has to follow each push
                // directly.
                ASSERT_EQ(generator.SelectLastImage(group, j), kPortableOk);
            }
    }
    std::string PairPath(uint32_t index)
    {
        std::string path;
        DefectFrameFilePath(&path, index, false, &g.rig.fpd);
        return path;
    }
};

TEST_F(SequenceTest, FiveGroupsGiveThreeGainPlanesAndFourteenPairs)
{
    Request(5, 2, 8);
    ASSERT_EQ(g.Init(generator), kPortableOk);
    // Without a setting the last dose point is the one whose frames are stored singly.
    EXPECT_EQ(generator.LastDefectInGain(), 2u);
    // Five groups of eight frames, light and dark together.
    EXPECT_EQ(generator.GetTotalFrameCount(kTemplateDefect), 40u);
    EXPECT_EQ(generator.GetValidFrameCount(kTemplateOffset), 0u);
    // An unsupported template code is refused before completeness is looked at; the next call,
    // with no frames yet, reports incomplete.
    EXPECT_EQ(generator.GenerateTemplate(8), kPortableInvalidArgument);
    EXPECT_EQ(generator.GenerateTemplate(0xFFFFFFFF), kPortableIncomplete);
    SelectAll();
    // Both the gain template and the pairs are written by this call. The code then tells the
    // caller to search for defects.
    ASSERT_EQ(generator.GenerateTemplate(0xFFFFFFFF), kPortableEngineDefectSearch);

    DataFileWithHeaderBySdkTemplate gain;
    ASSERT_TRUE(gain.Create(2) && gain.Open(g.rig.GainPath(kTemplateGain)));
    EXPECT_EQ(gain.GetU16(7), 3);
    // The average light minus the average dark plus the base, 2998. Plane 0 belongs to host group
    // 2 because groups 0 and 1 are no dose points.
    EXPECT_EQ(gain.GetU16Item(1, 0), 3000 - 102 + 100); // host group 2
    // With four pairs per group, groups 0 and 1 give pairs 0 to 7 and the stored dose point pairs
    // 8 to 11. The two other dose points add one averaged pair each, 12 and 13.
    for (uint32_t i = 0; i < 14; ++i)
        EXPECT_TRUE(std::filesystem::exists(PairPath(i))) << i;
    EXPECT_FALSE(std::filesystem::exists(PairPath(14)));
    // Pair 12 holds the averages of host group 2, pair 0 frame 0 of host group 0.
    std::vector<uint16_t> light(12), dark(12);
    ASSERT_EQ(LoadDefectFrames(light.data(), dark.data(), 12, false, &g.rig.fpd, &g.rig.geometry, 24), kPortableOk);
    EXPECT_EQ(light[0], 3000);
    EXPECT_EQ(dark[0], 102);

    // Saved pairs are not written again.
    std::filesystem::remove(PairPath(0));
    EXPECT_EQ(generator.GenerateTemplate(0xFFFFFFFF), kPortableEngineDefectSearch);
    EXPECT_FALSE(std::filesystem::exists(PairPath(0)));

    // Host group 4 is dose point 2 and stored group 2.
    ASSERT_EQ(generator.UnselectImageGroup(4, true, false), kPortableOk);
    const std::vector<uint32_t>& states = generator.FrameStates();
    // The states are indexed by host group times 8 plus the frame, so group 4 starts at 32. Its
    // light frames drop to 0 and its dark frames from 36 on keep 2.
    for (uint32_t i = 32; i < 40; ++i)
        EXPECT_EQ(states[i], i < 36 ? 0u : 2u) << i;
    EXPECT_EQ(generator.UnselectImageGroup(5, true, true), kPortableInvalidArgument);
    // The unselected light frames belong to a dose point, so the gain can no longer be made.
    EXPECT_EQ(generator.GenerateTemplate(kTemplateGain), kPortableIncomplete);
}

TEST_F(SequenceTest, TheSettingChoosesTheStoredDosePoint)
{
    // There are three dose points, 0 to 2. An index of 7 and one of -1 both end at the last of
    // them.
    for (const auto& [ini, expected] : {std::pair<std::string, uint32_t>{"[gain]\nCfg_LastDefectInGainGroups=0\n", 0},
                                        {"[gain]\nCfg_LastDefectInGainGroups=7\n", 2},
                                        {"[gain]\nCfg_LastDefectInGainGroups=-1\n", 2}}) {
        SCOPED_TRACE(ini);
        g.rig.SetIni(ini);
        Request(5, 2, 8);
        // A new generator is needed for each setting, since Init works once per object.
        Sequence fresh;
        ASSERT_EQ(g.Init(fresh), kPortableOk);
        EXPECT_EQ(fresh.LastDefectInGain(), expected);
    }
}

TEST_F(SequenceTest, RequestRefusals)
{
    // A tail of 2 needs three groups, so two are too few. One image cannot hold both a light and a
    // dark frame, and seven cannot be halved.
    for (const auto& [groups, tail, images] : {std::tuple{2u, 2u, 8u}, {5u, 2u, 1u}, {5u, 2u, 7u}}) {
        Request(groups, tail, images);
        Sequence fresh;
        EXPECT_EQ(g.Init(fresh), kPortableInvalidArgument) << groups << " " << images;
    }
    // Each set of a dose point sums at most 65,537 u16 frames.
    for (const auto& [images, code] :
         {std::pair<uint32_t, uint32_t>{2 * 65537, kPortableOk}, {2 * 65538, kPortableInvalidArgument}}) {
        // Half of the images go into each sum, so 131074 images mean 65537 per set, which just
        // fits in 32 bits.
        Request(1, 0, images);
        Sequence fresh;
        EXPECT_EQ(g.Init(fresh), code) << images;
        // A refused request leaves the object uninitialised, so the second call repeats the same
        // refusal.
        EXPECT_EQ(g.Init(fresh), code == kPortableOk ? kPortableNotReady : kPortableInvalidArgument) << images;
    }
    Request(5, 2, 8);
    ASSERT_EQ(g.Init(generator), kPortableOk);
    // Valid groups are 0 to 4, valid frames 0 to 7 and valid pairs 0 to 13. Each call here goes
    // one past the end.
    EXPECT_EQ(generator.SelectLastImage(5, 0), kPortableInvalidArgument);
    EXPECT_EQ(generator.SelectLastImage(0, 8), kPortableInvalidArgument);
    EXPECT_EQ(generator.LoadExistImageFile(nullptr, 0, 14, nullptr), kPortableInvalidArgument);
}

TEST_F(SequenceTest, ReloadedPairsRefillStoresAndSums)
{
    Request(3, 1, 4); // F = 1, L = 1, h = 2: pairs 0-1 group 0, 2-3 stored dose point, 4 dose point 0
    ASSERT_EQ(g.Init(generator), kPortableOk);
    SelectAll();
    // Only the pairs are requested, so the gain template read at the end has to come from the
    // resumed generator.
    ASSERT_EQ(generator.GenerateTemplate(kTemplateDefect), kPortableEngineDefectSearch);
    // This generator has received no frames. What it knows comes from the pair files on disk.
    Sequence resumed;
    ASSERT_EQ(g.Init(resumed), kPortableOk);
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(resumed.LoadExistImageFile(nullptr, 0, i, nullptr), kPortableOk) << i;
    // Pairs 0 to 3 stand for two frames each, 8 in total. Pair 4 holds averages and counts for the
    // four frames of its dose point, which completes the 12.
    EXPECT_EQ(resumed.GetValidFrameCount(kTemplateGain), 12u);
    EXPECT_EQ(resumed.GenerateTemplate(0xFFFFFFFF), kPortableEngineDefectSearch);
    DataFileWithHeaderBySdkTemplate gain;
    ASSERT_TRUE(gain.Create(2) && gain.Open(g.rig.GainPath(kTemplateGain)));
    // Dose point 0 is host group 1, restored from the averaged pair 4: 1999.
    EXPECT_EQ(gain.GetU16Item(1, 0), 2000 - 101 + 100);
}

TEST_F(SequenceTest, LagFramesTakeTheLagPath)
{
    g.rig.fpd.texts[FpdParams::kDllDirPath] = STANDIN_FULL_DIR;
    g.rig.cache.Init(&g.rig.fpd, &g.rig.geometry, true, nullptr, 0);
    standin::Control control(STANDIN_FULL_DIR);
    ASSERT_TRUE(control.Ok());
    control.Reset();
    // One group with no tail is a single dose point, here with three light and three dark frames.
    Request(1, 0, 6);
    g.request.enable_lag2 = 1;
    ASSERT_EQ(g.Init(generator), kPortableOk);
    SelectAll();
    // The six ordinary frames are selected, but with lag enabled the gain also waits for its lag
    // frames.
    EXPECT_EQ(generator.GenerateTemplate(kTemplateGain), kPortableIncomplete); // no lag frames yet
    for (uint32_t k = 0; k < 3; ++k) {
        std::vector<uint16_t> frame = g.Frame(300);
        PortableImageInfo info;
        info.imageType = kPortableImageSequenceGain;
        // Indices 0 and 1 are the lag frames. The third push must still be accepted without an
        // error.
        info.frameIndexInGroup = k; // index 2 is no lag frame
        PortableImageResult result;
        ASSERT_EQ(generator.ProcessImage(frame.data(), 24, &result, &info, nullptr), kPortableOk);
    }
    // Only the gain is requested, so the result is plain success and not the call for a defect
    // search.
    ASSERT_EQ(generator.GenerateTemplate(kTemplateGain), kPortableOk);
    // The map is generated once, while the lag correction is called repeatedly, so its count is
    // only bounded from below.
    EXPECT_EQ(control.Calls("LagMapGeneration"), 1);
    EXPECT_GE(control.Calls("LagCorr"), 3);
    std::string path;
    TemplatePathQuery query(&path, kTemplateGain, 0, 0, 0, 1);
    TemplatePathOfLag2().BuildPath(&query, &g.rig.fpd, &g.rig.geometry, nullptr);
    DataFileWithHeaderBySdkTemplate lag;
    ASSERT_TRUE(lag.Create(6) && lag.Open(path)) << path;
    // The lag map takes four bytes per pixel, twice the size of a frame pixel.
    EXPECT_EQ(lag.GetBlockSize(0), 12u * 4);
}

} // namespace
