// Generation through the facade on a one-part panel: each routine from preparation to its files, read back by the
// portable appliers; the refusals of the generation slots, the delivered frame and the names without a facade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "portable/PortableCalibration.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/files/GainFrameFiles.h"
#include "portable/files/TemplatePath.h"
#include "portable/generators/TemplateGeneration.h"
#include "tests/portable/FacadeRig.h"

namespace {

using namespace vexa_calib_portable;

using facadetest::FacadeRig;

// Runs generations from start to finish: prepare a routine, push frames, select the ones to keep
// where the routine needs it, generate, end. The resulting files are then checked by block size
// and content, or loaded into the appliers to correct a frame with a known answer. One facade
// holds one generation at a time, and its records, geometry and cache are reachable only between a
// successful preparation and EndGeneration. Further tests cover refused preparations and frames,
// lent gain data and the building of file names.
TEST(FacadeGeneration, OffsetRoutineWritesATemplateTheApplierTakesToBase)
{
    FacadeRig f;
    f.request.dawn_image_count = 2;
    f.request.must_whole_images_every_group = 1;
    ASSERT_EQ(f.Prepare(kRoutineOffset, 1, 4), kPortableOk);
    EXPECT_EQ(f.core.GetTemplateRoutine(), kRoutineOffset);
    // The four frames include the two dawn frames, so two remain for the dark average.
    EXPECT_EQ(f.core.GetTotalFrameCount(kTemplateOffset), 4u);
    // The generation set is current: its own copy of the records.
    ASSERT_NE(f.core.GetFpdParams(), nullptr);
    EXPECT_NE(f.core.GetFpdParams(), &f.rig.fpd);
    // Arguments built from the facade point at the cache and geometry of its current set, here
    // those of the generation.
    const TemplateApplyingArgs args(&f.core, kTemplateOffset, 0);
    EXPECT_EQ(args.cache, f.core.GetInnerCacheParams());
    EXPECT_EQ(args.geometry, f.core.GetImageSizeMode());

    // A second preparation leaves the open generation alone.
    GenerationParams other;
    other.template_routine = kRoutineDefect;
    EXPECT_EQ(f.core.PrepareGeneration(&other, &f.rig.fpd, &f.rig.size, &f.rig.setting, nullptr), kPortableNotReady);
    EXPECT_EQ(f.core.GetTemplateRoutine(), kRoutineOffset);
    // Image calibration cannot take over the facade either while a generation is open.
    EXPECT_EQ(f.core.PrepareImageCalibration(nullptr, &f.rig.fpd, &f.rig.size, &f.rig.setting, nullptr),
              kPortableNotReady);

    // The dawn frames come first. Their value 9 is far from the dark level, so mixing them into
    // the average would show.
    f.Push(9);
    f.Push(9);
    f.Push(440);
    // Three of four frames are in. The refusal leaves the generation open: the missing frame is
    // pushed next and the same call then succeeds.
    EXPECT_EQ(f.core.GenerateTemplate(0), kPortableIncomplete);
    f.Push(460);
    EXPECT_EQ(f.core.GetValidFrameCount(kTemplateOffset), 4u);
    ASSERT_EQ(f.core.GenerateTemplate(0), kPortableOk);
    f.core.EndGeneration();
    EXPECT_EQ(f.core.GetTemplateRoutine(), 0u);
    // Ending the generation drops its records, so pointers obtained from the getters must not be
    // used beyond this point.
    EXPECT_EQ(f.core.GetFpdParams(), nullptr);
    EXPECT_EQ(f.core.GenerateTemplate(0), kPortableNotReady);

    // One group: the average dark, then the two dawn frames.
    DataFileWithHeaderBySdkTemplate file;
    ASSERT_TRUE(file.Create(1) && file.Open(f.rig.OffsetPath(kTemplateOffset)));
    // 24 bytes of averaged dark for 12 pixels, then 48 bytes for two dawn frames: 72 in all.
    EXPECT_EQ(file.GetBlockSize(0), 12u * 2 + 2 * 12u * 2);
    EXPECT_EQ(file.GetU8(14), 1); // offset kind
    // (440 + 460) / 2 = 450; the dawn frames do not enter.
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(file.GetBlockData(0))[0], 450);

    TemplateApplyingOfOffset applier;
    const auto load = f.rig.Args(kTemplateOffset);
    ASSERT_EQ(applier.Load(&load), kPortableOk);
    std::vector<uint16_t> light = f.Frame(500);
    const ApplyTemplateArgs none;
    ASSERT_EQ(applier.Apply(light.data(), &none), kPortableOk);
    // 500 - 450 + 100 = 150: the corrected frame sits on a base of 100.
    EXPECT_EQ(light[0], 150);
}

TEST(FacadeGeneration, GainRoutinesWriteFramesAndATemplateOfTwoDosePoints)
{
    constexpr uint32_t kSide = 20;
    // Row 15, column 15 lies outside the key area, which ends at 9, so the deviating pixel does
    // not shift the level taken from that area.
    constexpr uint32_t kTestPixel = 15 * kSide + 15;
    for (const uint32_t routine : {kRoutineGain, kRoutineFactoryGain}) {
        SCOPED_TRACE(routine);
        FacadeRig f(kSide, kSide,
                    "[gain]\nCfg_GainKeyAreaBeginX=0\nCfg_GainKeyAreaBeginY=0\nCfg_GainKeyAreaEndX=9\n"
                    "Cfg_GainKeyAreaEndY=9\n");
        ASSERT_EQ(f.Prepare(routine, 2, 1), kPortableOk);
        // The factory variant is reported as the plain gain routine; callers cannot tell the two
        // apart by this getter.
        EXPECT_EQ(f.core.GetTemplateRoutine(), kRoutineGain);
        for (uint32_t group = 0; group < 2; ++group) {
            // The two groups are exposed at 1000 and 3000, and the test pixel reads 1100 and 3100.
            const auto level = static_cast<uint16_t>(1000 + 2000 * group);
            std::vector<uint16_t> frame = f.Frame(level);
            frame[kTestPixel] = static_cast<uint16_t>(level + 100);
            PortableImageInfo info;
            void* out = nullptr;
            ASSERT_EQ(f.core.ProcessImage(&out, frame.data(), FacadeRig::Bytes(frame), nullptr, &info), kPortableOk);
            // Selecting files the frame just pushed under its group and index, so it has to follow
            // each push.
            ASSERT_EQ(f.core.SelectLastImage(group, 0), kPortableOk);
        }
        // Two groups were prepared, so 1 is the last valid group index.
        EXPECT_EQ(f.core.SelectLastImage(2, 0), kPortableInvalidArgument);
        ASSERT_EQ(f.core.GenerateTemplate(0), kPortableOk);
        f.core.EndGeneration();

        const bool factory = routine == kRoutineFactoryGain;
        std::string dir;
        // The result is a prefix ending in a separator, to which the file names are appended
        // directly.
        GainFrameFileName(&dir, factory, &f.rig.fpd);
        EXPECT_TRUE(std::filesystem::exists(dir + "count.ini"));
        EXPECT_TRUE(std::filesystem::exists(dir + "1.gnf"));
        if (factory) {
            // The factory name and the ordinary copy hold the same planes.
            DataFileWithHeaderBySdkTemplate made;
            DataFileWithHeaderBySdkTemplate copy;
            ASSERT_TRUE(made.Create(2) && made.Open(f.rig.GainPath(kTemplateFactoryGain)));
            ASSERT_TRUE(copy.Create(2) && copy.Open(f.rig.GainPath(kTemplateGain)));
            EXPECT_EQ(made.GetU8(8), 1); // gain kind: factory, and 0 in the ordinary copy
            EXPECT_EQ(copy.GetU8(8), 0);
            ASSERT_EQ(made.GetBlockSize(0), copy.GetBlockSize(0));
            EXPECT_TRUE(
                std::equal(made.GetBlockData(0), made.GetBlockData(0) + made.GetBlockSize(0), copy.GetBlockData(0)));
        }
        TemplateApplyingOfGain applier;
        const auto args = f.rig.Args(kTemplateGain);
        ASSERT_EQ(applier.Load(&args), kPortableOk);
        // The test pixel's points are 1100 to 1000 and 3100 to 3000. 2100 lies between them and
        // gives 2000. 1050 is below the first point and scales through zero: 1050 x 1000 / 1100 =
        // 954.5, rounded to 955. 4100 is above the last point and continues the upper line to
        // 4000.
        for (const auto& [in, out] : {std::pair<uint16_t, uint16_t>{2100, 2000}, {1050, 955}, {4100, 4000}}) {
            std::vector<uint16_t> frame = f.Frame(1000);
            frame[kTestPixel] = in;
            const ApplyTemplateArgs none;
            ASSERT_EQ(applier.Apply(frame.data(), &none), kPortableOk);
            EXPECT_EQ(frame[kTestPixel], out) << in;
        }
    }
}

TEST(FacadeGeneration, DefectRoutinesSavePairsForTheEnginesSearch)
{
    for (const uint32_t routine : {kRoutineFactoryDefect, kRoutineDefect}) {
        SCOPED_TRACE(routine);
        FacadeRig f(4, 3, "[clipping]\nCfg_EnableLowClipping=1\nCfg_LowClippingValue=100\n");
        ASSERT_EQ(f.Prepare(routine, 1, 2), kPortableOk);
        const bool factory = routine == kRoutineFactoryDefect;
        for (uint32_t j = 0; j < 2; ++j) {
            f.Push(static_cast<uint16_t>(1500 + j));
            f.Push(static_cast<uint16_t>(400 + j), kPortableImagePairDark);
            // One selection after both pushes stores the light frame and its dark together as pair
            // j.
            ASSERT_EQ(f.core.SelectLastImage(0, j), kPortableOk);
        }
        // This code is the expected outcome here, not a failure: the pairs are on disk and the
        // defect search is left to the engine.
        ASSERT_EQ(f.core.GenerateTemplate(0), kPortableEngineDefectSearch);
        for (uint32_t j = 0; j < 2; ++j) {
            std::vector<uint16_t> light(12), dark(12);
            // 24 is the byte size of one frame: 12 pixels of 2 bytes.
            ASSERT_EQ(LoadDefectFrames(light.data(), dark.data(), j, factory, &f.rig.fpd, &f.rig.geometry, 24),
                      kPortableOk);
            // The stored frames hold the pushed values, with no dark subtracted yet.
            EXPECT_EQ(light, f.Frame(static_cast<uint16_t>(1500 + j)));
            EXPECT_EQ(dark, f.Frame(static_cast<uint16_t>(400 + j)));
        }
        // A reloaded pair is post-processed only on a frame of the whole part.
        std::vector<uint16_t> reloaded = f.Frame(0);
        ASSERT_EQ(f.core.LoadExistImageFile(reloaded.data(), FacadeRig::Bytes(reloaded), 1, nullptr), kPortableOk);
        // Loading pair 1 subtracts its dark from its light and adds the base of 100, giving 1200.
        EXPECT_EQ(reloaded[0], 1501 - 401 + 100);
        std::vector<uint16_t> shortFrame(2, 7);
        EXPECT_EQ(f.core.LoadExistImageFile(shortFrame.data(), 4, 0, nullptr), kPortableInvalidArgument);
        // Low clipping at 100 would have raised these pixels, so the 7 shows that the refused
        // buffer was not processed.
        EXPECT_EQ(shortFrame[0], 7);
    }
}

TEST(FacadeGeneration, SequenceRoutineGivesPairsAndUnselectsAStoredGroup)
{
    FacadeRig f;
    f.request.group_count_of_data_tail = 2;
    ASSERT_EQ(f.Prepare(kRoutineSequenceGainAndDefect, 5, 8), kPortableOk);
    EXPECT_EQ(f.core.GetTotalFrameCount(kTemplateDefect), 40u);
    for (uint32_t group = 0; group < 5; ++group)
        for (uint32_t j = 0; j < 8; ++j) {
            // In each group, indices 0 to 3 are light frames at a level that rises with the group,
            // and 4 to 7 are dark ones.
            f.Push(static_cast<uint16_t>(j < 4 ? 1000 * (group + 1) : 100 + group));
            ASSERT_EQ(f.core.SelectLastImage(group, j), kPortableOk);
        }
    // With every bit of the mask set, one call makes both the gain template and the defect pairs.
    ASSERT_EQ(f.core.GenerateTemplate(0xFFFFFFFF), kPortableEngineDefectSearch);
    EXPECT_TRUE(std::filesystem::exists(f.rig.GainPath(kTemplateGain)));
    for (uint32_t i = 0; i < 15; ++i) {
        std::string path;
        DefectFrameFilePath(&path, i, false, &f.rig.fpd);
        // Pairs 0 to 13 are written and number 14 is not, although 20 light frames were selected.
        EXPECT_EQ(std::filesystem::exists(path), i < 14) << i;
    }
    // Generating does not use up the stored frames: a second call on the open generation gives the
    // same result.
    EXPECT_EQ(f.core.GenerateTemplate(0xFFFFFFFF), kPortableEngineDefectSearch);
    ASSERT_EQ(f.core.UnselectImageGroup(4, true, false), kPortableOk);
    // The two flags pick parts of a group: with only the first set, 4 of the group's 8 frames are
    // dropped, 40 - 4 = 36.
    EXPECT_EQ(f.core.GetValidFrameCount(kTemplateDefect), 36u);
    EXPECT_EQ(f.core.UnselectImageGroup(5, true, true), kPortableInvalidArgument);
}

TEST(FacadeGeneration, ConciseRoutineWritesOffsetGainAndPairs)
{
    FacadeRig f;
    f.request.must_whole_images_every_group = 1;
    ASSERT_EQ(f.Prepare(kRoutineConciseOffsetGainAndDefect, 1, 6), kPortableOk);
    EXPECT_EQ(f.core.UnselectImageGroup(0, false, false), kPortableInvalidArgument);
    f.Push(1500);
    // The last pushed frame can be selected more than once, so a single exposure fills the three
    // light slots 0 to 2.
    for (uint32_t j = 0; j < 3; ++j)
        ASSERT_EQ(f.core.SelectLastImage(0, j), kPortableOk);
    for (uint32_t j = 3; j < 6; ++j) {
        // The darks are 400, 500 and 600; their average of 500 is the offset that the applier
        // subtracts at the end.
        f.Push(static_cast<uint16_t>(100 * j + 100), kPortableImagePairDark);
        ASSERT_EQ(f.core.SelectLastImage(0, j), kPortableOk);
    }
    ASSERT_EQ(f.core.GenerateTemplate(0xFFFFFFFF), kPortableEngineDefectSearch);
    EXPECT_TRUE(std::filesystem::exists(f.rig.OffsetPath(kTemplateOffset)));
    EXPECT_TRUE(std::filesystem::exists(f.rig.GainPath(kTemplateGain)));
    for (uint32_t pair = 0; pair < 4; ++pair) {
        std::string path;
        DefectFrameFilePath(&path, pair, false, &f.rig.fpd);
        // Three light and three dark slots give pairs 0 to 2, so index 3 must not exist.
        EXPECT_EQ(std::filesystem::exists(path), pair < 3) << pair;
    }
    f.core.EndGeneration();
    TemplateApplyingOfOffset applier;
    const auto load = f.rig.Args(kTemplateOffset);
    ASSERT_EQ(applier.Load(&load), kPortableOk);
    std::vector<uint16_t> light = f.Frame(700);
    const ApplyTemplateArgs none;
    ASSERT_EQ(applier.Apply(light.data(), &none), kPortableOk);
    EXPECT_EQ(light[0], 300); // 700 - 500 + 100
}

TEST(FacadeGeneration, PreparationRefusalsLeaveNoGeneration)
{
    const struct {
        const char* name;
        uint32_t routine;
        uint32_t pixelType;
        uint32_t groups;
        PortableResult code;
    } cases[] = {
        {"routine 6", 6, kPixelU16, 1, kPortableInvalidArgument},
        {"routine 0", 0, kPixelU16, 1, kPortableInvalidArgument},
        {"pixel type 4", kRoutineOffset, kPixelU32, 1, kPortableInvalidArgument},
        {"no groups", kRoutineOffset, kPixelU16, 0, kPortableInvalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FacadeRig f;
        // The rig's valid record is overwritten before preparation; for the other cases this
        // writes an ordinary 16-bit type.
        f.rig.fpd.values[FpdParams::kPixelType] = c.pixelType;
        EXPECT_EQ(f.Prepare(c.routine, c.groups, 2), c.code);
        // A refusal must leave nothing half built: no routine, no records, no geometry and no
        // cache.
        EXPECT_EQ(f.core.GetTemplateRoutine(), 0u);
        EXPECT_EQ(f.core.GetFpdParams(), nullptr);
        EXPECT_EQ(f.core.GetImageSizeMode(), nullptr);
        EXPECT_EQ(f.core.GetInnerCacheParams(), nullptr);
        std::vector<uint16_t> frame = f.Frame(1);
        // The frame itself is well formed, so the answer comes from the missing generation and not
        // from the arguments.
        EXPECT_EQ(f.core.ProcessImage(nullptr, frame.data(), FacadeRig::Bytes(frame), nullptr, nullptr),
                  kPortableNotReady);
        EXPECT_EQ(f.core.SelectLastImage(0, 0), kPortableNotReady);
        EXPECT_EQ(f.core.UnselectImageGroup(0, true, true), kPortableNotReady);
        EXPECT_EQ(f.core.LoadExistImageFile(frame.data(), FacadeRig::Bytes(frame), 0, nullptr), kPortableNotReady);
    }
    FacadeRig f;
    EXPECT_EQ(f.core.PrepareGeneration(nullptr, &f.rig.fpd, &f.rig.size, &f.rig.setting, nullptr),
              kPortableInvalidArgument);
    ASSERT_EQ(f.Prepare(kRoutineFactoryDefect, 1, 2), kPortableOk);
    // As with gain, the factory variant is reported as the plain defect routine.
    EXPECT_EQ(f.core.GetTemplateRoutine(), kRoutineDefect);
}

TEST(FacadeGeneration, FramesOutsideTheSetUpAreRefusedUntouched)
{
    FacadeRig f(4, 3, "[clipping]\nCfg_EnableLowClipping=1\nCfg_LowClippingValue=100\n");
    ASSERT_EQ(f.Prepare(kRoutineOffset, 1, 2), kPortableOk);
    // One pixel more than the part holds: 13 pixels or 26 bytes, where a frame takes 24. The byte
    // counts passed below vary around that size.
    std::vector<uint16_t> frame(f.rig.w * f.rig.h + 1, 37);
    PortableImageInfo info;
    void* out = nullptr;
    PortableImageResult result;
    // 26 - 4 = 22 bytes, one pixel short.
    EXPECT_EQ(f.core.ProcessImage(&out, frame.data(), FacadeRig::Bytes(frame) - 4, &result, &info),
              kPortableInvalidArgument); // shorter than one part
    EXPECT_EQ(f.core.ProcessImage(&out, frame.data(), FacadeRig::Bytes(frame), &result, &info),
              kPortableInvalidArgument); // longer than the work buffer
    // The size is right in the next call, so the energy index alone causes the refusal.
    info.energyIndex = 33;
    EXPECT_EQ(f.core.ProcessImage(&out, frame.data(), FacadeRig::Bytes(frame) - 2, &result, &info),
              kPortableInvalidArgument);
    // After three refusals the output pointer is unwritten and no frame has been counted.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(f.core.GetTotalFrameCount(kTemplateOffset), 2u);
    EXPECT_EQ(f.core.GetValidFrameCount(kTemplateOffset), 0u);

    // The delivered frame is the work buffer's copy, post-processed; the caller's frame keeps its values.
    // Energy index 32 is the last the part table holds: taken.
    info.energyIndex = 32;
    ASSERT_EQ(f.core.ProcessImage(&out, frame.data(), FacadeRig::Bytes(frame) - 2, &result, &info), kPortableOk);
    EXPECT_EQ(f.core.GetValidFrameCount(kTemplateOffset), 1u);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, frame.data());
    EXPECT_EQ(static_cast<const uint16_t*>(out)[0], 100);
    EXPECT_EQ(frame[0], 37);
    // In place the caller's frame is the one post-processed.
    ASSERT_EQ(f.core.ProcessImage(nullptr, frame.data(), FacadeRig::Bytes(frame) - 2, &result, &info), kPortableOk);
    EXPECT_EQ(frame[0], 100);
    // The call was given 24 bytes, so the thirteenth pixel lies beyond them and must escape the
    // clipping.
    EXPECT_EQ(frame.back(), 37);

    // Without a work buffer only the in-place road remains.
    FacadeRig g;
    // The flag has to be cleared before Prepare, which is when the records are taken over.
    g.rig.fpd.flags[FpdParams::kWorkBuffer] = 0;
    ASSERT_EQ(g.Prepare(kRoutineOffset, 1, 2), kPortableOk);
    std::vector<uint16_t> dark = g.Frame(20);
    // Asking for a delivered frame needs the work buffer; the refusal comes before the frame is
    // counted, as the next check shows.
    EXPECT_EQ(g.core.ProcessImage(&out, dark.data(), FacadeRig::Bytes(dark), nullptr, nullptr), kPortableNotReady);
    EXPECT_EQ(g.core.GetValidFrameCount(kTemplateOffset), 0u);
    EXPECT_EQ(g.core.ProcessImage(nullptr, dark.data(), FacadeRig::Bytes(dark), nullptr, nullptr), kPortableOk);
}

TEST(FacadeGeneration, GainDataIsLentToTheGenerationsCacheOnly)
{
    FacadeRig f;
    DoGainData* lent = reinterpret_cast<DoGainData*>(&f); // only stored, never used here
    f.core.SetGainData(lent, 1);                          // no generation: nothing
    ASSERT_EQ(f.Prepare(kRoutineOffset, 1, 2), kPortableOk);
    f.core.SetGainData(lent, 300);
    InnerCacheParams* cache = f.core.GetInnerCacheParams();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->gainData, lent);
    // The count saturates at the field's 8-bit maximum. Plain truncation would turn 300 into 44.
    EXPECT_EQ(cache->gainDataFlag, 255);
    f.core.SetGainData(nullptr, 1);
    EXPECT_EQ(cache->gainData, nullptr);
    // Lending null clears the count as well, even though 1 was passed with it.
    EXPECT_EQ(cache->gainDataFlag, 0);
}

TEST(FacadeGeneration, NamesWithAndWithoutAFacade)
{
    FacadeRig f;
    std::string viaQuery;
    std::string viaFacade;
    TemplatePathQuery query(&viaQuery, kTemplateGain, 0, 0, 0, 0);
    // The free function needs only the panel and size records, so a path can be built before any
    // preparation.
    ASSERT_EQ(QueryTemplatePath(&query, &f.rig.fpd, &f.rig.size), kPortableOk);
    EXPECT_EQ(viaQuery, f.rig.GainPath(kTemplateGain));
    query.kind = 8;
    EXPECT_EQ(QueryTemplatePath(&query, &f.rig.fpd, &f.rig.size), kPortableInvalidArgument);
    query.kind = kTemplateGain;
    EXPECT_EQ(QueryTemplatePath(&query, nullptr, &f.rig.size), kPortableInvalidArgument);
    // Default size records carry no usable panel size, so they are refused like a null panel
    // record.
    SizeParams empty;
    EXPECT_EQ(QueryTemplatePath(&query, &f.rig.fpd, &empty), kPortableInvalidArgument);

    std::string name;
    EXPECT_EQ(f.core.GetTemporaryDataPath(&name, 1, false), kPortableNotReady);
    ASSERT_EQ(f.Prepare(kRoutineOffset, 1, 2), kPortableOk);
    TemplatePathQuery facadeQuery(&viaFacade, kTemplateGain, 0, 0, 0, 0);
    ASSERT_EQ(f.core.GetTemplatePath(&facadeQuery, nullptr), kPortableOk);
    // Both ways must give the same path; otherwise a template written through one would not be
    // found through the other.
    EXPECT_EQ(viaFacade, viaQuery);
    // No result text: refused, not reported as written.
    TemplatePathQuery noText(nullptr, kTemplateGain, 0, 0, 0, 0);
    EXPECT_EQ(f.core.GetTemplatePath(&noText, nullptr), kPortableInvalidArgument);
    EXPECT_EQ(QueryTemplatePath(&noText, &f.rig.fpd, &f.rig.size), kPortableInvalidArgument);
    std::string expected;
    // Number 1 names the gain frames and 2 the defect frames, and the flag picks the factory
    // variant; 3 is refused below.
    ASSERT_EQ(f.core.GetTemporaryDataPath(&name, 1, true), kPortableOk);
    GainFrameFileName(&expected, true, &f.rig.fpd);
    EXPECT_EQ(name, expected);
    ASSERT_EQ(f.core.GetTemporaryDataPath(&name, 2, false), kPortableOk);
    DefectFrameFileName(&expected, false, &f.rig.fpd);
    EXPECT_EQ(name, expected);
    EXPECT_EQ(f.core.GetTemporaryDataPath(&name, 3, false), kPortableInvalidArgument);
    EXPECT_EQ(f.core.GetTemporaryDataPath(nullptr, 1, false), kPortableInvalidArgument);
}

} // namespace
