// The stages on the engine's lanes, in the build the processor picks and with the fused line hits,
// give the frame, masks and planes of the one-worker run on the calling thread in the baseline
// build that keeps every residual, bit for bit, in every mode of the parameters; a pool that
// cannot serve the frame leaves it to the calling thread.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/kernels/Lanes.h"
#include "tests/filters/odml/OdmlRig.h"

using kernels::FindPoolSlot;
using kernels::RegisterPool;
using kernels::UnregisterPool;

namespace {

// Noise on a slope, line segments (one in the odd columns only, one at the second row, one dark
// near the last row), a row stripe, a bright and a dark cluster, a saturated block, and in some
// frames values beyond 46340.
TestFrame FeatureFrame(int w, int h, uint32_t seed)
{
    TestFrame f(w, h);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 25.0 + 15.0 * (seed % 3));
    const int base = seed % 4 == 2 ? 30000 : 8000;
    f.Fill([&](int y, int x) {
        double v = base + noise(rng) + (seed % 2 == 1 ? 300.0 * x / w : 0.0);
        if (y == h / 3 && x > w / 5 && x < w * 4 / 5) {
            v += 250;
        }
        if (y == h / 2 && x > 3 && x < w / 2 && x % 2 == 1) {
            v += 400;
        }
        if (y == 1 && x < w / 2) {
            v += 200;
        }
        if (y == h - 2 && x > w / 3) {
            v -= 300;
        }
        if (y == 2 * h / 3) {
            v += 60;
        }
        if (y >= h / 4 && y < h / 4 + 11 && x >= w / 6 && x < w / 6 + 12) {
            v += 300;
        }
        if (y >= h / 5 && y < h / 5 + 6 && x >= w / 2 && x < w / 2 + 7) {
            v -= 250;
        }
        if (y >= 2 * h / 3 + 3 && y < 2 * h / 3 + 8 && x >= w - 10) {
            v = 16383;
        }
        if (seed % 4 == 3 && y > h / 2 && x > w / 2) {
            v += 45000;
        }
        return static_cast<int>(std::clamp(v, 0.0, 65535.0));
    });
    return f;
}

struct Mode {
    const char* name;
    void (*change)(OdmlParams&);
};

// The configuration's defaults and, one row each, the switches and shapes the stages branch on.
const Mode kModes[] = {
    {"defaults", [](OdmlParams&) {}},
    {"plain columns", [](OdmlParams& p) { p.IsDual = 0; }},
    {"stripes before repair", [](OdmlParams& p) { p.IsFirstP = 0; }},
    {"pass P only", [](OdmlParams& p) { p.EnableW = 0; }},
    {"pass W only", [](OdmlParams& p) { p.EnableP = 0; }},
    {"statistics in two passes", [](OdmlParams& p) { p.WP = 1; }},
    {"statistics without clusters", [](OdmlParams& p) { p.WP = 2; }},
    {"no stage 3", [](OdmlParams& p) { p.PP = 1; }},
    {"pass P only, no stage 3",
     [](OdmlParams& p) {
         p.EnableW = 0;
         p.PP = 1;
     }},
    {"two-dimensional first and second fits with thresholds, no stage 3",
     [](OdmlParams& p) {
         p.PP = 1;
         p.IsFirstP = 0;
         p.PA[0] = 1;
         p.PB[0] = 3;
         p.PA[1] = 2;
         p.PB[1] = 1;
         p.PT[0] = 20;
         p.PT[1] = -5;
     }},
    {"closed and paired clusters",
     [](OdmlParams& p) {
         p.WPG = 1;
         p.WPF = 1;
     }},
    {"closed and paired clusters, plain columns",
     [](OdmlParams& p) {
         p.WPG = 1;
         p.WPF = 1;
         p.IsDual = 0;
     }},
    {"trailing control window",
     [](OdmlParams& p) {
         p.EnableControlTrailing = 1;
         p.WPC2 = 7;
         p.WPD2 = 3;
     }},
    {"two-dimensional fits",
     [](OdmlParams& p) {
         p.PA[0] = 1;
         p.PB[0] = 2;
         p.PA[3] = 2;
         p.PB[3] = 2;
         p.WPA = 2;
     }},
    {"wide two-dimensional fit (exact 128-bit D)",
     [](OdmlParams& p) {
         p.PA[1] = 20;
         p.PB[1] = 18;
         p.IsDual = 0;
     }},
    {"horizontal fits in pass W",
     [](OdmlParams& p) {
         p.WA = 3;
         p.WB = 0;
         p.WPA = 4;
         p.WPB = 0;
     }},
    {"vertical stage 3 and horizontal second fit",
     [](OdmlParams& p) {
         p.PA[2] = 0;
         p.PB[2] = 3;
         p.PA[3] = 4;
         p.PB[3] = 0;
         p.WA = 2;
         p.WB = 5;
         p.PS = 4;
     }},
    {"non-positive regularisations",
     [](OdmlParams& p) {
         p.PK[0] = -5;
         p.WK = -100;
         p.WL = -3;
     }},
    {"thresholds",
     [](OdmlParams& p) {
         p.PT[0] = 50;
         p.PT[1] = -20;
         p.PT[2] = 30;
         p.WPT = 15;
     }},
    {"short line windows and a 3 x 3 block",
     [](OdmlParams& p) {
         p.PPA = 3;
         p.PPB = 3;
         p.PF[0] = 20;
         p.PG[0] = 12;
         p.PF[2] = 30;
         p.PG[2] = 10;
     }},
    {"short windows, stripes first, widest repair",
     [](OdmlParams& p) {
         p.PF[0] = 16;
         p.PG[0] = 8;
         p.PF[1] = 17;
         p.PG[1] = 9;
         p.IsFirstP = 0;
         p.PS = 31;
     }},
    {"protected value searched in 2 x 2 blocks",
     [](OdmlParams& p) {
         p.Pro[0] = 16383;
         p.Pro[1] = 7000;
         p.ProX = 2;
         p.ProY = 2;
     }},
    {"protected value without search, plain closing",
     [](OdmlParams& p) {
         p.Pro[0] = 16383;
         p.WP = 1;
         p.IsDual = 0;
         p.WPG = 1;
     }},
    {"protected value in vertical runs, tall cluster window",
     [](OdmlParams& p) {
         p.Pro[0] = 7000;
         p.Pro[1] = 16383;
         p.Pro[2] = 9;
         p.ProY = 3;
         p.WPC = 4;
         p.WPD = 13;
     }},
};

// What one frame leaves behind: the frame and every mask and plane.
struct Outcome {
    std::vector<uint16_t> frame;
    OdmlPlane<uint8_t> line, above, below, cluster, protectedMask;
    OdmlPlane<double> residual;
    OdmlPlane<uint16_t> work;

    bool operator==(const Outcome&) const = default;
};

Outcome Filter(TestFrame f, bool protect, const OdmlLanes* lanes)
{
    const int r =
        lanes != nullptr ? ApplyOdml(f.data(), f.w, f.h, protect, *lanes) : ApplyOdml(f.data(), f.w, f.h, protect);
    EXPECT_EQ(r, kOdmlFiltered);
    const OdmlState& st = Odml();
    return {f.pixels,       st.LineMask,      st.AboveMask,     st.BelowMask,
            st.ClusterMask, st.ProtectedMask, st.ResidualPlane, st.WorkFrame};
}

class OdmlOnLanes : public ::testing::Test {
protected:
    void SetUp() override { key = RegisterPool(); }
    void TearDown() override
    {
        UnregisterPool(key);
        ReleaseOdml();
    }
    int32_t key = 0;
};

TEST_F(OdmlOnLanes, EveryModeGivesTheOneWorkerFrameMasksAndPlanes)
{
    struct Size {
        int w, h;
    };
    for (const Mode& mode : kModes) {
        OdmlParams p = ConfiguredParams();
        mode.change(p);
        bool changed = false; // the mode filters something
        for (const Size size : {Size{200, 90}, Size{131, 150}}) {
            ASSERT_EQ(InitOdml(&p, size.w, size.h), kOdmlInitReady) << mode.name;
            for (uint32_t seed = 0; seed < 4; ++seed) {
                const TestFrame f = FeatureFrame(size.w, size.h, seed);
                const bool protect = seed != 1;
                odml_testing::SetBaselineOnly(true);
                odml_testing::SetKeepEveryResidual(true);
                const Outcome one = Filter(f, protect, nullptr);
                odml_testing::SetKeepEveryResidual(false);
                odml_testing::SetBaselineOnly(false);
                changed = changed || one.frame != f.pixels;
                for (const int32_t lanes : {3, 16}) {
                    const OdmlLanes on{false, lanes, key};
                    ASSERT_TRUE(Filter(f, protect, &on) == one) << mode.name << ", " << size.w << "x" << size.h
                                                                << ", seed " << seed << ", " << lanes << " lanes";
                }
            }
        }
        EXPECT_TRUE(changed) << mode.name;
    }
}

// The same frame again and again on many lanes: the thread timing never shows.
TEST_F(OdmlOnLanes, RepeatedFramesOnManyLanesAreIdentical)
{
    OdmlParams p = ConfiguredParams();
    p.WPG = 1;
    p.WPF = 1;
    p.WP = 1;
    p.Pro[0] = 8300;
    p.Pro[1] = 7000;
    const TestFrame f = FeatureFrame(300, 120, 5);
    ASSERT_EQ(InitOdml(&p, f.w, f.h), kOdmlInitReady);
    const Outcome one = Filter(f, true, nullptr);
    const OdmlLanes on{true, 0, key};
    for (int run = 0; run < 10; ++run) {
        ASSERT_TRUE(Filter(f, true, &on) == one) << run;
    }
}

// One lane, a key nobody registered, or a pool that cannot start: the calling thread filters the
// frame, and it comes out the same.
TEST_F(OdmlOnLanes, FramesThePoolCannotServeRunOnTheCallingThread)
{
    const OdmlParams p = ConfiguredParams();
    const TestFrame f = FeatureFrame(200, 60, 4);
    ASSERT_EQ(InitOdml(&p, f.w, f.h), kOdmlInitReady);
    const Outcome one = Filter(f, false, nullptr);
    const OdmlLanes single{false, 1, key};
    EXPECT_TRUE(Filter(f, false, &single) == one);
    const OdmlLanes unknown{false, 4, key + 1000};
    EXPECT_TRUE(Filter(f, false, &unknown) == one);
    kernels::testing::Faults faults;
    faults.failPoolCreation = true;
    kernels::testing::SetFaults(faults);
    const OdmlLanes refused{false, 6, key};
    const Outcome fallback = Filter(f, false, &refused);
    kernels::testing::SetFaults({});
    EXPECT_TRUE(fallback == one);
    EXPECT_EQ(FindPoolSlot(key)->laneCount, 0); // no pool was made
}

} // namespace
