// The facade's paths through the algorithm library, on the stand-in: the factory correction of every frame, a
// factory gain at bt made from the stored gain frames, the two-frame gain from the factory gain, the dynamic
// offset fit, the lag maps, and the gain frames read back for the defect search. Each is run first without a
// library and then with the stand-in, whose recorded calls are checked. A repeated image-calibration
// preparation with equal records keeps the loaded libraries.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "portable/core/InnerCacheParams.h"
#include "portable/core/LibraryForms.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"
#include "portable/files/GainFrameFiles.h"
#include "portable/files/TemplatePath.h"
#include "tests/portable/FacadeRig.h"
#include "tests/standin/StandinControl.h"
#include "tests/support/TemplateFixtures.h"

namespace {

using namespace vexa_calib_portable;
using facadetest::FacadeRig;

std::uint64_t AsArg(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

struct Standin {
    standin::Control control{STANDIN_FULL_DIR};
    Standin()
    {
        EXPECT_TRUE(control.Ok()) << control.Error();
        control.Reset();
    }
};

std::unique_ptr<DataFileWithHeaderBySdkTemplate> OpenTemplate(uint32_t kind, const std::string& path)
{
    auto file = std::make_unique<DataFileWithHeaderBySdkTemplate>();
    EXPECT_TRUE(file->Create(kind) && file->Open(path)) << path;
    return file;
}

// Runs a path without a library (50, nothing written to the file given) and then with the stand-in, whose record
// then holds the second run alone: true when that run succeeded.
template <class Run>
bool WithoutThenWithLibrary(FacadeRig& f, const Standin& s, const Run& run, const std::string& written)
{
    EXPECT_EQ(run(), kPortableLibraryNotLoaded);
    EXPECT_FALSE(std::filesystem::exists(written)) << written;
    f.core.EndGeneration();
    f.UseLibrary(STANDIN_FULL_DIR);
    s.control.Reset();
    return run() == kPortableOk;
}

void WriteFactoryGain(FacadeRig& f, uint16_t level)
{
    templatetest::GainTemplate(appliertest::kProduct, static_cast<uint16_t>(f.rig.w), static_cast<uint16_t>(f.rig.h), 1,
                               {level}, 0, 0, 0,
                               templatetest::U16Bytes(std::vector<uint16_t>(f.rig.w * f.rig.h, level)))
        .Write(f.rig.GainPath(kTemplateFactoryGain));
}

TEST(FacadeLibrary, FactoryCorrectionPreparesAndCorrectsEveryFrameInThePartsLibrary)
{
    FacadeRig f;
    f.request.apply_template_items = kTemplateFactoryGain | kTemplateFactoryDefect;
    WriteFactoryGain(f, 1000);
    std::filesystem::create_directories(std::filesystem::path(f.rig.DefectPath(kTemplateFactoryDefect)).parent_path());
    testsupport::WriteFile(f.rig.DefectPath(kTemplateFactoryDefect), "factory defects");
    // Without a library the generator refuses in its Init, and the generation is ended.
    EXPECT_EQ(f.Prepare(kRoutineDefect, 1, 1), kPortableNotReady);
    EXPECT_EQ(f.core.GetTemplateRoutine(), 0u);

    f.UseLibrary(STANDIN_FULL_DIR);
    Standin s;
    ASSERT_EQ(f.Prepare(kRoutineDefect, 1, 1), kPortableOk);
    const char* init = "VEXA_ALGO_OriginalImageCorrection_Init";
    ASSERT_EQ(s.control.Calls(init), 1);
    EXPECT_EQ(s.control.Arg(init, 4), 1u); // the factory gain's one plane
    EXPECT_EQ(s.control.Arg(init, 5), f.rig.w);
    EXPECT_EQ(s.control.Arg(init, 6), f.rig.h);
    EXPECT_EQ(std::string(s.control.Text(init)), f.rig.DefectPath(kTemplateFactoryDefect));

    // The frame the library corrects is the work buffer's copy the host receives.
    std::vector<uint16_t> frame = f.Frame(700);
    PortableImageInfo info;
    void* out = nullptr;
    ASSERT_EQ(f.core.ProcessImage(&out, frame.data(), FacadeRig::Bytes(frame), nullptr, &info), kPortableOk);
    const char* apply = "VEXA_ALGO_OriginalImageCorrection_Do";
    ASSERT_EQ(s.control.Calls(apply), 1);
    EXPECT_EQ(s.control.Arg(apply, 0), AsArg(out));
    EXPECT_EQ(s.control.Arg(apply, 1), 0u); // no factory dark template
    s.control.Force(apply, 9);
    EXPECT_EQ(f.core.ProcessImage(&out, frame.data(), FacadeRig::Bytes(frame), nullptr, &info), 9u);
    s.control.Force(apply, 0);
}

TEST(FacadeLibrary, FactoryGainAtBtComesFromTheStoredGainFramesOfAPercentDirectory)
{
    FacadeRig f;
    f.rig.fpd.texts[FpdParams::kWorkDir] = f.rig.dir.Str() + "/100%d/";
    f.rig.fpd.flags[FpdParams::kFactoryAtBt] = 1;
    f.MakeTemplateDirectory();
    const auto run = [&f]() {
        EXPECT_EQ(f.Prepare(kRoutineFactoryGain, 3, 1), kPortableOk);
        for (uint32_t group = 0; group < 3; ++group) {
            f.Push(static_cast<uint16_t>(1000 * (group + 1)));
            EXPECT_EQ(f.core.SelectLastImage(group, 0), kPortableOk);
        }
        return f.core.GenerateTemplate(0);
    };
    const Standin s;
    ASSERT_TRUE(WithoutThenWithLibrary(f, s, run, f.rig.GainPath(kTemplateFactoryGain)));
    const char* generation = "VEXA_ALGO_GainGeneration";
    ASSERT_EQ(s.control.Calls(generation), 1);
    EXPECT_EQ(s.control.Arg(generation, 3), 3u); // groups
    EXPECT_EQ(s.control.Arg(generation, 4), 1u); // frames per group
    EXPECT_EQ(std::string(s.control.Text(generation)),
              f.rig.dir.Str() + "/100%%d/Correct/Default/gainframes-fac/%d.gnf");
    auto file = OpenTemplate(2, f.rig.GainPath(kTemplateFactoryGain));
    EXPECT_EQ(file->GetU16(7), 2); // one plane fewer than groups
    EXPECT_EQ(file->GetU8(12), 1); // made at bt
    EXPECT_EQ(file->GetU8(8), 1);  // factory gain
    EXPECT_EQ(file->GetBlockSize(0), 2u * 12 * 2);
    EXPECT_EQ(file->GetU16Item(1, 0), 2000); // the stand-in's planes: groups 1 and 2
    EXPECT_EQ(file->GetU16Item(1, 1), 3000);
    // At bt no ordinary copy is written.
    EXPECT_FALSE(std::filesystem::exists(f.rig.GainPath(kTemplateGain)));
}

TEST(FacadeLibrary, TwoFrameGainIsDerivedFromTheFactoryGain)
{
    FacadeRig f;
    f.rig.fpd.flags[FpdParams::kFactoryTemplate] = 1;
    WriteFactoryGain(f, 1000);
    // One group of two frames: the concise routine makes the two-frame gain.
    const auto run = [&f]() {
        EXPECT_EQ(f.Prepare(kRoutineConciseOffsetGainAndDefect, 1, 2), kPortableOk);
        f.Push(1500);
        EXPECT_EQ(f.core.SelectLastImage(0, 0), kPortableOk);
        f.Push(400, kPortableImagePairDark);
        EXPECT_EQ(f.core.SelectLastImage(0, 1), kPortableOk);
        return f.core.GenerateTemplate(kTemplateGain);
    };
    const Standin s;
    ASSERT_TRUE(WithoutThenWithLibrary(f, s, run, f.rig.GainPath(kTemplateGain)));
    const char* classic = "VEXA_ALGO_GenerateClassicGainByFactoryGain";
    ASSERT_EQ(s.control.Calls(classic), 1);
    EXPECT_EQ(s.control.Arg(classic, 4), 1000u); // the factory gain's target
    EXPECT_NE(s.control.Arg(classic, 5), 0u);    // light
    EXPECT_NE(s.control.Arg(classic, 6), 0u);    // dark
    EXPECT_EQ(s.control.Arg(classic, 7), f.rig.w);
    EXPECT_EQ(s.control.Arg(classic, 8), f.rig.h);
    auto file = OpenTemplate(2, f.rig.GainPath(kTemplateGain));
    EXPECT_EQ(file->GetU8(8), kGainTypeConciseTwoFrames);
    EXPECT_EQ(file->GetU16(7), 1);
    ASSERT_EQ(file->GetBlockSize(0), 12u * 2);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(file->GetBlockData(0))[11], 1100); // light minus dark
    EXPECT_EQ(file->GetU16Item(1, 0), 1100);
}

TEST(FacadeLibrary, LentGainWorkersServeTheTwoFrameGainWhenTheyCoverEveryPart)
{
    FacadeRig f;
    f.UseLibrary(STANDIN_FULL_DIR);
    // The engine's own loaded factory gain, lent; no factory gain file is left for a local load.
    WriteFactoryGain(f, 1234);
    TemplateApplyingOfGain engineGain;
    const TemplateApplyingArgs args = f.rig.Args(kTemplateFactoryGain);
    ASSERT_EQ(engineGain.Load(&args), kPortableOk);
    std::filesystem::remove(f.rig.GainPath(kTemplateFactoryGain));
    const Standin s;
    for (const uint32_t lent : {1u, 0u}) {
        SCOPED_TRACE(lent);
        ASSERT_EQ(f.Prepare(kRoutineConciseOffsetGainAndDefect, 1, 2), kPortableOk);
        f.core.SetGainData(engineGain.GetGainData(0), lent);
        f.Push(1500);
        ASSERT_EQ(f.core.SelectLastImage(0, 0), kPortableOk);
        f.Push(400, kPortableImagePairDark);
        ASSERT_EQ(f.core.SelectLastImage(0, 1), kPortableOk);
        s.control.Reset();
        if (lent == 1) {
            ASSERT_EQ(f.core.GenerateTemplate(kTemplateGain), kPortableOk);
            EXPECT_EQ(s.control.Arg("VEXA_ALGO_GenerateClassicGainByFactoryGain", 4), 1234u);
        } else {
            // Too few lent workers: the writer loads its own, and finds no file.
            EXPECT_EQ(f.core.GenerateTemplate(kTemplateGain), kPortableTemplateMissing);
            EXPECT_EQ(s.control.Calls("VEXA_ALGO_GenerateClassicGainByFactoryGain"), 0);
        }
        f.core.EndGeneration();
    }
}

TEST(FacadeLibrary, SeveralOffsetGroupsAreFittedByTheLibrary)
{
    FacadeRig f;
    f.request.dawn_image_count = 2;
    f.request.group_values = {10, 20, 30};
    const uint16_t values[11] = {7, 7, 100, 100, 100, 200, 200, 200, 300, 300, 300};
    const auto run = [&f, &values]() {
        EXPECT_EQ(f.Prepare(kRoutineOffset, 3, 5), kPortableOk);
        EXPECT_EQ(f.core.GetTotalFrameCount(kTemplateOffset), 11u);
        for (const uint16_t v : values) {
            std::vector<uint16_t> frame = f.Frame(v);
            PortableImageInfo info;
            void* out = nullptr;
            EXPECT_EQ(f.core.ProcessImage(&out, frame.data(), FacadeRig::Bytes(frame), nullptr, &info), kPortableOk);
        }
        return f.core.GenerateTemplate(0);
    };
    const Standin s;
    ASSERT_TRUE(WithoutThenWithLibrary(f, s, run, f.rig.OffsetPath(kTemplateOffset)));
    const char* fit = "VEXA_ALGO_OffsetDynamicGeneration";
    ASSERT_EQ(s.control.Calls(fit), 1);
    EXPECT_EQ(s.control.Arg(fit, 3), 3u); // group values
    EXPECT_EQ(s.control.Arg(fit, 5), 10u);
    EXPECT_EQ(s.control.Arg(fit, 7), 30u);
    auto file = OpenTemplate(1, f.rig.OffsetPath(kTemplateOffset));
    constexpr uint32_t n = 12;
    ASSERT_EQ(file->GetBlockSize(0), 2u * n * 8 + 128 + 2 * n * 2);
    EXPECT_EQ(file->GetU8(14), 3); // offset kind: the group count
    const auto* model = reinterpret_cast<const double*>(file->GetBlockData(0));
    EXPECT_DOUBLE_EQ(model[0], 10.0);         // (200 - 100) / (20 - 10)
    EXPECT_DOUBLE_EQ(model[2 * n - 1], 10.0); // the last pixel of the second plane
    const auto* dawn = reinterpret_cast<const uint16_t*>(file->GetBlockData(0) + 2 * n * 8 + 128);
    EXPECT_EQ(dawn[0], 7);
    EXPECT_EQ(dawn[2 * n - 1], 7);
}

TEST(FacadeLibrary, LagFramesGiveLagMapsAndALagCorrectedGain)
{
    FacadeRig f;
    f.request.enable_lag2 = 1;
    const auto run = [&f]() {
        EXPECT_EQ(f.Prepare(kRoutineSequenceGainAndDefect, 1, 6), kPortableOk);
        for (uint32_t j = 0; j < 6; ++j) {
            f.Push(static_cast<uint16_t>(j < 3 ? 1000 : 100));
            EXPECT_EQ(f.core.SelectLastImage(0, j), kPortableOk);
        }
        for (uint32_t k = 0; k < 2; ++k)
            f.Push(300, kPortableImageSequenceGain, nullptr, k);
        return f.core.GenerateTemplate(kTemplateGain);
    };
    const Standin s;
    ASSERT_TRUE(WithoutThenWithLibrary(f, s, run, f.rig.GainPath(kTemplateGain)));
    ASSERT_EQ(s.control.Calls("LagMapGeneration"), 1);
    EXPECT_EQ(s.control.Arg("LagMapGeneration", 10), f.rig.h);
    EXPECT_EQ(s.control.Arg("LagMapGeneration", 11), f.rig.w);
    EXPECT_EQ(std::string(s.control.Text("LagMapGeneration")), f.rig.fpd.texts[FpdParams::kWorkDir]);
    EXPECT_GE(s.control.Calls("LagCorr"), 3);
    EXPECT_EQ(s.control.Arg("LagCorr", 4), f.rig.h);
    EXPECT_EQ(s.control.Arg("LagCorr", 5), f.rig.w);
    std::string path;
    TemplatePathQuery query(&path, kTemplateGain, 0, 0, 0, 1);
    TemplatePathOfLag2().BuildPath(&query, &f.rig.fpd, &f.rig.geometry, nullptr);
    auto lag = OpenTemplate(6, path);
    ASSERT_EQ(lag->GetBlockSize(0), 12u * 4);
    // The stand-in's map: (lag - dark) / (light - dark) in 1/65536.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(lag->GetBlockData(0))[0], (200u << 16) / 900u);
    EXPECT_EQ(OpenTemplate(2, f.rig.GainPath(kTemplateGain))->GetU16(7), 1);
}

TEST(FacadeLibrary, StoredGainFramesGoBackToTheLibraryForTheDefectSearch)
{
    FacadeRig f;
    const PixelTypeInfo u16(kPixelU16, 16);
    ASSERT_EQ(f.Prepare(kRoutineFactoryGain, 2, 1), kPortableOk);
    for (uint32_t group = 0; group < 2; ++group) {
        std::vector<uint16_t> frame = f.Frame(static_cast<uint16_t>(1000 + 2000 * group));
        frame[5] = 0; // a dead pixel
        PortableImageInfo info;
        ASSERT_EQ(f.core.ProcessImage(nullptr, frame.data(), FacadeRig::Bytes(frame), nullptr, &info), kPortableOk);
        ASSERT_EQ(f.core.SelectLastImage(group, 0), kPortableOk);
    }
    ASSERT_EQ(f.core.GenerateTemplate(0), kPortableOk);
    // The engine reads them back with the records of the open generation.
    std::vector<uint8_t> map(12, 0);
    EXPECT_EQ(LoadGainFrames(map.data(), f.core.GetFpdParams(), f.core.GetImageSizeMode(), &u16,
                             f.core.GetInnerCacheParams(), 100.0),
              kPortableLibraryNotLoaded);
    f.core.EndGeneration();

    f.UseLibrary(STANDIN_FULL_DIR);
    ASSERT_EQ(f.Prepare(kRoutineFactoryGain, 2, 1), kPortableOk);
    Standin s;
    ASSERT_EQ(LoadGainFrames(map.data(), f.core.GetFpdParams(), f.core.GetImageSizeMode(), &u16,
                             f.core.GetInnerCacheParams(), 100.0),
              kPortableOk);
    EXPECT_EQ(s.control.Calls("VEXA_ALGO_OffsetGenerateDefectMap"), 2);
    EXPECT_EQ(s.control.Arg("VEXA_ALGO_OffsetGenerateDefectMap", 2), 1u); // one frame per call
    EXPECT_EQ(s.control.Arg("VEXA_ALGO_OffsetGenerateDefectMap", 3), AsArg(map.data()));
    EXPECT_EQ(map[5], 255);
    EXPECT_EQ(map[4], 0);
}

TEST(FacadeLibrary, EqualRecordsPrepareImageCalibrationWithoutReloadingTheLibrary)
{
    FacadeRig f;
    f.UseLibrary(STANDIN_FULL_DIR);
    Standin s;
    const ApplyOptions options;
    const auto prepare = [&f, &options](const FpdParams& fpd, const SizeParams& size) {
        return f.core.PrepareImageCalibration(&options, &fpd, &size, &f.rig.setting, nullptr);
    };
    ASSERT_EQ(prepare(f.rig.fpd, f.rig.size), kPortableOk);
    InnerCacheParams* cache = f.core.GetInnerCacheParams();
    ASSERT_NE(cache, nullptr);
    PhysicalLibrary* library = cache->Library(0);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->IsLoaded());
    // An instance of the library lives until the library is unloaded.
    ASSERT_EQ(DynamicOffsetFitInit(*library, &f.rig.fpd, &f.rig.size, f.rig.w, f.rig.h, 100.0), 0);
    ASSERT_EQ(s.control.LiveInstances(), 1);

    const FpdParams sameFpd = f.rig.fpd; // equal records in other objects
    const SizeParams sameSize = f.rig.size;
    ASSERT_EQ(prepare(sameFpd, sameSize), kPortableOk);
    EXPECT_EQ(f.core.GetInnerCacheParams(), cache);
    EXPECT_EQ(cache->Library(0), library);
    EXPECT_EQ(s.control.LiveInstances(), 1);

    // Another size rebuilds the cache, and its library is loaded anew.
    SizeParams other = f.rig.size;
    other.words[SizeParams::kFullImageWidth] = 8;
    ASSERT_EQ(prepare(sameFpd, other), kPortableOk);
    EXPECT_EQ(s.control.LiveInstances(), 0);
    ASSERT_NE(f.core.GetInnerCacheParams()->Library(0), nullptr);
    EXPECT_TRUE(f.core.GetInnerCacheParams()->Library(0)->IsLoaded());
}

} // namespace
