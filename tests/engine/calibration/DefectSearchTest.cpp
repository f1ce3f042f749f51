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
#include "templates/TemplateFiles.h"
#include "tests/engine/calibration/FrameRoadRig.h"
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
    DefectSearchRig(const std::string& extra = "") : FrameRoadRig(49)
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

    // Light frames near 12000 (first dose) and 20000, dark frames near 6000.
    void WriteStore(unsigned seed = 7) const
    {
        std::mt19937 rng(seed);
        for (int n = 1; n <= kPairs; ++n) {
            TestFrame light(kWidth, kHeight);
            TestFrame dark(kWidth, kHeight);
            const int level = n < kDoses ? 12000 : 20000;
            light.FillRandom(rng, level - 30, level + 30);
            dark.FillRandom(rng, 5970, 6030);
            light(kHot.first, kHot.second) = 65500;
            light(kDead.first, kDead.second) = 3000;
            dark(kBelowDark.first, kBelowDark.second) = 30000;
            light.Row(kBadRow, 3000);
            SavePair(n, light, dark);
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

std::vector<uint8_t> Bytes(const std::string& path)
{
    const std::string text = testsupport::ReadFile(path);
    return {text.begin(), text.end()};
}

TEST(DefectSearch, TheStoreGivesATemplateThatRepairsThePlantedPixels)
{
    DefectSearchRig rig;
    rig.WriteStore();
    rig.Prepared();
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);

    CDefectTemplateFile file;
    ASSERT_EQ(file.LoadChecked(platform::Utf8ToWide(rig.DefectPath()), false), 0u);
    ASSERT_EQ(file.GetWidth(), EngineRig::kWidth);
    const uint8_t* map = file.Blocks()[0].Data();
    const auto at = [&](int y, int x) { return map[static_cast<size_t>(y) * EngineRig::kWidth + x]; };
    for (const Pixel& p : {kHot, kDead, kBelowDark})
        EXPECT_EQ(at(p.first, p.second), 255) << p.first << "," << p.second;
    EXPECT_NE(file.Blocks()[1].Data()[kBadRow], 0) << "the bad row is a row of the template";
    int clean = 0;
    for (int y = 0; y < EngineRig::kHeight; ++y)
        for (int x = 0; x < EngineRig::kWidth; ++x)
            clean += y != kBadRow && Pixel{y, x} != kHot && Pixel{y, x} != kDead && Pixel{y, x} != kBelowDark &&
                     at(y, x) != 0;
    EXPECT_EQ(clean, 0) << "no clean pixel is marked";
    EXPECT_TRUE(std::filesystem::exists(rig.TemplatePath("defect_64x48.txt")));

    // The correction with the new template: a flat frame whose planted pixels come back near the level.
    ASSERT_EQ(rig.Prepare(CorrectSwDefect), ErrOk);
    TestFrame frame(EngineRig::kWidth, EngineRig::kHeight, 8000);
    frame(kHot.first, kHot.second) = 16000;
    frame(kDead.first, kDead.second) = 10;
    frame(kBelowDark.first, kBelowDark.second) = 16000;
    frame.Row(kBadRow, 10);
    rig.Push(frame.pixels, FrameRoadRig::Info());
    ASSERT_EQ(rig.Delivered(), 1u);
    const auto& delivered = rig.Last();
    ASSERT_TRUE(delivered.ok);
    int off = 0;
    for (const uint16_t v : delivered.image)
        off += v < 7900 || v > 8100;
    EXPECT_EQ(off, 0) << "every defect repaired from its neighbours";
}

TEST(DefectSearch, ASecondRunBacksTheFirstTemplateUpWhole)
{
    DefectSearchRig rig;
    rig.WriteStore(7);
    rig.Prepared();
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    const std::vector<uint8_t> first = Bytes(rig.DefectPath());
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(std::filesystem::exists(rig.DefectPath() + ".bak"));

    rig.WriteStore(8);
    ASSERT_EQ(rig.engine->FindDefectPoints(), ErrOk);
    EXPECT_EQ(Bytes(rig.DefectPath() + ".bak"), first);
    EXPECT_TRUE(std::filesystem::exists(rig.DefectPath()));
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
