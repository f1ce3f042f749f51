// The defect search of the classic defect generation: a store of frame pairs with planted defects is
// searched, the defect template is written beside its report and backup, and the correction repairs
// the planted pixels with it; the failures of a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/files/GainFrameFiles.h"
#include "portable/core/ImageGroup.h"
#include "templates/TemplateFiles.h"
#include "tests/engine/calibration/FrameRoadRig.h"
#include "tests/standin/StandinControl.h"
#include "tests/support/TestFrame.h"

// The map set of a search too large to allocate must fail the run, also under AddressSanitizer.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace enginetest {
namespace {

using Pixel = std::pair<int, int>; // row, column

constexpr Pixel kHot{3, 5};
constexpr Pixel kDead{10, 40};
constexpr Pixel kBelowDark{30, 12};
constexpr int kBadRow = 22;
constexpr int kDoses = 2;
constexpr int kHighestFrames = 4;
constexpr int kPairs = kDoses - 1 + kHighestFrames;

// A classic defect generation whose frames are in the store: the flat light and dark levels of a
// panel with small noise and planted defects, one pair per dose point but the last, then the pairs
// of the highest dose.
struct DefectSearchRig : FrameRoadRig {
    explicit DefectSearchRig(const std::string& extra = "", int32_t productCode = 49) : FrameRoadRig(productCode)
    {
        Calib("[offset]\nCfg_Base=100\n[defect]\nCfg_DoseCount=2\nCfg_FramesOfHighestDose=4\nCfg_GridLengthX=16\n"
              "Cfg_GridLengthY=12\nCfg_GridMinLength=8\nCfg_WeakCut6GridLengthSameWith=1\nCfg_StdWeakCut4Min=20\n"
              "Cfg_StdWeakCut4Max=20\nCfg_StdWeakCut4Min2=20\nCfg_StdWeakCut4Max2=20\n" +
              extra);
    }

    std::filesystem::path Store() const { return dir.Path() / "Correct" / "Default" / "dftframes"; }
    std::string DefectPath() const { return TemplatePath("defect_64x48.dft"); }

    void SavePair(int number, const TestFrame& light, const TestFrame& dark) const
    {
        std::filesystem::create_directories(Store());
        CCommonTemplateFile file(kTypeNameDefectFrames);
        const auto bytes = static_cast<uint32_t>(light.pixels.size() * 2);
        ASSERT_EQ(file.SetData(kWidth, kHeight, reinterpret_cast<const uint8_t*>(light.pixels.data()), bytes,
                               reinterpret_cast<const uint8_t*>(dark.pixels.data()), bytes),
                  0u);
        ASSERT_EQ(file.Save((Store() / (std::to_string(number) + ".dff")).wstring(), false), 0u);
    }

    // Pair n of the panel: light frames near 12000 (first dose) and 20000, dark frames near 6000; `more`
    // plants more hot pixels.
    static std::pair<TestFrame, TestFrame> Pair(int n, std::mt19937& rng, const std::vector<Pixel>& more = {})
    {
        TestFrame light(kWidth, kHeight);
        TestFrame dark(kWidth, kHeight);
        const int level = n < kDoses ? 12000 : 20000;
        light.FillRandom(rng, level - 30, level + 30);
        dark.FillRandom(rng, 5970, 6030);
        light(kHot.first, kHot.second) = 65500;
        light(kDead.first, kDead.second) = 3000;
        dark(kBelowDark.first, kBelowDark.second) = 30000;
        light.Row(kBadRow, 3000);
        for (const Pixel& p : more)
            light(p.first, p.second) = 65500;
        return {light, dark};
    }
    void WriteStore(unsigned seed = 7, const std::vector<Pixel>& more = {}) const
    {
        std::mt19937 rng(seed);
        for (int n = 1; n <= kPairs; ++n) {
            const auto [light, dark] = Pair(n, rng, more);
            SavePair(n, light, dark);
        }
    }
    // The pairs selected through the classic operations: held by the road, then selected one by one.
    void SelectPairs(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (int n = 1; n <= kPairs; ++n) {
            const auto [light, dark] = Pair(n, rng);
            engine->HeldLightFrame = light.pixels;
            engine->ReferenceFrame = dark.pixels;
            ASSERT_EQ(engine->SelectLatelyFrameForDefect(n - 1), ErrOk) << n;
        }
    }

    // The engine as a prepared defect generation with every frame selected.
    void Prepared(int32_t done = kPairs)
    {
        if (engine->State == StateUninitialized) {
            ASSERT_EQ(Init(), ErrOk);
        }
        engine->State = StateGenerationPrepared;
        engine->CurrentGenerationKind = GenerationDefect;
        host.Set(HostParamId::DefectFramesNeeded, kPairs);
        host.Set(HostParamId::DefectFramesDone, done);
    }
};

// The stand-in library bound to the initialised engine of rig, its records cleared.
struct StandinRig : DefectSearchRig {
    standin::Control control{STANDIN_FULL_DIR};

    explicit StandinRig(const std::string& extra = "", int32_t productCode = 49) : DefectSearchRig(extra, productCode)
    {}
    bool Bind()
    {
        if (Init() != ErrOk || !UseStandinLibrary() || !control.Ok())
            return false;
        control.Reset();
        return true;
    }
    // An open generic generation of the routine.
    void Request(uint32_t routine, uint32_t groups, uint32_t framesPerGroup, uint32_t defectType = 0)
    {
        auto request = std::make_unique<vexa_calib_portable::GenerationParams>();
        request->template_routine = routine;
        request->group_count_of_data = groups;
        request->image_count_of_group = framesPerGroup;
        request->defect_type = defectType;
        engine->GenerationCopy = std::move(request);
        // The portable core keeps the frames of a factory request apart (slot 22 names that directory).
        if (defectType == 3 && std::filesystem::exists(Store()))
            std::filesystem::copy(Store(), Store().parent_path() / "dftframes-fac",
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
    }
};

// The defect map of the template at path; empty when it does not load.
std::vector<uint8_t> MapOf(const std::string& path)
{
    CDefectTemplateFile file;
    if (file.LoadChecked(platform::Utf8ToWide(path), false) != 0)
        return {};
    const CDataBlock& map = file.Blocks()[0];
    return {map.Data(), map.Data() + map.Size()};
}

uint8_t At(const std::vector<uint8_t>& map, const Pixel& p)
{
    return map[static_cast<size_t>(p.first) * EngineRig::kWidth + static_cast<size_t>(p.second)];
}

std::vector<uint8_t> Bytes(const std::string& path)
{
    const std::string text = testsupport::ReadFile(path);
    return {text.begin(), text.end()};
}

// Frames selected through the classic slots; the generation writes a template the engine's defect load
// takes, the correction repairs the planted pixels with it, and a second generation backs it up whole.
TEST(DefectSearch, TheClassicGenerationWritesATemplateThatRepairsThePlantedPixels)
{
    DefectSearchRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_EQ(rig.engine->PrepareGenerateDefectTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->GenerateDefectTemplate(), ErrGenerationIncomplete);
    rig.SelectPairs(7);
    EXPECT_EQ(rig.host.LastWritten(HostParamId::DefectFramesDone), kPairs);
    ASSERT_EQ(rig.engine->GenerateDefectTemplate(), ErrOk);
    EXPECT_EQ(rig.engine->State, StateGenerationPrepared);

    const std::vector<uint8_t> map = MapOf(rig.DefectPath());
    ASSERT_EQ(map.size(), static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight);
    for (const Pixel& p : {kHot, kDead, kBelowDark})
        EXPECT_EQ(At(map, p), 255) << p.first << "," << p.second;
    int clean = 0;
    for (int y = 0; y < EngineRig::kHeight; ++y)
        for (int x = 0; x < EngineRig::kWidth; ++x)
            clean += y != kBadRow && Pixel{y, x} != kHot && Pixel{y, x} != kDead && Pixel{y, x} != kBelowDark &&
                     At(map, {y, x}) != 0;
    EXPECT_EQ(clean, 0) << "no clean pixel is marked";
    CDefectTemplateFile file;
    ASSERT_EQ(file.LoadChecked(platform::Utf8ToWide(rig.DefectPath()), false), 0u);
    EXPECT_NE(file.Blocks()[1].Data()[kBadRow], 0) << "the bad row is a row of the template";
    EXPECT_EQ(file.GetProductCode(), 49);

    // The correction with the new template: a flat frame whose planted pixels come back near the level.
    ASSERT_EQ(rig.Prepare(CorrectSwDefect), ErrOk);
    TestFrame frame(EngineRig::kWidth, EngineRig::kHeight, 8000);
    frame(kHot.first, kHot.second) = 16000;
    frame(kDead.first, kDead.second) = 10;
    frame(kBelowDark.first, kBelowDark.second) = 16000;
    frame.Row(kBadRow, 10);
    rig.Push(frame.pixels, FrameRoadRig::Info());
    ASSERT_EQ(rig.Delivered(), 1u);
    ASSERT_TRUE(rig.Last().ok);
    int off = 0;
    for (const uint16_t v : rig.Last().image)
        off += v < 7900 || v > 8100;
    EXPECT_EQ(off, 0) << "every defect repaired from its neighbours";

    // A second generation: the first template becomes the backup byte for byte.
    const std::vector<uint8_t> first = Bytes(rig.DefectPath());
    EXPECT_FALSE(std::filesystem::exists(rig.DefectPath() + ".bak"));
    ASSERT_EQ(rig.engine->PrepareGenerateDefectTemplate(), ErrOk);
    rig.SelectPairs(8);
    ASSERT_EQ(rig.engine->GenerateDefectTemplate(), ErrOk);
    EXPECT_EQ(Bytes(rig.DefectPath() + ".bak"), first);
}

// The portable core names the template's place; a classic generation started before any correction
// was prepared sets the core up itself, as a preparation does.
TEST(DefectSearch, AClassicGenerationBeforeAnyPreparationSetsUpThePortableCoreItself)
{
    DefectSearchRig rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_TRUE(rig.engine->Portable == nullptr || rig.engine->Portable->GetImageSizeMode() == nullptr);
    ASSERT_EQ(rig.engine->PrepareGenerateDefectTemplate(), ErrOk);
    rig.SelectPairs(7);
    ASSERT_EQ(rig.engine->GenerateDefectTemplate(), ErrOk);
    ASSERT_NE(rig.engine->Portable, nullptr);
    EXPECT_NE(rig.engine->Portable->GetImageSizeMode(), nullptr);
    const std::vector<uint8_t> map = MapOf(rig.DefectPath());
    ASSERT_EQ(map.size(), static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight);
    EXPECT_EQ(At(map, kHot), 255);
}

// With the grid laid out before the search: the planted pixels are found over the partitions, the layouts
// and the step counts are logged with the dump permission, and the partitions are empty after the run.
TEST(DefectSearch, TheCoreSearchesOverTheGridLaidOutForIt)
{
    DefectSearchRig rig("Cfg_EnablePreGridPartition=1\nCfg_EnableOutputGridPartition=1\nCfg_FindDefectMaxThreads=2\n");
    rig.host.Set(HostParamId::Permissions, 0x2000);
    // Cells of 16 x 12 by default, and weak cut 6's windows 12 rows high.
    rig.host.Set(HostParamId::ColumnPartWidth, 16);
    rig.host.Set(HostParamId::RowPartHeight, 12);
    rig.WriteStore();
    rig.Prepared();
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    const std::vector<uint8_t> map = MapOf(rig.DefectPath());
    ASSERT_FALSE(map.empty());
    for (const Pixel& p : {kHot, kDead, kBelowDark})
        EXPECT_EQ(At(map, p), 255) << p.first << "," << p.second;
    const std::string log = rig.LogText();
    EXPECT_NE(log.find("#1 (0,0,63,47)="), std::string::npos);
    EXPECT_NE(log.find("Flock(0-"), std::string::npos);
    for (const CGridPartition& partition : rig.engine->FindDefect.Partitions)
        EXPECT_EQ(partition.Count, 0);
}

// The report files beside the template, the second compared with the first template (its backup).
TEST(DefectSearch, ReportsMatchTheGoldenFiles)
{
    DefectSearchRig rig("Cfg_EnableDefectDetailCoordinates=1\n");
    rig.WriteStore(7);
    rig.Prepared();
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    const std::string prefix = rig.TemplatePath("defect_64x48");
    for (const char* ext : {".txt", ".xy", ".add"})
        EXPECT_EQ(testsupport::ReadFile(prefix + ext), testsupport::ReadFile(std::string(GOLDEN_DIR) + "first" + ext))
            << ext;

    rig.WriteStore(8, {{40, 50}});
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    for (const char* ext : {".txt", ".xy", ".add"})
        EXPECT_EQ(testsupport::ReadFile(prefix + ext), testsupport::ReadFile(std::string(GOLDEN_DIR) + "second" + ext))
            << ext;

    // A previous file that is no whole template is backed up as it is, but nothing is compared with it.
    testsupport::WriteFile(rig.DefectPath(), "not a template");
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    EXPECT_EQ(testsupport::ReadFile(rig.DefectPath() + ".bak"), "not a template");
    EXPECT_EQ(testsupport::ReadFile(prefix + ".add"), testsupport::ReadFile(std::string(GOLDEN_DIR) + "first.add"));
}

TEST(DefectSearch, TheConciseRoutineTakesTheLibrarysLightAndDarkMapOfEachHighestDosePair)
{
    StandinRig rig;
    rig.WriteStore();
    ASSERT_TRUE(rig.Bind()) << rig.control.Error();
    rig.Request(9, kDoses, 2 * kHighestFrames);
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    EXPECT_EQ(rig.control.Calls("VEXA_ALGO_LightandDarkGenerateDefectMap"), kHighestFrames);
    ASSERT_EQ(rig.control.Calls("VEXA_ALGO_ShortBadLineDetect"), 1);
    EXPECT_EQ(rig.control.Text("VEXA_ALGO_ShortBadLineDetect"), rig.DefectPath());
    // The stand-in marks light at or below dark only.
    const std::vector<uint8_t> map = MapOf(rig.DefectPath());
    ASSERT_FALSE(map.empty());
    EXPECT_EQ(At(map, kBelowDark), 255);
    EXPECT_EQ(At(map, kDead), 255);
    EXPECT_EQ(At(map, kHot), 0);

    // A library failure ends the run with its translated code; a store file missing with 3001.
    rig.control.Force("VEXA_ALGO_LightandDarkGenerateDefectMap", 51);
    EXPECT_EQ(rig.engine->FindDefectPoints(), ErrNotSupported);
    EXPECT_NE(rig.LogText().find("Failed to find defect points(error:7)!"), std::string::npos);
    rig.control.Force("VEXA_ALGO_LightandDarkGenerateDefectMap", 0);
    std::filesystem::remove(rig.Store() / "2.dff");
    EXPECT_EQ(rig.engine->FindDefectPoints(), ErrFailed);
    EXPECT_NE(rig.LogText().find("Failed to find defect points while reading image!"), std::string::npos);
}

TEST(DefectSearch, TheLibrarysSearchGetsTheStoreAndItsGainFrameMakesTheGainTemplate)
{
    StandinRig rig("Cfg_EnableFindDefectByLibrary=1\nCfg_EnableGenGainByDefect=1\n");
    rig.WriteStore();
    ASSERT_TRUE(rig.Bind()) << rig.control.Error();
    rig.Prepared();
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    ASSERT_EQ(rig.control.Calls("FindDefectAPI"), 1);
    EXPECT_EQ(rig.control.Text("FindDefectAPI"), rig.Store().string() + "/%d.dff");
    EXPECT_EQ(rig.control.Arg("FindDefectAPI", 4), static_cast<uint64_t>(kDoses));
    EXPECT_EQ(rig.control.Arg("FindDefectAPI", 5), static_cast<uint64_t>(EngineRig::kWidth));
    EXPECT_NE(rig.control.Arg("FindDefectAPI", 7), 0u) << "a gain frame";
    // The stand-in marks nothing: the template is clean.
    const std::vector<uint8_t> map = MapOf(rig.DefectPath());
    ASSERT_EQ(map.size(), static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight);
    EXPECT_EQ(std::count(map.begin(), map.end(), 0), static_cast<long>(map.size()));

    CGainTemplateFile gain;
    ASSERT_EQ(gain.Load(platform::Utf8ToWide(rig.TemplatePath("gain_64x48.gn"))), 0u);
    EXPECT_EQ(gain.GetPlaneCount(), 1);
    EXPECT_EQ(gain.GetPlaneValue(0), 5000);
    EXPECT_EQ(gain.GetPlaneTarget(0), 1100);
    EXPECT_EQ(gain.GetBase(), 100);
    EXPECT_NE(rig.LogText().find("Generated gain template while generating defect template."), std::string::npos);

    rig.control.Force("FindDefectAPI", 10001);
    EXPECT_EQ(rig.engine->FindDefectPoints(), ErrPortableRange);
}

// Product 45's gain template corrects a second plane: the library's gain frame holds both.
TEST(DefectSearch, TheLibrarysGainFrameOfProduct45HoldsTwoPlanes)
{
    StandinRig rig("Cfg_EnableFindDefectByLibrary=1\nCfg_EnableGenGainByDefect=1\n", 45);
    ASSERT_TRUE(rig.Bind()) << rig.control.Error();
    ASSERT_TRUE(rig.engine->IsProductCode45());
    rig.Prepared();
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    CGainTemplateFile gain;
    ASSERT_EQ(gain.Load(platform::Utf8ToWide(rig.TemplatePath("gain_64x48.gn"))), 0u);
    const size_t pixels = static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight;
    ASSERT_EQ(gain.Blocks()[0].Size(), pixels * 4);
    const auto* planes = reinterpret_cast<const uint16_t*>(gain.Blocks()[0].Data());
    EXPECT_EQ(planes[0], 1100);
    // The second plane (the library left it 0) corrected with the first: (0 - base) x 1 + base.
    EXPECT_EQ(planes[pixels], 0);
    EXPECT_EQ(planes[2 * pixels - 1], 0);
}

// A '%' in the work directory reaches the library's frame pattern doubled, as text.
TEST(DefectSearch, TheFramePatternKeepsAPercentOfTheDirectory)
{
    StandinRig rig("Cfg_EnableFindDefectByLibrary=1\n");
    const std::filesystem::path work = rig.dir.Path() / "w%d";
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(rig.dir.Path() / "calib.ini", work / "calib.ini");
    ASSERT_EQ(rig.engine->Initialize(&rig.host, EngineRig::kWidth, EngineRig::kHeight, EngineRig::kWidth,
                                     EngineRig::kHeight, work.wstring().c_str(), nullptr, 3),
              ErrOk);
    ASSERT_TRUE(rig.UseStandinLibrary());
    ASSERT_TRUE(rig.control.Ok());
    rig.control.Reset();
    rig.Prepared();
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    EXPECT_EQ(rig.control.Text("FindDefectAPI"), rig.dir.Str() + "/w%%d/Correct/Default/dftframes/%d.dff");
}

TEST(DefectSearch, TheCoresGainFrameMakesTheGainTemplateUnlessItsStatisticFails)
{
    {
        DefectSearchRig rig("Cfg_EnableGenGainByDefect=1\n");
        rig.WriteStore();
        rig.Prepared();
        ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
        CGainTemplateFile gain;
        ASSERT_EQ(gain.Load(platform::Utf8ToWide(rig.TemplatePath("gain_64x48.gn"))), 0u);
        // The mean over the frame: light 20000 - dark 6000 + base 100, the bad row and the dead pixels
        // raised to the base + 1 and the hot one at 59600.
        EXPECT_NEAR(gain.GetPlaneTarget(0), (14100 * 3004 + 101 * 66 + 59600) / 3072, 20);
        const auto* plane = reinterpret_cast<const uint16_t*>(gain.Blocks()[0].Data());
        EXPECT_NEAR(plane[5 * EngineRig::kWidth + 30], 14100, 40);
        EXPECT_EQ(rig.engine->FindDefect.GainWorkFrame, nullptr);
    }
    {
        // A median grid of no width: the gain template fails with its warn line, the defect template is made.
        DefectSearchRig rig("Cfg_EnableGenGainByDefect=1\n[gain]\nCfg_CalcGainValueMethod=1\n"
                            "Cfg_MedianGainGridWidth=0\nCfg_MedianGainGridHeight=8\n");
        rig.WriteStore();
        rig.Prepared();
        ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
        EXPECT_FALSE(std::filesystem::exists(rig.TemplatePath("gain_64x48.gn")));
        EXPECT_NE(rig.LogText().find("Failed to generate gain template while generating defect template(error:3001)!"),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(rig.DefectPath()));
    }
}

// A live defect search of a generic generation is saved as the live template, then merged with the
// user-edit and factory templates that exist into the plain one, which carries the merged kind.
TEST(DefectSearch, ALiveTemplateIsMergedWithTheUserEditOneIntoThePlainTemplate)
{
    StandinRig rig;
    rig.WriteStore();
    ASSERT_EQ(rig.Init(), ErrOk);
    std::vector<uint8_t> edited(static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight, 0);
    const Pixel kEdited{40, 50};
    edited[static_cast<size_t>(kEdited.first) * EngineRig::kWidth + kEdited.second] = 255;
    rig.Files().Defect("useredit_defect_64x48.dft", edited);
    rig.Request(5, kDoses, kHighestFrames, 5);
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);

    const std::vector<uint8_t> live = MapOf(rig.TemplatePath("live_defect_64x48"));
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(At(live, kHot), 255);
    EXPECT_EQ(At(live, kEdited), 0);
    CDefectTemplateFile merged;
    ASSERT_EQ(merged.LoadChecked(platform::Utf8ToWide(rig.DefectPath()), false), 0u);
    EXPECT_EQ(merged.GetDefectKind(), 6);
    const CDataBlock& map = merged.Blocks()[0];
    const std::vector<uint8_t> plain(map.Data(), map.Data() + map.Size());
    EXPECT_EQ(At(plain, kHot), 255);
    EXPECT_EQ(At(plain, kEdited), 255);
    EXPECT_TRUE(std::filesystem::exists(rig.TemplatePath("defect_64x48.txt")));
}

// A factory defect search: the stored gain frames are searched too (none here: a warn line, the run goes
// on), and the user-edit and live templates are merged into the plain one.
TEST(DefectSearch, AFactorySearchTriesTheGainFramesAndMergesTheUserEditAndLiveTemplates)
{
    StandinRig rig;
    rig.WriteStore();
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    std::vector<uint8_t> live(static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight, 0);
    const Pixel kLive{41, 51};
    live[static_cast<size_t>(kLive.first) * EngineRig::kWidth + kLive.second] = 255;
    rig.Files().Defect("live_defect_64x48", live);
    rig.Request(5, kDoses, kHighestFrames, 3);
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    EXPECT_NE(rig.LogText().find("Failed to find defect points by gain frames(error:"), std::string::npos);
    const std::vector<uint8_t> factory = MapOf(rig.TemplatePath("factory_defect_64x48_b0_p0.dft"));
    ASSERT_FALSE(factory.empty());
    EXPECT_EQ(At(factory, kLive), 0);
    const std::vector<uint8_t> plain = MapOf(rig.DefectPath());
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(At(plain, kHot), 255);
    EXPECT_EQ(At(plain, kLive), 255);
}

// The stored gain frames of a factory gain generation go to the library, whose marks join the template,
// which then says so in its header.
TEST(DefectSearch, AFactorySearchAddsTheMarksOfTheStoredGainFrames)
{
    StandinRig rig;
    rig.WriteStore();
    ASSERT_EQ(rig.Init(), ErrOk);
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    // The libraries of the portable core's parts come from the stand-in's directory.
    rig.engine->Fpd->texts[vexa_calib_portable::FpdParams::kDllDirPath] = STANDIN_FULL_DIR;
    const vexa_calib_portable::PixelTypeInfo format(vexa_calib_portable::kPixelU16, 14);
    const size_t pixels = static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight;
    vexa_calib_portable::ImageGroupArray frames;
    ASSERT_TRUE(frames.Init(&format, 1, 1, pixels, 1, false));
    std::vector<uint16_t> frame(pixels, 1000);
    const Pixel kZero{0, 4}; // the stand-in marks a pixel of 0
    frame[kZero.second] = 0;
    frames.CopyFrame(0, 0, frame.data(), false);
    ASSERT_EQ(vexa_calib_portable::SaveGainFrames(&frames, true, rig.engine->Fpd.get(),
                                                  rig.engine->Portable->GetImageSizeMode(), &format, 100.0),
              0u);
    ASSERT_TRUE(rig.control.Ok());
    rig.control.Reset();
    rig.Request(5, kDoses, kHighestFrames, 3);
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    EXPECT_EQ(rig.control.Calls("VEXA_ALGO_OffsetGenerateDefectMap"), 1);
    CDefectTemplateFile file;
    ASSERT_EQ(file.LoadChecked(platform::Utf8ToWide(rig.DefectPath()), false), 0u);
    EXPECT_EQ(file.GetByGainFrames(), 1);
    const CDataBlock& block = file.Blocks()[0];
    const std::vector<uint8_t> map(block.Data(), block.Data() + block.Size());
    EXPECT_EQ(At(map, kZero), 255);
    EXPECT_EQ(At(map, kHot), 255);
}

// After a factory gain generation the search adds to the template already at its place.
TEST(DefectSearch, AfterAFactoryGainTheSearchAddsToTheTemplateInPlace)
{
    StandinRig rig("Cfg_EnableFindDefectAfterFactoryGain=1\n");
    rig.WriteStore();
    ASSERT_EQ(rig.Init(), ErrOk);
    std::vector<uint8_t> before(static_cast<size_t>(EngineRig::kWidth) * EngineRig::kHeight, 0);
    const Pixel kBefore{42, 52};
    before[static_cast<size_t>(kBefore.first) * EngineRig::kWidth + kBefore.second] = 255;
    rig.Files().Defect("defect_64x48.dft", before);
    rig.Request(5, kDoses, kHighestFrames);
    rig.engine->GenerationCopy->gain_type = 1;
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    CDefectTemplateFile file;
    ASSERT_EQ(file.LoadChecked(platform::Utf8ToWide(rig.DefectPath()), false), 0u);
    EXPECT_EQ(file.GetDefectKind(), 6);
    const CDataBlock& block = file.Blocks()[0];
    const std::vector<uint8_t> map(block.Data(), block.Data() + block.Size());
    EXPECT_EQ(At(map, kHot), 255);
    EXPECT_EQ(At(map, kBefore), 255);
}

// Product 152: its three middle rows are defective whatever the search found; a frame of two rows has
// none around its middle. Product 87's seam columns.
TEST(DefectSearch, TheMiddleRowsOfProduct152AndTheSeamColumnsOfProduct87)
{
    // Lines of more than 10 % of their pixels: the three rows leave the columns as they are.
    StandinRig rig("Cfg_EnableFindDefectByLibrary=1\nCfg_MaxBadPointsInLinePercent=10\n", 152);
    ASSERT_TRUE(rig.Bind()) << rig.control.Error();
    rig.Prepared();
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    CDefectTemplateFile file;
    ASSERT_EQ(file.LoadChecked(platform::Utf8ToWide(rig.DefectPath()), false), 0u);
    const uint8_t* rows = file.Blocks()[1].Data();
    for (int y = 0; y < EngineRig::kHeight; ++y)
        EXPECT_EQ(rows[y] != 0, y >= 23 && y <= 25) << y;

    // Product 87 in sub-product 6: its two full-frame columns 1511 and 1513, here in a region from column 1500.
    StandinRig seam("Cfg_EnableFindDefectByLibrary=1\n", 87);
    seam.host.Set(HostParamId::SubProduct, 6);
    ASSERT_TRUE(seam.Bind()) << seam.control.Error();
    seam.host.Set(HostParamId::FullImageWidth, 3000);
    seam.host.Set(HostParamId::RoiX1, 1500);
    seam.host.Set(HostParamId::RoiX2, 1500 + EngineRig::kWidth - 1);
    seam.host.Set(HostParamId::RoiY2, EngineRig::kHeight - 1);
    ASSERT_EQ(seam.engine->SetSize(3000, EngineRig::kHeight, 1500, 0, EngineRig::kWidth, EngineRig::kHeight), ErrOk);
    seam.Prepared();
    ASSERT_EQ(seam.engine->FindDefectPoints(), ErrOk);
    std::vector<uint8_t> columns;
    for (const auto& entry : std::filesystem::directory_iterator(seam.Store().parent_path()))
        if (entry.path().extension() == ".dft") {
            CDefectTemplateFile region;
            ASSERT_EQ(region.LoadChecked(entry.path().wstring(), false), 0u) << entry.path();
            const CDataBlock& block = region.Blocks()[2];
            columns.assign(block.Data(), block.Data() + block.Size());
        }
    ASSERT_EQ(columns.size(), static_cast<size_t>(EngineRig::kWidth));
    for (int x = 0; x < EngineRig::kWidth; ++x)
        EXPECT_EQ(columns[static_cast<size_t>(x)] != 0, x == 11 || x == 13) << x;

    StandinRig two("Cfg_EnableFindDefectByLibrary=1\n", 152);
    two.host.Set(HostParamId::FullImageHeight, 2);
    ASSERT_EQ(two.engine->Initialize(&two.host, EngineRig::kWidth, 2, EngineRig::kWidth, 2, two.dir.WStr().c_str(),
                                     nullptr, 3),
              ErrOk);
    ASSERT_TRUE(two.UseStandinLibrary());
    two.Prepared();
    ASSERT_EQ(two.engine->FindDefectPoints(), ErrOk);
    const std::vector<uint8_t> map = MapOf(two.TemplatePath("defect_64x2.dft"));
    ASSERT_EQ(map.size(), static_cast<size_t>(EngineRig::kWidth) * 2);
    EXPECT_EQ(std::count(map.begin(), map.end(), 0), static_cast<long>(map.size()));
}

TEST(DefectSearch, FailuresOfARun)
{
    {
        // Frames still missing: nothing is searched or written.
        DefectSearchRig rig;
        rig.WriteStore();
        rig.Prepared(kPairs - 1);
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrGenerationIncomplete);
        EXPECT_FALSE(std::filesystem::exists(rig.DefectPath()));
        rig.engine->CurrentGenerationKind = GenerationGain;
        rig.host.Set(HostParamId::DefectFramesDone, kPairs);
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrWrongState);
    }
    {
        // The core refuses a method it does not know: 20.
        DefectSearchRig rig("Cfg_FindMethod=11\n");
        rig.WriteStore();
        rig.Prepared();
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrInvalidArgument);
        EXPECT_FALSE(std::filesystem::exists(rig.DefectPath()));
    }
    {
        // A generic request without dose groups, or whose tail takes them all: 20, nothing written.
        StandinRig rig;
        rig.WriteStore();
        ASSERT_EQ(rig.Init(), ErrOk);
        rig.Request(5, 0, kHighestFrames);
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrInvalidArgument);
        rig.Request(7, 2, 2 * kHighestFrames);
        rig.engine->GenerationCopy->group_count_of_data_tail = 2;
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrInvalidArgument);
        rig.Request(5, kDoses, 0);
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrInvalidArgument);
        EXPECT_FALSE(std::filesystem::exists(rig.DefectPath()));
    }
    {
        // A grid that cannot be laid out (weak cut 6 without a row height, and no default one): 3001.
        DefectSearchRig rig("Cfg_EnablePreGridPartition=1\n");
        rig.WriteStore();
        rig.Prepared();
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrFailed);
        EXPECT_NE(rig.LogText().find("Failed to find defect points while initializing grid-parts!"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(rig.DefectPath()));
    }
    {
        // A store file that is missing: the core's loader fails, 2.
        DefectSearchRig rig;
        rig.WriteStore();
        std::filesystem::remove(rig.Store() / "3.dff");
        rig.Prepared();
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrPortableOther);
    }
    {
        // The backup cannot be written: 37, the old template stays as it was and nothing new is written.
        DefectSearchRig rig;
        rig.WriteStore();
        rig.Prepared();
        ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
        const std::vector<uint8_t> first = Bytes(rig.DefectPath());
        std::filesystem::create_directories(rig.DefectPath() + ".bak/occupied");
        rig.WriteStore(9);
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrStorage);
        EXPECT_EQ(Bytes(rig.DefectPath()), first);
        EXPECT_NE(rig.LogText().find("Failed to backup the old defect template!"), std::string::npos);
    }
    {
        // The template's place cannot be named (the portable core refuses a detector without a full
        // size): the run fails with that code before anything is written.
        DefectSearchRig rig;
        rig.WriteStore();
        rig.Prepared();
        rig.host.Set(HostParamId::FullImageWidth, 0);
        const int r = rig.engine->FindDefectPoints();
        EXPECT_NE(r, ErrOk);
        EXPECT_FALSE(std::filesystem::exists(rig.DefectPath()));
        EXPECT_NE(rig.LogText().find("Failed to prepare for image calibration"), std::string::npos) << r;
    }
    {
        // The core's working storage cannot be allocated (an all-frames search of one dose point with
        // two billion frames): its result 3 is 38, and nothing is written.
        DefectSearchRig rig("Cfg_FindMethod=6\n");
        rig.WriteStore();
        rig.Prepared();
        rig.engine->ModeValues.DoseCount = 1;
        rig.engine->ModeValues.FramesOfHighestDose = 2000000000;
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrOutOfResources);
        EXPECT_NE(rig.LogText().find("Failed to find defect points(error:38)!"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(rig.DefectPath()));
    }
    {
        // A map set that cannot be allocated: 38.
        DefectSearchRig rig;
        rig.Prepared();
        rig.engine->Width = 1 << 20;
        rig.engine->Height = 1 << 20;
        EXPECT_EQ(rig.engine->FindDefectPoints(), ErrOutOfResources);
        rig.engine->Width = EngineRig::kWidth;
        rig.engine->Height = EngineRig::kHeight;
    }
}

} // namespace
} // namespace enginetest
