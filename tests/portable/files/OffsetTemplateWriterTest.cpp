// The offset template writer: plain averages read back by the offset applier, the dynamic model's block, the
// header fields, and the refusals and failed saves that leave earlier files alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/OffsetTemplateWriter.h"
#include "portable/files/SaveDescriptors.h"
#include "portable/core/ImageAccumulatorGroup.h"
#include "portable/core/ImageGroup.h"
#include "portable/core/MultiplePartImageBuf.h"
#include "tests/standin/StandinControl.h"
#include "tests/portable/ApplierRig.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

namespace {

using namespace vexa_calib_portable;
using appliertest::ApplierRig;

// Writes offset templates from summed groups and optional dawn frames, then checks blocks, header
// fields and refusals. A series holds the sums, the dawn frames and a request that matches them;
// Write makes the directory and passes them to the writer with the rig's settings. One group is
// stored as its plain average, which the applier can read back, while several groups need the
// library's fit and so a cache set up with a library. The failure tests compare the file before
// and after, because a run that fails must leave the earlier template untouched.
const PixelTypeInfo kU16(kPixelU16, 16);

// The request has to agree with the data: one light frame plus d dawn frames per group, and one
// group value per group when there are several. Tests that want a refusal spoil one of these after
// construction.
struct OffsetSeries {
    ImageAccumulatorGroupArray sums;
    ImageGroup dawn;
    GenerationParams request;

    // groups of one frame each, the frame of group g reading first + 10 g; d dawn frames reading 7.
    OffsetSeries(uint64_t pixels, uint32_t groups, uint32_t d, uint16_t first)
    {
        // A constructor cannot use ASSERT macros, so a failed Init is reported here and the
        // construction goes on.
        EXPECT_TRUE(sums.Init(&kU16, groups, 1, pixels, 1, false));
        for (uint32_t g = 0; g < groups; ++g) {
            // With one frame per group the average is the frame itself, which keeps the expected
            // values simple.
            const std::vector<uint16_t> frame(pixels, static_cast<uint16_t>(first + 10 * g));
            sums.Accumulate(g, frame.data(), false, false);
        }
        if (d > 0) {
            EXPECT_TRUE(dawn.Init(&kU16, d, pixels, 1, false));
            const std::vector<uint16_t> frame(pixels, 7);
            for (uint32_t j = 0; j < d; ++j)
                dawn.CopyFrame(j, frame.data(), false);
        }
        request.template_routine = kRoutineOffset;
        request.group_count_of_data = groups;
        request.image_count_of_group = 1 + d;
        request.dawn_image_count = static_cast<uint8_t>(d);
        // The values run 100, 200, 300 while the frames rise by 10 per group, so a straight fit
        // has the slope 10 / 100 = 0.1.
        if (groups > 1)
            for (uint32_t g = 0; g < groups; ++g)
                request.group_values.push_back(100 * (g + 1));
    }
    // The descriptor is built from the addresses of members, so the series must outlive its use.
    // Without dawn frames it gets null, because the dawn group was never set up.
    SaveOffsetData Descriptor() { return SaveOffsetData(request.dawn_image_count > 0 ? &dawn : nullptr, &sums); }
};

uint32_t Write(ApplierRig& rig, OffsetSeries& series, MultiplePartImageBuf* dark = nullptr)
{
    std::filesystem::create_directories(std::filesystem::path(rig.OffsetPath(kTemplateOffset)).parent_path());
    SaveOffsetData descriptor = series.Descriptor();
    return WriteOffsetTemplate(dark, &descriptor, &rig.fpd, &rig.geometry, &rig.setting, &rig.cache, &series.request,
                               &kU16);
}

TEST(OffsetTemplateWriter, OneGroupWithDawnFramesIsReadBackByTheApplier)
{
    ApplierRig rig(4, 3);
    OffsetSeries series(12, 1, 2, 450);
    MultiplePartImageBuf dark;
    // One part of 12 pixels with 2 bytes each.
    ASSERT_TRUE(dark.Allocate(24, 1, true, false));
    ASSERT_EQ(Write(rig, series, &dark), kPortableOk);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(dark.GetPartData(0))[5], 450); // the new average

    DataFileWithHeaderBySdkTemplate file;
    ASSERT_TRUE(file.Create(1) && file.Open(rig.OffsetPath(kTemplateOffset)));
    // 24 bytes of average and 2 x 24 bytes of dawn frames make 72.
    EXPECT_EQ(file.GetBlockSize(0), 12u * 2 + 2 * 12 * 2); // n x b + 2 n x b
    EXPECT_EQ(file.GetU8(14), 1);                          // offset kind
    EXPECT_EQ(file.GetU8(15), 2);                          // dawn frames
    // Pixels 0 to 11 are the average, so index 12 is the first pixel of the first dawn frame.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(file.GetBlockData(0))[12], 7);

    TemplateApplyingOfOffset applier;
    const TemplateApplyingArgs args = rig.Args(kTemplateOffset);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    std::vector<uint16_t> light(12, 500);
    ApplyTemplateArgs apply;
    ASSERT_EQ(applier.Apply(light.data(), &apply), kPortableOk);
    EXPECT_EQ(light[0], 150); // 500 - 450 + base 100
}

TEST(OffsetTemplateWriter, HeaderFields)
{
    // The frame rate is 1000 divided by the interval in whole numbers: 33 gives 30 and 40 gives
    // 25. An interval of 0 gives 0 and must not be divided by.
    const struct {
        uint32_t interval;
        uint32_t energy;
        uint16_t frameRate;
        uint32_t pga;
        bool factoryAtBt;
    } cases[] = {
        {0, 0, 0, 3, false},
        {33, 0, 30, 3, true},
        {40, 0x8, 25, 6, false},  // part number 4 takes values[10]
        {40, 0x20, 25, 3, false}, // part number 6 takes values[7]
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.energy);
        ApplierRig rig(4, 3);
        rig.fpd.values[FpdParams::kSequenceIntervalTime] = c.interval;
        rig.fpd.values[FpdParams::kEnergyType] = c.energy;
        rig.fpd.values[FpdParams::kPga] = 3;
        rig.fpd.values[10] = 6;
        rig.fpd.flags[FpdParams::kFactoryAtBt] = c.factoryAtBt ? 1 : 0;
        // The cache's parts follow the energy bits, so it has to be set up again after they
        // change: 0x8 is bit 3 and gives part 4.
        rig.Reinit();
        OffsetSeries series(12, 1, 0, 450);
        ASSERT_EQ(Write(rig, series), kPortableOk);
        std::string path;
        // The file name depends on the part, so the path is asked for with the part the writer
        // used.
        TemplatePathQuery query(&path, kTemplateOffset, rig.cache.parts[0], 0, 0, 1);
        TemplatePathOfOffset().BuildPath(&query, &rig.fpd, &rig.geometry, nullptr);
        DataFileWithHeaderBySdkTemplate file;
        ASSERT_TRUE(file.Create(1) && file.Open(path)) << path;
        EXPECT_EQ(file.GetU16(5), c.frameRate);
        EXPECT_EQ(file.GetU8(3), c.pga);
        EXPECT_EQ(file.GetU8(4), rig.cache.parts[0]);
        EXPECT_EQ(file.GetU8(12), c.factoryAtBt ? 1 : 0);
        EXPECT_EQ(file.GetBlockSize(0), 24u);
    }
}

TEST(OffsetTemplateWriter, SeveralGroupsWriteTheLibrarysModelAndDawnFrames)
{
    ApplierRig rig(1000, 1000);
    rig.fpd.texts[FpdParams::kDllDirPath] = STANDIN_FULL_DIR;
    rig.cache.Init(&rig.fpd, &rig.geometry, true, nullptr, 0);
    standin::Control control(STANDIN_FULL_DIR);
    ASSERT_TRUE(control.Ok());
    control.Reset();
    OffsetSeries series(1000000, 3, 2, 400);
    ASSERT_EQ(Write(rig, series), kPortableOk);
    DataFileWithHeaderBySdkTemplate file;
    ASSERT_TRUE(file.Create(1) && file.Open(rig.OffsetPath(kTemplateOffset)));
    // Two doubles per pixel take 16000000 bytes, then come 128 more, then two dawn frames of
    // 2000000 bytes each.
    ASSERT_EQ(file.GetBlockSize(0), 20000128u); // 2 x n x 8 + 128 + 2 x n x 2
    // The kind byte holds the number of groups, 3 here and 1 for a plain average.
    EXPECT_EQ(file.GetU8(14), 3);
    const auto* model = reinterpret_cast<const double*>(file.GetBlockData(0));
    EXPECT_DOUBLE_EQ(model[0], 0.1); // 10 per 100 of group value
    // The dawn frames start right behind the model and its 128 bytes.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(file.GetBlockData(0) + 16000128)[0], 7);
    EXPECT_EQ(control.Arg("VEXA_ALGO_OffsetDynamicGeneration", 3), 3u);

    // A failing fit writes nothing: the file of the last run stays.
    const std::string before = testsupport::ReadFile(rig.OffsetPath(kTemplateOffset));
    control.Force("VEXA_ALGO_OffsetDynamicGeneration", 7);
    EXPECT_EQ(Write(rig, series), 7u);
    // The forced result is taken back, so that it does not reach later tests in the same process.
    control.Force("VEXA_ALGO_OffsetDynamicGeneration", 0);
    EXPECT_EQ(testsupport::ReadFile(rig.OffsetPath(kTemplateOffset)), before);
}

TEST(OffsetTemplateWriter, AFailedSaveLeavesThePreviousTemplate)
{
    ApplierRig rig(4, 3);
    OffsetSeries first(12, 1, 0, 400);
    ASSERT_EQ(Write(rig, first), kPortableOk);
    const std::string before = testsupport::ReadFile(rig.OffsetPath(kTemplateOffset));
    OffsetSeries second(12, 1, 0, 500);
    MultiplePartImageBuf dark;
    ASSERT_TRUE(dark.Allocate(24, 1, true, false));
    {
        // The header has fields up to byte 1021, so with the 24-byte block the file cannot fit
        // into 1024 bytes. The braces end the limit before the checks below.
        const testsupport::FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.Ok());
        EXPECT_EQ(Write(rig, second, &dark), kPortableAdapterFailed);
    }
    EXPECT_EQ(testsupport::ReadFile(rig.OffsetPath(kTemplateOffset)), before);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(dark.GetPartData(0))[0], 0); // replaced only after a save
}

TEST(OffsetTemplateWriter, RefusalsWriteNothing)
{
    ApplierRig rig(4, 3);
    OffsetSeries two(12, 2, 0, 400);
    EXPECT_EQ(Write(rig, two), kPortableLibraryNotLoaded); // no library for the fit
    // The library is still missing, yet the answer changes: the request is checked before the
    // library is looked for.
    two.request.group_values.pop_back();
    EXPECT_EQ(Write(rig, two), kPortableInvalidArgument); // one value short

    OffsetSeries many(1, 256, 0, 1);
    EXPECT_EQ(Write(rig, many), kPortableInvalidArgument); // 256 would read back as kind 0

    OffsetSeries empty(12, 1, 0, 0);
    // After the reset no group holds a frame, so there is nothing to average.
    empty.sums.ResetAll(true, true);
    EXPECT_EQ(Write(rig, empty), kPortableIncomplete);
    // All the refused runs share this rig and its path, so one check covers them together.
    EXPECT_FALSE(std::filesystem::exists(rig.OffsetPath(kTemplateOffset)));
}

} // namespace
