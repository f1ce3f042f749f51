// Grid removal through ICalibration: the grid template load of a preparation, pushed frames with a
// grid, the non-full-field margins, the load's refusals, the unload and Uninitialize.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filters/gridremoval/GridRemoval.h"
#include "tests/engine/calibration/FrameRoadRig.h"

using enginetest::FrameRoadRig;

namespace {

constexpr int kW = FrameRoadRig::kWidth;
constexpr int kH = FrameRoadRig::kHeight;
// Bin 415 of mode 4's 1024-point detection: on 64-pixel rows the peak spreads over +-32 bins, and
// the level of the last 64 bins must stay below it.
constexpr double kGrid = 415.0 / 1024;
constexpr uint32_t kGridRemoval = 0x1000000;

// 2000 + 100 cos(2 pi kGrid x) along every row, +-2 noise.
std::vector<uint16_t> GridFrame(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-2, 2);
    std::vector<uint16_t> f(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            f[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(
                std::lround(2000.0 + 100.0 * std::cos(2.0 * std::numbers::pi * kGrid * x)) + noise(rng));
    }
    return f;
}

// Mean amplitude of the grid frequency along rows top .. bottom-1, columns x0 .. x1-1.
double Amplitude(const std::vector<uint16_t>& f, int x0, int x1, int top, int bottom)
{
    double total = 0.0;
    for (int y = top; y < bottom; ++y) {
        double mean = 0.0;
        for (int x = x0; x < x1; ++x)
            mean += f[static_cast<size_t>(y) * kW + x];
        mean /= x1 - x0;
        std::complex<double> acc = 0.0;
        for (int x = x0; x < x1; ++x)
            acc += (f[static_cast<size_t>(y) * kW + x] - mean) * std::polar(1.0, -2.0 * std::numbers::pi * kGrid * x);
        total += 2.0 * std::abs(acc) / (x1 - x0);
    }
    return total / (bottom - top);
}

// An engine with gr.ini of mode 4, an empty defect template and, unless told otherwise, the grid
// template in its template directory.
struct GridEngine : FrameRoadRig {
    explicit GridEngine(const std::string& calib = "")
    {
        testsupport::WriteFile(dir.File("gr.ini"), "[std]\nCfg_GrBranch=4\n");
        // Without calib.ini no configuration, gr.ini included, is read.
        Calib(calib.empty() ? "[offset]\nCfg_Base=0\n" : calib);
    }
    void Templates(bool grid = true)
    {
        auto files = Files();
        files.Defect(files.DefectName(), files.EmptyMap());
        if (grid)
            files.Grid("grid", GridFrame(1));
    }
    std::vector<uint16_t> Pushed(std::vector<uint16_t> frame)
    {
        Push(frame, Info());
        return Last().image;
    }
};

} // namespace

TEST(GridRemovalEngine, APreparationWithGridRemovalSuppressesTheGridOfPushedFrames)
{
    GridEngine rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    rig.Templates();
    ASSERT_EQ(rig.Prepare(kGridRemoval), ErrOk);
    EXPECT_TRUE(rig.engine->Config.GridRemovalReady);
    const GridRemovalStatus st = GetGridRemovalStatus();
    EXPECT_TRUE(st.Ready);
    EXPECT_EQ(st.Direction, GridDirection::Rows);
    EXPECT_NEAR(st.Peaks[0] * 1024, 415.0, 2.0);

    const std::vector<uint16_t> in = GridFrame(2);
    const std::vector<uint16_t> out = rig.Pushed(in);
    ASSERT_TRUE(rig.Last().ok);
    EXPECT_LT(Amplitude(out, 8, kW - 8, 0, kH), Amplitude(in, 8, kW - 8, 0, kH) / 10);
}

TEST(GridRemovalEngine, NonFullFieldMarginsPassBitIdentical)
{
    GridEngine rig("[non-full-field]\nCfg_NFFDummyTop=3\nCfg_NFFDummyBottom=2\nCfg_NFFDummyLeft=5\n"
                   "Cfg_NFFDummyRight=4\nCfg_NFFInfoDummyTop=0\nCfg_NFFInfoDummyBottom=0\n"
                   "Cfg_NFFInfoDummyLeft=0\nCfg_NFFInfoDummyRight=0\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    rig.Templates();
    ASSERT_EQ(rig.Prepare(kGridRemoval), ErrOk);
    const GridRemovalStatus st = GetGridRemovalStatus();
    ASSERT_EQ(st.AreaLeft, 5);
    ASSERT_EQ(st.AreaWidth, kW - 9);
    ASSERT_EQ(st.AreaTop, 3);
    ASSERT_EQ(st.AreaHeight, kH - 5);

    const std::vector<uint16_t> in = GridFrame(3);
    const std::vector<uint16_t> out = rig.Pushed(in);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const size_t i = static_cast<size_t>(y) * kW + x;
            if (x < 5 || x >= kW - 4 || y < 3 || y >= kH - 2) {
                EXPECT_EQ(out[i], in[i]) << y << "," << x;
            }
        }
    }
    EXPECT_LT(Amplitude(out, 9, kW - 8, 3, kH - 2), Amplitude(in, 9, kW - 8, 3, kH - 2) / 10);
}

TEST(GridRemovalEngine, TheGridLoadRefusesAMissingOrShortFileAndMarginsLeavingNoArea)
{
    {
        GridEngine rig;
        ASSERT_EQ(rig.Init(), ErrOk);
        rig.Templates(false);
        EXPECT_EQ(rig.Prepare(kGridRemoval), ErrFileNotExist);
        EXPECT_FALSE(rig.engine->Config.GridRemovalReady);
        rig.Files().Raw("grid", std::string(static_cast<size_t>(kW) * kH * 2 - 2, '\1'));
        EXPECT_EQ(rig.Prepare(kGridRemoval), ErrFileNotMatch);
        EXPECT_FALSE(rig.engine->Config.GridRemovalReady);
    }
    GridEngine rig("[non-full-field]\nCfg_NFFDummyTop=0\nCfg_NFFDummyBottom=0\nCfg_NFFDummyLeft=40\n"
                   "Cfg_NFFDummyRight=40\nCfg_NFFInfoDummyTop=0\nCfg_NFFInfoDummyBottom=0\n"
                   "Cfg_NFFInfoDummyLeft=0\nCfg_NFFInfoDummyRight=0\n");
    ASSERT_EQ(rig.Init(), ErrOk);
    rig.Templates();
    EXPECT_EQ(rig.Prepare(kGridRemoval), ErrNotSupported);
    EXPECT_FALSE(rig.engine->Config.GridRemovalReady);
    EXPECT_FALSE(GetGridRemovalStatus().Ready);
}

TEST(GridRemovalEngine, APreparationWithoutGridRemovalUnloadsItAndUninitializeReleases)
{
    GridEngine rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    rig.Templates();
    ASSERT_EQ(rig.Prepare(kGridRemoval), ErrOk);
    ASSERT_TRUE(GetGridRemovalStatus().Ready);

    // Defect correction alone: the grid stays in the frame.
    ASSERT_EQ(rig.Prepare(0x100000), ErrOk);
    EXPECT_FALSE(rig.engine->Config.GridRemovalReady);
    EXPECT_FALSE(GetGridRemovalStatus().Ready);
    const std::vector<uint16_t> in = GridFrame(4);
    EXPECT_EQ(rig.Pushed(in), in);

    ASSERT_EQ(rig.Prepare(kGridRemoval), ErrOk);
    ASSERT_TRUE(GetGridRemovalStatus().Ready);
    rig.engine->Uninitialize();
    EXPECT_FALSE(GetGridRemovalStatus().Ready);
}

TEST(GridRemovalEngine, AFilterSetUpForAnotherSizeSkipsFramesWithOneWarnLinePerSetUp)
{
    GridEngine rig;
    ASSERT_EQ(rig.Init(), ErrOk);
    rig.Templates();
    ASSERT_EQ(rig.Prepare(kGridRemoval), ErrOk);
    // The filter's state is the process's: another engine sets it up for its own frame size.
    GridRemovalParams other{};
    other.Mode = 4;
    ASSERT_EQ(InitGridRemoval(other, kW * 2, kH), kGridSetupOk);

    const std::vector<uint16_t> in = GridFrame(5);
    EXPECT_EQ(rig.Pushed(in), in);
    EXPECT_EQ(rig.Pushed(in), in);
    const std::string line = "Grid removal skipped(frame 64x48, set up for 128x48).";
    const std::string log = rig.LogText();
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);

    // A new grid load is a new set-up: the next skip is reported again.
    ASSERT_EQ(rig.Prepare(kGridRemoval), ErrOk);
    ASSERT_EQ(InitGridRemoval(other, kW * 2, kH), kGridSetupOk);
    EXPECT_EQ(rig.Pushed(in), in);
    const std::string again = rig.LogText();
    EXPECT_NE(again.find(line, again.find(line) + 1), std::string::npos);
    ReleaseGridRemoval();
}
