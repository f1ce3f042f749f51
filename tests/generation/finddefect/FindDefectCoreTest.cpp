// The defect search over a synthetic store: what each method marks, the passes, splice lines,
// the gain frame, failures and the all-frames path.
#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generation/finddefect/DefectGrid.h"
#include "generation/finddefect/FindDefectCore.h"
#include "templates/TemplateFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFrame.h"

namespace {

using Pixel = std::pair<int, int>; // row, column

constexpr Pixel kHot{3, 5};
constexpr Pixel kDead{10, 20};
constexpr Pixel kBelowDark{15, 8};
constexpr Pixel kNoisy{18, 25};

struct CoreRig {
    testsupport::TempDir dir;
    int W;
    int H;
    std::unique_ptr<FindDefectConfig> cfg = std::make_unique<FindDefectConfig>();
    std::vector<uint8_t> maps;

    CoreRig(int width = 32, int height = 24) : W(width), H(height)
    {
        maps.assign(static_cast<size_t>(W) * H * 3 + static_cast<size_t>(W + H) * 3, 0);
        FindDefectConfig& c = *cfg;
        c.SetDefaults(256, 0, 0, 0, 0);
        c.Cfg_FindMethod = 2;
        c.DefectMaps = maps.data();
        c.Width = W;
        c.Height = H;
        c.Cfg_Base = c.Base2 = 100;
        c.DoseCount = 2;
        c.FramesPerDose[0] = 4;
        c.FramesPerDose[1] = 4;
        c.PixelCount = W * H;
        c.GainArea[2] = W - 1;
        c.GainArea[3] = H - 1;
        for (int e : {1, 3, 5}) {
            c.GridLengthX[e] = 16;
            c.GridLengthY[e] = 12;
            c.DummyLeft[e] = c.DummyTop[e] = c.DummyRight[e] = c.DummyBottom[e] = 0;
        }
        c.Cfg_GridMinLengthX = c.Cfg_GridMinLengthY = 8;
        for (int set = 0; set < 2; ++set) {
            c.WeakCutMin[3][set] = c.WeakCutMax[3][set] = 20.0f; // column medians: far bounds
        }
    }
    std::wstring Dir() const { return dir.WStr() + L"/"; }
    uint8_t At(const Pixel& p) const { return maps[static_cast<size_t>(p.first) * W + p.second]; }

    void Save(int number, const TestFrame& light, const TestFrame& dark) const
    {
        CCommonTemplateFile file(kTypeNameDefectFrames);
        const auto bytes = static_cast<uint32_t>(light.pixels.size() * 2);
        ASSERT_EQ(file.SetData(W, H, reinterpret_cast<const uint8_t*>(light.pixels.data()), bytes,
                               reinterpret_cast<const uint8_t*>(dark.pixels.data()), bytes),
                  0u);
        ASSERT_EQ(file.Save(Dir() + std::to_wstring(number) + L".dff", false), 0u);
    }

    // Eight pairs (two groups of 4) of a flat panel with small uniform noise and planted defects;
    // the noisy pixel averages out within each group.
    void Store(bool planted = true)
    {
        std::mt19937 rng(7);
        const int noisy[8] = {3000, -3000, 3000, -3000, 3000, -3000, 0, 0};
        for (int n = 1; n <= 8; ++n) {
            TestFrame light(W, H);
            TestFrame dark(W, H);
            light.FillRandom(rng, 19970, 20030);
            dark.FillRandom(rng, 5970, 6030);
            if (planted) {
                light(kHot.first, kHot.second) = 65500;
                light(kDead.first, kDead.second) = 3000;
                dark(kBelowDark.first, kBelowDark.second) = 30000;
                light(kNoisy.first, kNoisy.second) = static_cast<uint16_t>(20000 + noisy[n - 1]);
            }
            Save(n, light, dark);
        }
    }

    int32_t Run() { return FindDefectPointsCore(Dir().c_str(), *cfg); }

    std::set<Pixel> Marked() const
    {
        std::set<Pixel> marked;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (At({y, x}) != 0) {
                    marked.insert({y, x});
                }
            }
        }
        return marked;
    }
};

bool NoiseMethod(int m)
{
    return m == 0 || m == 2 || m == 4 || m == 7 || m == 9;
}

} // namespace

TEST(FindDefectPointsCore, EveryMethodFindsThePlantedPixelsAndNoCleanOne)
{
    for (int method = 0; method <= 10; ++method) {
        CoreRig rig;
        rig.Store();
        rig.cfg->Cfg_FindMethod = method;
        if (method == 6 || method == 8) {
            // Frame tests by deviation: the ratio presets of rows 1 and 2 would mark half the frame.
            for (int set = 0; set < 2; ++set) {
                rig.cfg->WeakCutMin[0][set] = rig.cfg->WeakCutMin[1][set] = 6.0f;
            }
        }
        ASSERT_EQ(rig.Run(), FindDefectDone) << method;
        const std::set<Pixel> marked = rig.Marked();
        for (const Pixel& p : {kHot, kDead, kBelowDark}) {
            EXPECT_TRUE(marked.count(p)) << "method " << method << " pixel " << p.first << "," << p.second;
        }
        if (NoiseMethod(method)) {
            EXPECT_TRUE(marked.count(kNoisy)) << method;
            EXPECT_GT(rig.cfg->StepCounts[4], 0) << method;
        }
        std::set<Pixel> extra = marked;
        for (const Pixel& p : {kHot, kDead, kBelowDark, kNoisy}) {
            extra.erase(p);
        }
        std::string steps;
        for (int i = 0; i < 24; ++i) {
            steps += std::to_string(rig.cfg->StepCounts[i]) + " ";
        }
        EXPECT_TRUE(extra.empty()) << steps << "method " << method << " marks " << extra.size()
                                   << " clean pixels, first " << (extra.empty() ? 0 : extra.begin()->first) << ","
                                   << (extra.empty() ? 0 : extra.begin()->second);
        // Hard cut: the hot and the dead pixel in frame 1 of pass 1; light below dark.
        EXPECT_EQ(rig.cfg->StepCounts[0], 2) << method;
        EXPECT_EQ(rig.cfg->StepCounts[1], 1) << method;
        EXPECT_EQ(rig.cfg->StepFrames[0], 0) << method; // never more than a frame width
    }
}
