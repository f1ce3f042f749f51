// The gain template writer: multi-point planes read back by the gain applier, gain plus shading, the two files
// of a factory gain, the library's factory gain at bt, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "portable/core/PortableResult.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/corrections/DoOffsetData.h"
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/GainFrameFiles.h"
#include "portable/generators/GainTemplateWriter.h"
#include "portable/files/SaveDescriptors.h"
#include "portable/core/ImageGroup.h"
#include "tests/standin/StandinControl.h"
#include "tests/portable/ApplierRig.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TemplateFixtures.h"

namespace {

using namespace vexa_calib_portable;
using appliertest::ApplierRig;

const PixelTypeInfo kU16(kPixelU16, 16);
constexpr uint32_t kSide = 20;
constexpr uint32_t kPixels = kSide * kSide;
// This is index 315. Dose targets are taken from the key area by default, so raising this pixel
// leaves the targets at the plain level.
constexpr uint32_t kTestPixel = 15 * kSide + 15; // outside the key area
// The key area spans 0 to 9 inclusive on both axes, which makes 100 pixels. The string ends with a
// newline while still inside [gain], so a test can append further gain keys without repeating the
// section header.
const std::string kKeyArea = "[gain]\nCfg_GainKeyAreaBeginX=0\nCfg_GainKeyAreaBeginY=0\n"
                             "Cfg_GainKeyAreaEndX=9\nCfg_GainKeyAreaEndY=9\n";

// Doses fills the frames and the matching counts in the request, and Write then builds a template
// from both. A test that needs another pattern fills frames itself and must set the two counts by
// hand. Googletest constructs a new fixture for each test, so settings and frames do not carry
// over between tests.
struct GainRig : ::testing::Test {
    ApplierRig rig{kSide, kSide, 16, kKeyArea};
    ImageGroupArray frames;
    GenerationParams request;

    // One frame per dose point: the panel reads level, the test pixel level + 100.
    void Doses(const std::vector<uint16_t>& levels)
    {
        // The last argument is false because these groups have no dark half. ASSERT_TRUE needs a
        // void function and leaves only this helper, so after a failure here the calling test
        // still runs on.
        ASSERT_TRUE(frames.Init(&kU16, static_cast<uint32_t>(levels.size()), 1, kPixels, 1, false));
        for (uint32_t g = 0; g < levels.size(); ++g) {
            std::vector<uint16_t> frame(kPixels, levels[g]);
            // The sum is computed as int and narrowed back to 16 bits, so a level above 65435
            // would wrap around.
            frame[kTestPixel] = static_cast<uint16_t>(levels[g] + 100);
            frames.CopyFrame(g, 0, frame.data(), false);
        }
        // These counts must agree with the array initialised above. The library test later changes
        // only the request count and expects a refusal.
        request.group_count_of_data = static_cast<uint32_t>(levels.size());
        request.image_count_of_group = 1;
    }
    uint32_t Write()
    {
        std::filesystem::create_directories(std::filesystem::path(rig.GainPath(kTemplateGain)).parent_path());
        SaveGainData descriptor;
        // The descriptor holds a pointer to the fixture's array, which outlives the call.
        descriptor.frames = &frames;
        // The last argument is the list of offset workers. It is null here, so no dark is taken
        // from a worker.
        return GenerateGainTemplate(&descriptor, &rig.fpd, &rig.geometry, &rig.setting, &rig.cache, &request, &kU16,
                                    nullptr);
    }
    std::unique_ptr<DataFileWithHeaderBySdkTemplate> Open(uint32_t code)
    {
        auto file = std::make_unique<DataFileWithHeaderBySdkTemplate>();
        // Create has to succeed before Open is tried. The 2 goes with gain templates; the offset
        // tests pass 1 and the lag test passes 6. The path is printed on failure because it
        // depends on the rig and on the template code.
        EXPECT_TRUE(file->Create(2) && file->Open(rig.GainPath(code))) << rig.GainPath(code);
        return file;
    }
};

TEST_F(GainRig, TwoDosePointsGiveTheWorkedCorrection)
{
    // The test pixel therefore reads 1100 and 3100 while the key area reads 1000 and 3000.
    Doses({1000, 3000});
    ASSERT_EQ(Write(), kPortableOk);
    {
        auto file = Open(kTemplateGain);
        // Item 7 counts the dose points, and the indexed item 1 holds one target per dose point in
        // the order of the groups.
        EXPECT_EQ(file->GetU16(7), 2);
        EXPECT_EQ(file->GetU16Item(1, 0), 1000);
        EXPECT_EQ(file->GetU16Item(1, 1), 3000);
        // Item 8 records the kind of gain: 0 here, 1 in a factory file and 3 for gain plus
        // shading. Item 6 is the base, which the correction below 1100 pivots on.
        EXPECT_EQ(file->GetU8(8), 0);
        EXPECT_EQ(file->GetU16(6), 100);
    }
    TemplateApplyingOfGain applier;
    // Load comes after Write because the applier reads the template from disk.
    const auto args = rig.Args(kTemplateGain);
    ASSERT_EQ(applier.Load(&args), kPortableOk);
    for (const auto& [in, out] : {std::pair<uint16_t, uint16_t>{2100, 2000}, {1050, 955}, {4100, 4000}}) {
        std::vector<uint16_t> frame(kPixels, 1000);
        // The three inputs cover three ranges. Between the planes, 2100 lies halfway from 1100 to
        // 3100 and so maps halfway from 1000 to 3000. Below the first plane the line runs through
        // the base: 100 + (1050 - 100) x 900 / 1000 = 955. Above the last plane the slope of the
        // last segment continues, so 4100 gives 4000.
        frame[kTestPixel] = in;
        const ApplyTemplateArgs none;
        ASSERT_EQ(applier.Apply(frame.data(), &none), kPortableOk);
        EXPECT_EQ(frame[kTestPixel], out) << in;
    }
}

TEST_F(GainRig, BaseIsTruncatedIntoTheHeader)
{
    // A fraction of .7 separates truncation from rounding, which would store 101.
    rig.SetIni(kKeyArea + "[offset]\nCfg_Base=100.7\n");
    Doses({1000});
    ASSERT_EQ(Write(), kPortableOk);
    EXPECT_EQ(Open(kTemplateGain)->GetU16(6), 100);
}

TEST_F(GainRig, GainPlusShadingHoldsBothPlanes)
{
    // The factory gain the shading plane is corrected with: one plane of ones at target 1000.
    templatetest::GainTemplate(appliertest::kProduct, kSide, kSide, 1, {1000}, 0, 0, 0,
                               templatetest::U16Bytes(std::vector<uint16_t>(kPixels, 1000)))
        .Write(rig.GainPath(kTemplateFactoryGain));
    // Type 3 stores a gain plane and a shading plane for each dose point. The factory gain has to
    // be on disk before Write, since the shading plane is corrected with it.
    request.gain_type = 3;
    Doses({1000});
    ASSERT_EQ(Write(), kPortableOk);
    auto file = Open(kTemplateGain);
    // Two planes of 400 pixels at 2 bytes each give 1600 bytes.
    EXPECT_EQ(file->GetBlockSize(0), 2 * kPixels * 2);
    // The count stays 1 although two planes are stored, because it counts dose points and not
    // planes.
    EXPECT_EQ(file->GetU16(7), 1);
    // This is the exponent of the scale applied to the shading ratio in item 3. It reads 0 when no
    // shading plane is made.
    EXPECT_EQ(file->GetU8(9), 21);
    EXPECT_EQ(file->GetU8(8), 3);
    // The gain targets come first in item 1 and the shading means follow them, so with one dose
    // point the mean is at index 1.
    EXPECT_EQ(file->GetU16Item(1, 0), 1000);
    EXPECT_NE(file->GetU16Item(1, 1), 0); // the shading mean
}

// The test pixel answers 1.1 times the others above the base; the factory gain already knows it.
uint16_t TestPixelLevel(uint16_t level)
{
    // Multiplying before dividing keeps the integer result exact for the levels used: 1100 gives
    // 1200, 2100 gives 2300 and 3100 gives 3400.
    return static_cast<uint16_t>(100 + (level - 100) * 11 / 10);
}

TEST_F(GainRig, GainPlusShadingOfOneToThreeDosePointsCorrectsWhatItWasMadeFrom)
{
    // Factory gain: 1100 (the test pixel 1200) at target 1000. Shading planes unsmoothed.
    std::vector<uint16_t> factory(kPixels, 1100);
    // With 1200 here and 1100 elsewhere, the factory gain removes the factor of 1.1 completely, so
    // the corrected planes come out flat.
    factory[kTestPixel] = TestPixelLevel(1100);
    templatetest::GainTemplate(appliertest::kProduct, kSide, kSide, 1, {1000}, 0, 0, 0, templatetest::U16Bytes(factory))
        .Write(rig.GainPath(kTemplateFactoryGain));
    // A kernel length of 0 switches the median smoothing off. The expected sums and means below
    // then follow from the raw pixels alone.
    rig.SetIni(kKeyArea + "[gain]\nCfg_ShadingMedianKernelLength=0\n");
    request.gain_type = 3;
    const std::vector<uint16_t> levels{1100, 2100, 3100};
    for (uint32_t p = 1; p <= 3; ++p) {
        SCOPED_TRACE(p);
        // The array is initialised again for each number of dose points. Doses cannot be used, as
        // it adds a constant 100 to the test pixel where this test needs a factor.
        ASSERT_TRUE(frames.Init(&kU16, p, 1, kPixels, 1, false));
        for (uint32_t g = 0; g < p; ++g) {
            std::vector<uint16_t> frame(kPixels, levels[g]);
            frame[kTestPixel] = TestPixelLevel(levels[g]);
            frames.CopyFrame(g, 0, frame.data(), false);
        }
        request.group_count_of_data = p;
        request.image_count_of_group = 1;
        ASSERT_EQ(Write(), kPortableOk);
        {
            auto file = Open(kTemplateGain);
            EXPECT_EQ(file->GetU16(7), p);
            // Each dose point contributes a gain plane and a shading plane, so three dose points
            // take 6 x 800 = 4800 bytes.
            EXPECT_EQ(file->GetBlockSize(0), 2 * p * kPixels * 2);
            EXPECT_EQ(file->GetU16Item(1, 0), 1100); // gain target of dose point 0
            // Shading plane 0: the factory gain takes both 1100 and 1200 to 100 + 900 = 1000, its mean.
            EXPECT_EQ(file->GetU16Item(1, p), 1000);
            // Ratio (s1 - n b) / (s0 - n b) = (400000 - 40000) / (440100 - 40000), times 2^21.
            EXPECT_EQ(file->GetU32(3), 1886965u);
        }
        // A new applier is loaded in each pass, after Write, so that it works from the template of
        // the current number of dose points.
        TemplateApplyingOfGainFactoryAndShading applier;
        const auto args = rig.Args(kTemplateFactoryGain);
        ASSERT_EQ(applier.Load(&args), kPortableOk);
        // A flat field at dose 0 comes out at 1000, at the level of dose 1 at 1900, the test pixel included:
        // g = 900 (1800), shading ratio (1000 - 100) / (1000 - 100) = 1.
        for (const auto& [level, out] : {std::pair<uint16_t, uint16_t>{1100, 1000}, {2100, 1900}}) {
            std::vector<uint16_t> frame(kPixels, level);
            // Both kinds of pixel must land on the same value. At level 2100 the ordinary pixels
            // give 100 + 2000 x 900 / 1000 = 1900, and the test pixel, reading 2300, gives 100 +
            // 2200 x 900 / 1100 = 1900. This holds even when only the first dose point was stored.
            frame[kTestPixel] = TestPixelLevel(level);
            const ApplyTemplateArgs none;
            ASSERT_EQ(applier.Apply(frame.data(), &none), kPortableOk);
            EXPECT_EQ(frame[0], out) << level;
            EXPECT_EQ(frame[kTestPixel], out) << level;
        }
    }
}

TEST_F(GainRig, TargetsAreTheKeyAreaMeanOrTheLargestBlockMedian)
{
    // 1000 with a 4 x 4 block of 1500 at columns and rows 4..7, a block of the 4 x 4 median grid.
    std::vector<uint16_t> frame(kPixels, 1000);
    // The block lies wholly inside the key area, where it raises the mean, and it fills exactly
    // one cell of the grid, where it sets the median to 1500.
    for (uint32_t y = 4; y < 8; ++y)
        for (uint32_t x = 4; x < 8; ++x)
            frame[y * kSide + x] = 1500;
    ASSERT_TRUE(frames.Init(&kU16, 1, 1, kPixels, 1, false));
    frames.CopyFrame(0, 0, frame.data(), false);
    request.group_count_of_data = 1;
    request.image_count_of_group = 1;
    // This is appended to the key area string and so stays in its [gain] section.
    const std::string grid = "Cfg_MedianGainGridWidth=4\nCfg_MedianGainGridHeight=4\n";
    // Key area 0..9: (84 x 1000 + 16 x 1500) / 100 = 1080; the block medians: 1000 and 1500.
    for (const auto& [method, target] : {std::pair<int, uint16_t>{0, 1080}, {1, 1500}}) {
        // Method 0 takes the mean of the key area and method 1 the largest block median. Only one
        // block has a median of 1500, so an average over the blocks would miss the expected value.
        rig.SetIni(kKeyArea + grid + "Cfg_CalcGainValueMethod=" + std::to_string(method) + "\n");
        ASSERT_EQ(Write(), kPortableOk);
        EXPECT_EQ(Open(kTemplateGain)->GetU16Item(1, 0), target) << method;
    }
}

TEST_F(GainRig, ShadingPlanesByGenerationMethod)
{
    // Factory gain 1100 at target 1000; one group of two frames, 1100 and 1300 (average 1200); no smoothing.
    templatetest::GainTemplate(appliertest::kProduct, kSide, kSide, 1, {1000}, 0, 0, 0,
                               templatetest::U16Bytes(std::vector<uint16_t>(kPixels, 1100)))
        .Write(rig.GainPath(kTemplateFactoryGain));
    // Type 2 stores shading alone: block 0 starts with the shading plane, and item 1 starts with
    // its mean.
    request.gain_type = 2;
    request.group_count_of_data = 1;
    request.image_count_of_group = 2;
    ASSERT_TRUE(frames.Init(&kU16, 1, 2, kPixels, 1, false));
    // The vector is a temporary that is destroyed at the end of this statement, so the test relies
    // on CopyFrame having taken the pixels by then.
    frames.CopyFrame(0, 0, std::vector<uint16_t>(kPixels, 1100).data(), false);
    frames.CopyFrame(0, 1, std::vector<uint16_t>(kPixels, 1300).data(), false);
    // The factory gain maps x to 100 + (x - 100) x 900 / 1000: the average gives 1090, the first frame 1000.
    for (const auto& [method, mean] : {std::pair<int, uint16_t>{0, 1090}, {2, 1000}}) {
        SCOPED_TRACE(method);
        // Method 0 averages the frames of the group and method 2 uses the first one. The two
        // frames differ by 200, so the methods cannot give the same mean.
        rig.SetIni(kKeyArea + "Cfg_ShadingMedianKernelLength=0\nCfg_GeneratingShadingMethod=" + std::to_string(method) +
                   "\n");
        ASSERT_EQ(Write(), kPortableOk);
        auto file = Open(kTemplateGain);
        EXPECT_EQ(file->GetU16Item(1, 0), mean);
        EXPECT_EQ(file->GetU8(9), 21);
        // The plane is flat and unsmoothed, so each pixel equals the mean. The cast goes through
        // void because the block is exposed as bytes.
        EXPECT_EQ(static_cast<const uint16_t*>(static_cast<const void*>(file->GetBlockData(0)))[kTestPixel], mean);
    }
    // Method 1 makes no shading plane: a plane of zeros, no mean, no ratio, no 1020.
    rig.SetIni(kKeyArea + "Cfg_GeneratingShadingMethod=1\n");
    // The write still succeeds and produces a file, although there is nothing to put in the plane.
    ASSERT_EQ(Write(), kPortableOk);
    auto file = Open(kTemplateGain);
    // This has to be an ASSERT: the comparison below reads 800 bytes and would run past a smaller
    // block.
    ASSERT_EQ(file->GetBlockSize(0), kPixels * 2);
    EXPECT_EQ(std::vector<uint8_t>(file->GetBlockData(0), file->GetBlockData(0) + kPixels * 2),
              std::vector<uint8_t>(kPixels * 2, 0));
    EXPECT_EQ(file->GetU16Item(1, 0), 0);
    EXPECT_EQ(file->GetU32(3), 0u);
    EXPECT_EQ(file->GetU8(9), 0);
}

TEST_F(GainRig, TheOffsetWorkersDarkReplacesTheStoredDarkOfOneDosePoint)
{
    // Dose points of a light and a dark half: light 1100 (2100), stored dark 500; the offset template's dark 300.
    std::vector<DoOffsetData> offsets(1);
    const std::vector<uint16_t> dark(kPixels, 300);
    offsets[0].Load(&kU16, kPixels, dark.data());
    // The lambda fills the groups, sets the request and returns the reopened file. It uses EXPECT
    // throughout, because the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    const auto write = [&](uint32_t groups, std::vector<DoOffsetData>* workers) {
        // The last argument reserves a dark half beside the light one, and the count of 1 applies
        // to each half.
        EXPECT_TRUE(frames.Init(&kU16, groups, 1, kPixels, 1, true));
        for (uint32_t g = 0; g < groups; ++g) {
            frames.CopyFrame(g, 0, std::vector<uint16_t>(kPixels, static_cast<uint16_t>(1100 + 1000 * g)).data(),
                             false);
            frames.CopyFrame(g, 0, std::vector<uint16_t>(kPixels, 500).data(), true);
        }
        request.group_count_of_data = groups;
        // The request counts light and dark frames together, so it says 2 where the array was
        // initialised with 1.
        request.image_count_of_group = 2;
        request.group_has_two_half_light_and_dark = 1;
        SaveGainData descriptor;
        descriptor.frames = &frames;
        EXPECT_EQ(GenerateGainTemplate(&descriptor, &rig.fpd, &rig.geometry, &rig.setting, &rig.cache, &request, &kU16,
                                       workers),
                  kPortableOk);
        return Open(kTemplateGain);
    };
    // The writer is called directly here and not through Write, which would have created the
    // directory.
    std::filesystem::create_directories(std::filesystem::path(rig.GainPath(kTemplateGain)).parent_path());
    // One dose point: 1100 - 300 + 100 = 900, not 1100 - 500 + 100 = 700.
    EXPECT_EQ(write(1, &offsets)->GetU16Item(1, 0), 900);
    EXPECT_EQ(write(1, nullptr)->GetU16Item(1, 0), 700);
    // Two dose points ignore the workers: 700 and 1700.
    auto two = write(2, &offsets);
    // The stored dark of 500 is used for both: 1100 - 500 + 100 and 2100 - 500 + 100.
    EXPECT_EQ(two->GetU16Item(1, 0), 700);
    EXPECT_EQ(two->GetU16Item(1, 1), 1700);
}

TEST_F(GainRig, AShadingRatioPastTheFieldIsClamped)
{
    // One pixel one above the base, which the factory gain takes to 3000: a ratio of 2900, past 2^32 / 2^21.
    templatetest::GainTemplate(appliertest::kProduct, kSide, kSide, 1, {3000}, 0, 0, 0,
                               templatetest::U16Bytes(std::vector<uint16_t>(kPixels, 101)))
        .Write(rig.GainPath(kTemplateFactoryGain));
    request.gain_type = 2;
    // Doses serves only to size the array and set the counts. It puts 200 into the test pixel, so
    // the frame is overwritten below with the value the case needs.
    Doses({100});
    std::vector<uint16_t> frame(kPixels, 100);
    frame[kTestPixel] = 101;
    frames.CopyFrame(0, 0, frame.data(), false);
    // The raw sum is 1 above n x base and the corrected sum 2900 above it. Scaled by 2^21 the
    // field can hold ratios below 2048, so the writer must store the largest value instead of
    // wrapping.
    ASSERT_EQ(Write(), kPortableOk);
    EXPECT_EQ(Open(kTemplateGain)->GetU32(3), 0xFFFFFFFFu);
}

TEST_F(GainRig, FactoryGainIsSavedTwiceWithItsKind)
{
    request.gain_type = kGainTypeFactory;
    Doses({1000, 3000});
    ASSERT_EQ(Write(), kPortableOk);
    auto factory = Open(kTemplateFactoryGain);
    auto ordinary = Open(kTemplateGain);
    // The two files differ in this item: 1 marks the factory copy, while the ordinary copy keeps
    // 0.
    EXPECT_EQ(factory->GetU8(8), 1);
    EXPECT_EQ(ordinary->GetU8(8), 0);
    // The sizes are asserted first so that the byte comparison below covers the same range in both
    // files.
    ASSERT_EQ(factory->GetBlockSize(0), ordinary->GetBlockSize(0));
    EXPECT_EQ(std::vector<uint8_t>(factory->GetBlockData(0), factory->GetBlockData(0) + factory->GetBlockSize(0)),
              std::vector<uint8_t>(ordinary->GetBlockData(0), ordinary->GetBlockData(0) + ordinary->GetBlockSize(0)));
    EXPECT_EQ(factory->GetU16Item(1, 1), ordinary->GetU16Item(1, 1));

    // Configured to search defects next: 30 once every part is written.
    rig.SetIni(kKeyArea + "[defect]\nCfg_EnableFindDefectAfterFactoryGain=1\n");
    // This code does not mean that the save failed. It tells the caller which step comes next, and
    // the frames from Doses are simply written once more.
    EXPECT_EQ(Write(), kPortableEngineDefectSearch);
}

TEST_F(GainRig, FactoryGainAtBtComesFromTheLibrary)
{
    // The directory name contains a literal %d on purpose. It shows further down whether the
    // writer escapes it in the pattern it hands to the library.
    rig.fpd.texts[0] = rig.dir.Str() + "/100%d/";
    rig.fpd.texts[FpdParams::kDllDirPath] = STANDIN_FULL_DIR;
    rig.fpd.flags[FpdParams::kFactoryAtBt] = 1;
    rig.SetIni(kKeyArea + "[defect]\nCfg_EnableFindDefectAfterFactoryGain=1\n");
    request.gain_type = kGainTypeFactory;
    Doses({1000, 2000, 3000});
    // Without a library: the failure, not 30.
    EXPECT_EQ(Write(), kPortableLibraryNotLoaded);

    rig.cache.Init(&rig.fpd, &rig.geometry, true, nullptr, 0);
    standin::Control control(STANDIN_FULL_DIR);
    ASSERT_TRUE(control.Ok());
    control.Reset();
    // The library is given a file name pattern and not the frames themselves, so the frames have
    // to be on disk before Write.
    ASSERT_EQ(SaveGainFrames(&frames, true, &rig.fpd, &rig.geometry, &kU16, 100.0), kPortableOk);
    // The second reset clears whatever was recorded while the frames were saved, so the counts
    // below belong to Write alone.
    control.Reset();
    EXPECT_EQ(Write(), kPortableEngineDefectSearch);
    EXPECT_EQ(control.Calls("VEXA_ALGO_GainGeneration"), 1);
    EXPECT_EQ(control.Arg("VEXA_ALGO_GainGeneration", 3), 3u); // groups told to the library
    // The percent sign of the directory is doubled so that formatting leaves it as text. The last
    // %d remains single, as the place of the file number.
    EXPECT_EQ(std::string(control.Text("VEXA_ALGO_GainGeneration")),
              rig.dir.Str() + "/100%%d/Correct/Default/gainframes-fac/%d.gnf");
    auto file = Open(kTemplateFactoryGain);
    EXPECT_EQ(file->GetU16(7), 2); // one plane fewer than groups
    EXPECT_EQ(file->GetU8(12), 1);
    EXPECT_EQ(file->GetU16Item(1, 0), 2000); // the stand-in's planes: groups 1 and 2
    EXPECT_EQ(file->GetU16Item(1, 1), 3000);

    // The library would fill one plane more than block 0 holds.
    request.group_count_of_data = 4;
    // Only the request changes; the array still has three groups. Four groups would mean three
    // planes, while the block has room for two.
    EXPECT_EQ(Write(), kPortableInvalidArgument);
}

TEST_F(GainRig, AFailedSaveLeavesThePreviousTemplate)
{
    Doses({1000, 3000});
    ASSERT_EQ(Write(), kPortableOk);
    // The whole file is kept so that even a partial overwrite would show.
    const std::string before = testsupport::ReadFile(rig.GainPath(kTemplateGain));
    // The levels differ from the first save, so a template that was replaced after all could not
    // match the earlier bytes.
    Doses({1200, 3200});
    {
        // Two planes alone need 1600 bytes, so a limit of 1024 makes the save fail partway. The
        // block ends the limit before the files are checked.
        const testsupport::FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.Ok());
        EXPECT_EQ(Write(), kPortableAdapterFailed);
    }
    EXPECT_EQ(testsupport::ReadFile(rig.GainPath(kTemplateGain)), before);
    // Nothing is left beside it.
    const auto directory = std::filesystem::path(rig.GainPath(kTemplateGain)).parent_path();
    // The single entry is the template itself. A leftover temporary file would raise the count to
    // 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()), 1);
}

TEST_F(GainRig, RefusalsBeforeAnyFileIsWritten)
{
    Doses({1000});
    // The first two rows have no factory gain on disk either, yet they expect the settings error
    // and not the missing template. The settings must therefore be checked before the factory gain
    // is loaded. A kernel of 21 is one more than the side of 20.
    const struct {
        const char* name;
        uint32_t gainType;
        std::string ini;
        uint32_t code;
    } cases[] = {
        {"negative shading kernel", 2, "[gain]\nCfg_ShadingMedianKernelLength=-1\n", kPortableOutOfResources},
        {"shading kernel past the plane", 3, "[gain]\nCfg_ShadingMedianKernelLength=21\n", kPortableOutOfResources},
        {"median grid of 0", 0, "[gain]\nCfg_CalcGainValueMethod=1\nCfg_MedianGainGridWidth=0\n",
         kPortableOutOfResources},
        {"no factory gain to load", 2, "", kPortableTemplateMissing},
        {"two-frame gain without a pair", 4, "", kPortableTemplateMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.SetIni(c.ini);
        request.gain_type = c.gainType;
        EXPECT_EQ(Write(), c.code);
        // Checked after each row, because a file left by one refusal would hide which row wrote
        // it.
        EXPECT_FALSE(std::filesystem::exists(rig.GainPath(kTemplateGain)));
    }
    ImageGroupArray none;
    SaveGainData empty;
    empty.frames = &none;
    // The request still has gain type 4 from the last row, which would report a missing template.
    // The empty array must be refused before that.
    EXPECT_EQ(GenerateGainTemplate(&empty, &rig.fpd, &rig.geometry, &rig.setting, &rig.cache, &request, &kU16, nullptr),
              kPortableInvalidArgument);
}

} // namespace
