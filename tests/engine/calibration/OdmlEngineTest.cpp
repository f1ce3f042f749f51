// OD_ML through ICalibration: set-up at preparation, the three routes of a pushed frame (whole frame,
// from the top margin down, cropped copy), a region the filter was not set up for, and the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "filters/odml/Odml.h"
#include "tests/engine/calibration/FrameRoadRig.h"

namespace enginetest {
namespace {

using Frame = std::vector<uint16_t>;

constexpr uint16_t kLevel = 1000;
constexpr uint16_t kRaise = 40;

struct Margins {
    int32_t top, bottom, left, right;
};

// Line windows of 16 columns with 8 hits: the default 128 columns and 98 hits need a region wider than the
// 64-column panel.
std::string OdmlCalib(const Margins& m)
{
    return "[od-ml]\nCfg_EnableOdml=1\nCfg_OdmlPF_1=16\nCfg_OdmlPG_1=8\nCfg_OdmlPF_2=16\nCfg_OdmlPG_2=8\n[non-full-"
           "field]\nCfg_NFFDummyTop=" +
           std::to_string(m.top) + "\nCfg_NFFDummyBottom=" + std::to_string(m.bottom) +
           "\nCfg_NFFDummyLeft=" + std::to_string(m.left) + "\nCfg_NFFDummyRight=" + std::to_string(m.right) +
           "\nCfg_NFFInfoDummyTop=0\nCfg_NFFInfoDummyBottom=0\nCfg_NFFInfoDummyLeft=0\nCfg_NFFInfoDummyRight=0\n";
}

// A flat width x height frame with a little fixed texture and one raised row segment at row y, columns
// x0 .. x0 + length - 1.
Frame PlantedFrame(int32_t width, int32_t height, int32_t y, int32_t x0, int32_t length)
{
    Frame f(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint32_t seed = 12345;
    for (uint16_t& v : f) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint16_t>(kLevel - 2 + static_cast<int32_t>((seed >> 16) % 5));
    }
    for (int32_t x = x0; x < x0 + length; ++x)
        f[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] += kRaise;
    return f;
}

// The region inside the margins, rows following each other.
Frame Region(const Frame& f, int32_t width, int32_t height, const Margins& m)
{
    Frame r;
    for (int32_t y = m.top; y < height - m.bottom; ++y)
        for (int32_t x = m.left; x < width - m.right; ++x)
            r.push_back(f[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]);
    return r;
}

int MaxDeviation(const Frame& f, size_t from, size_t count)
{
    int worst = 0;
    for (size_t i = from; i < from + count; ++i)
        worst = std::max(worst, std::abs(static_cast<int>(f[i]) - kLevel));
    return worst;
}

TEST(OdmlEngine, APlantedLineComesBackRepairedAndEqualToTheFilterRunDirectly)
{
    constexpr int32_t W = FrameRoadRig::kWidth;
    constexpr int32_t H = FrameRoadRig::kHeight;
    // Margins all 0 (whole frame in place), top and bottom only (in place from row top), left and
    // right (through the crop frame), all four (crop).
    for (const Margins m : {Margins{0, 0, 0, 0}, Margins{3, 5, 0, 0}, Margins{0, 0, 4, 6}, Margins{2, 3, 5, 1}}) {
        SCOPED_TRACE(testing::Message() << m.top << " " << m.bottom << " " << m.left << " " << m.right);
        FrameRoadRig rig;
        rig.Calib(OdmlCalib(m));
        ASSERT_EQ(rig.Prepare(0), ErrOk);
        EXPECT_EQ(CountOf(rig.LogText(), "Enable OD_ML."), 1u);
        const int32_t w = W - m.left - m.right;
        const int32_t h = H - m.top - m.bottom;
        const OdmlGeometry geometry = OdmlSetUpGeometry();
        ASSERT_TRUE(geometry.Ready);
        EXPECT_EQ(geometry.Width, w);
        EXPECT_EQ(geometry.Height, h);

        const int32_t lineRow = m.top + 20;
        const int32_t lineStart = m.left + 12;
        const int32_t lineLength = 24;
        Frame pushed = PlantedFrame(W, H, lineRow, lineStart, lineLength);
        const Frame original = pushed;
        rig.Push(pushed, FrameRoadRig::Info());
        ASSERT_EQ(rig.Delivered(), 1u);
        ASSERT_TRUE(rig.Last().ok);
        const Frame& out = rig.Last().image;
        ASSERT_EQ(out.size(), original.size());

        // The filter run directly on the same region of the same frame, with the engine's set-up.
        Frame direct = Region(original, W, H, m);
        ASSERT_EQ(ApplyOdml(direct.data(), w, h, false), kOdmlFiltered);
        EXPECT_EQ(Region(out, W, H, m), direct);

        // The segment is repaired; the margins come back as pushed.
        const size_t at = static_cast<size_t>(lineRow) * W + static_cast<size_t>(lineStart);
        EXPECT_EQ(MaxDeviation(original, at, lineLength), kRaise + 2);
        EXPECT_LE(MaxDeviation(out, at, lineLength), kRaise / 4);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const bool inside = y >= m.top && y < H - m.bottom && x >= m.left && x < W - m.right;
                const size_t i = static_cast<size_t>(y) * W + static_cast<size_t>(x);
                if (!inside) {
                    ASSERT_EQ(out[i], original[i]) << y << "," << x;
                }
            }
        rig.engine->Uninitialize();
    }
}

TEST(OdmlEngine, WithoutTheKeyNothingIsSetUpAndTheFrameComesBackAsPushed)
{
    FrameRoadRig rig;
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    EXPECT_EQ(rig.LogText().find("Enable OD_ML."), std::string::npos);
    EXPECT_FALSE(OdmlSetUpGeometry().Ready);
    Frame pushed = PlantedFrame(FrameRoadRig::kWidth, FrameRoadRig::kHeight, 20, 12, 24);
    const Frame original = pushed;
    rig.Push(pushed, FrameRoadRig::Info());
    ASSERT_EQ(rig.Delivered(), 1u);
    EXPECT_EQ(rig.Last().image, original);
}

TEST(OdmlEngine, AfterASmallerSetSizeFramesComeBackUnfilteredAndTheSkipIsLoggedOnce)
{
    FrameRoadRig rig;
    rig.Calib(OdmlCalib({0, 0, 0, 0}));
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_TRUE(OdmlSetUpGeometry().Ready);
    ASSERT_EQ(rig.engine->SetSize(64, 48, 8, 4, 40, 30), ErrOk);
    // SetSize does not release the filter: it stays set up for the old region.
    EXPECT_EQ(OdmlSetUpGeometry().Width, 64);
    for (int round = 0; round < 3; ++round) {
        Frame pushed = PlantedFrame(40, 30, 10, 5, 20);
        const Frame original = pushed;
        rig.Push(pushed, FrameRoadRig::Info());
        ASSERT_EQ(rig.Delivered(), static_cast<size_t>(round + 1));
        ASSERT_TRUE(rig.Last().ok);
        EXPECT_EQ(rig.Last().image, original) << round;
    }
    EXPECT_EQ(CountOf(rig.LogText(), "OD_ML skipped(frame 40x30, set up for 64x48)."), 1u);

    // A new preparation sets the filter up for the new region: the next frame is filtered.
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    EXPECT_EQ(OdmlSetUpGeometry().Width, 40);
    EXPECT_EQ(OdmlSetUpGeometry().Height, 30);
    Frame pushed = PlantedFrame(40, 30, 10, 5, 20);
    rig.Push(pushed, FrameRoadRig::Info());
    EXPECT_LE(MaxDeviation(rig.Last().image, 10 * 40 + 5, 20), kRaise / 4);

    // Another set-up of the same wrong size warns again, once.
    ASSERT_EQ(InitOdml(&rig.engine->Config.Odml, 64, 48), kOdmlInitReady);
    for (int round = 0; round < 2; ++round) {
        Frame again = PlantedFrame(40, 30, 10, 5, 20);
        rig.Push(again, FrameRoadRig::Info());
    }
    EXPECT_EQ(CountOf(rig.LogText(), "OD_ML skipped(frame 40x30, set up for 64x48)."), 2u);
    rig.engine->Uninitialize();
}

TEST(OdmlEngine, UninitializeReleasesTheFilter)
{
    FrameRoadRig rig;
    rig.Calib(OdmlCalib({0, 0, 0, 0}));
    ASSERT_EQ(rig.Prepare(0), ErrOk);
    ASSERT_TRUE(OdmlSetUpGeometry().Ready);
    rig.engine->Uninitialize();
    EXPECT_FALSE(OdmlSetUpGeometry().Ready);
    Frame frame = PlantedFrame(FrameRoadRig::kWidth, FrameRoadRig::kHeight, 20, 12, 24);
    const Frame original = frame;
    EXPECT_EQ(ApplyOdml(frame.data(), FrameRoadRig::kWidth, FrameRoadRig::kHeight, false), kOdmlNotReady);
    EXPECT_EQ(frame, original);
}

} // namespace
} // namespace enginetest
