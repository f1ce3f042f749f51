// The Ostrel (residual-image) drivers: the model factor, the correction of the held frame, the
// smoothing, the level and the final pass.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/methods/DriverRig.h"

using drivertest::Frame;
using drivertest::PowerModel;
using drivertest::Rig;
using Params = CCalibrationMethods::OstrelParams;

namespace {

// 3 x 3 held frame: 600 with a hot centre of 9000; offset 100 leaves 500 and 8900.
Frame HeldFrame()
{
    Frame held(9, 600);
    held[4] = 9000;
    return held;
}

} // namespace

TEST(OstrelDriver, ModelFactor)
{
    struct Case {
        uint16_t model;
        double t, a, b, c, d, k, expected;
    } cases[] = {
        {1, 4.0, 2.0, 0.5, 1.0, 0.0, 0.1, 0.5},
        {0, 0.0, 2.0, 0.7, 3.0, 0.3, 1.0, 5.0}, // C + A at t = 0
        {2, 1.0, 2.0, -1.0, 3.0, -2.0, 2.0, 2.0 * (3.0 * std::exp(-2.0) + 2.0 * std::exp(-1.0))},
    };
    for (const Case& c : cases) {
        Params p;
        p.Model = c.model;
        p.T = c.t;
        p.A = c.a;
        p.B = c.b;
        p.C = c.c;
        p.D = c.d;
        p.K = c.k;
        EXPECT_DOUBLE_EQ(CCalibrationMethods::OstrelFactor(p), c.expected);
    }
}

TEST(OstrelDriver, RawResidualGivesTheLevelAndCorrectsTheFrame)
{
    Rig r(4, 4, 14);
    Frame residual(16, 50);
    // The sum is 15 x 50 + 30 = 780, and 780 / 16 = 48.75. The level is an integer, so the
    // fraction is dropped.
    residual[5] = 30; // mean 48.75, kept as 48
    Params p = PowerModel(residual.data());
    Frame f = r.Filled(1000);
    double factor = 0.0;
    uint16_t level = 0;
    // Each pixel gains (level - residual) x factor, so pixels whose residual lies above the level
    // get darker and those below it get brighter.
    r.m.ApplyOstrelRaw(f.data(), &p, &factor, &level);
    EXPECT_DOUBLE_EQ(factor, 0.5);
    EXPECT_EQ(level, 48);
    Frame expected(16, 999); // (48 - 50) x 0.5 + 1000
    expected[5] = 1009;      // (48 - 30) x 0.5 + 1000
    EXPECT_EQ(f, expected);
    EXPECT_EQ(residual[5], 30); // the residual is used as it stands
}

// The held frame is corrected like the current frame by whichever gain is loaded; every variant
// here maps the offset-corrected pixel onto itself.
TEST(OstrelDriver, HeldFrameIsCorrectedSmoothedAndDrivesTheCorrection)
{
    enum GainKind { kNone, kOnePoint, kMultiPoint, kPortable };
    for (GainKind kind : {kNone, kOnePoint, kMultiPoint, kPortable}) {
        SCOPED_TRACE(kind);
        Rig r(3, 3, 14);
        // All four kinds must reach the same corrected held frame, so that one set of expected
        // values serves them all: 600 - 100 = 500, or 600 - 101 + 1 = 500 with the applier.
        r.SetPreOffset(kind == kPortable ? 101 : 100); // the fake applier adds 1 back
        drivertest::FakeGainApplier* applier = nullptr;
        if (kind == kOnePoint)
            r.SetGain({1000}, {1000});
        else if (kind == kMultiPoint)
            r.SetGain({1000, 2000}, {1000, 2000});
        else if (kind == kPortable)
            applier = r.UsePortableGain();
        Frame held = HeldFrame();
        Frame residual(9, 0);
        Params p = PowerModel(residual.data());
        Frame f = r.Filled(1000);
        double factor = 0.0;
        uint16_t level = 0;
        // The steps build on each other: held is corrected in place, its smoothed copy goes into
        // the residual buffer, the mean of that gives the level, and level and residual then
        // correct the frame.
        r.m.ApplyOstrel(f.data(), &p, held.data(), &factor, &level);

        Frame correctedHeld(9, 500);
        correctedHeld[4] = 8900;
        EXPECT_EQ(held, correctedHeld);
        // Only the centre has a full 3 x 3 neighbourhood. The border pixels keep 500; averaging
        // them too would have let the hot centre raise them.
        Frame smoothed(9, 500);
        smoothed[4] = 1433; // (8 x 500 + 8900) / 9
        EXPECT_EQ(residual, smoothed);
        EXPECT_EQ(level, 603); // (8 x 500 + 1433) / 9
        EXPECT_DOUBLE_EQ(factor, 0.5);
        // The border gains 103 x 0.5 = 51.5, and 1051.5 is cut to 1051. The centre loses 830 x 0.5
        // = 415.
        Frame expected(9, 1051); // (603 - 500) x 0.5 + 1000, truncated
        expected[4] = 585;       // (603 - 1433) x 0.5 + 1000
        EXPECT_EQ(f, expected);
        if (applier != nullptr) {
            // One call shows that only the held frame goes through the gain here; the current
            // frame is taken as it comes.
            EXPECT_EQ(applier->calls, 1);
            EXPECT_TRUE(applier->argsAllZero);
        }
    }
}

TEST(OstrelDriver, DefectMapRepairsTheHeldFrame)
{
    struct Case {
        const char* name;
        bool modified;
        bool markTemplate;
        bool markWorking;
        bool repaired;
    } cases[] = {
        {"template map", false, true, false, true},
        {"working map of a modified frame", true, false, true, true},
        {"working map while not modified", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(3, 3, 14);
        r.SetPreOffset(100);
        r.SetGain({1000}, {1000});
        r.m.Defect = std::make_unique<DefectCorrectionData>();
        DefectCorrectionData& d = *r.m.Defect;
        d.TemplateMap.assign(9, 0);
        d.WorkingMap.assign(9, 0);
        d.TemplateMap[4] = c.markTemplate ? 1 : 0;
        d.WorkingMap[4] = c.markWorking ? 1 : 0;
        // The working map counts only while this flag is set. In the third case the mark is in the
        // working map but the flag is off, so the hot centre stays.
        d.Modified = c.modified;
        Frame held = HeldFrame();
        Frame residual(9, 0);
        Params p = PowerModel(residual.data());
        Frame f = r.Filled(1000);
        uint16_t level = 0;
        // The factor is not wanted here, and a null pointer for it is accepted.
        r.m.ApplyOstrel(f.data(), &p, held.data(), nullptr, &level);
        if (c.repaired) {
            // The centre is replaced from neighbours that are all 500, which makes the held frame
            // flat. Level and residual are then equal, so the correction is zero and the frame
            // keeps 1000.
            EXPECT_EQ(held, Frame(9, 500));
            EXPECT_EQ(level, 500);
            EXPECT_EQ(f, Frame(9, 1000));
        } else {
            EXPECT_EQ(held[4], 8900);
            // The unrepaired centre of 8900 is smoothed to 1433 and lifts the mean from 500 to
            // 603.
            EXPECT_EQ(level, 603);
        }
    }
}

TEST(OstrelDriver, LeavesTheFrameWithoutPreOffsetOrBuffers)
{
    Rig r(3, 3, 14);
    Frame held = HeldFrame();
    Frame residual(9, 0);
    Params p = PowerModel(residual.data());
    Frame f = r.Filled(1000);
    // Start values that no successful call here would give, so the checks at the end show that
    // refused calls do not write their outputs.
    double factor = -1.0;
    uint16_t level = 7;
    // This call has to come before SetPreOffset, since the missing pre-offset is the only reason
    // for it to refuse.
    r.m.ApplyOstrel(f.data(), &p, held.data(), &factor, &level); // no pre-offset frame
    r.SetPreOffset(100);
    r.m.ApplyOstrel(f.data(), &p, nullptr, &factor, &level);
    r.m.ApplyOstrel(f.data(), nullptr, held.data(), &factor, &level);
    Params same = p;
    // The residual buffer must not be the held frame itself: smoothing writes to one while its
    // input is the other.
    same.ResidualFrame = held.data();
    r.m.ApplyOstrel(f.data(), &same, held.data(), &factor, &level);
    Params none = p;
    none.ResidualFrame = nullptr;
    r.m.ApplyOstrelRaw(f.data(), &none, &factor, &level);
    EXPECT_EQ(f, r.Filled(1000));
    // An unchanged held frame shows that the refusals come before its in-place correction has
    // begun.
    EXPECT_EQ(held, HeldFrame());
    EXPECT_EQ(factor, -1.0);
    EXPECT_EQ(level, 7);
}

TEST(OstrelDriver, AFactorThatIsNotFiniteLeavesTheFrame)
{
    Rig r(4, 4, 14);
    Frame residual(16, 50);
    residual[3] = 10;
    Params p = PowerModel(residual.data());
    p.T = -1.0; // (-1)^0.5
    Frame f = r.Filled(1000);
    double factor = 0.0;
    uint16_t level = 0;
    // The factor and the level are still reported, the level as (15 x 50 + 10) / 16 = 47.5 cut to
    // 47. Only the pixel pass is left out, because a NaN factor would turn each pixel into NaN
    // before its conversion to an integer.
    r.m.ApplyOstrelRaw(f.data(), &p, &factor, &level);
    EXPECT_TRUE(std::isnan(factor));
    EXPECT_EQ(level, 47);
    EXPECT_EQ(f, r.Filled(1000));
}
