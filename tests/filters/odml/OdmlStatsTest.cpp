// Row-stripe removal by the residual statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/filters/odml/OdmlRig.h"

namespace {

TEST(OdmlResidualStats, ConstantResidualOfARowIsRemovedExactly)
{
    for (bool dual : {false, true}) {
        OdmlParams p = PlainParams();
        p.IsDual = dual;
        OdmlRig rig(p, 300, 12);
        TestFrame f(300, 12, 1000);
        for (int x = 0; x < 300; ++x) {
            rig.residual(5, x) = 3.0;
        }
        RunResidualStats(f.data(), 64, 0, 65535, 0, dual);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 300; ++x) {
                ASSERT_EQ(f(y, x), y == 5 ? 997 : 1000) << dual << " " << y << "," << x;
            }
        }
    }
}

TEST(OdmlResidualStats, CorrectedValuesRoundHalfUpInsideTheRange)
{
    struct Case {
        double corrected;
        uint16_t stored;
    };
    for (const Case c : {Case{-0.3, 0}, Case{1000.49, 1000}, Case{1000.5, 1001}, Case{65535.2, 65535}, Case{-1e300, 0},
                         Case{1e300, 65535}}) {
        EXPECT_EQ(StoreCorrectedValue(c.corrected + 0.5, 77), c.stored) << c.corrected;
    }
    EXPECT_EQ(StoreCorrectedValue(std::numeric_limits<double>::quiet_NaN(), 77), 77);
    EXPECT_EQ(StoreCorrectedValue(std::numeric_limits<double>::infinity(), 77), 77);
}

// WL -2 with three taps: windows holding 0, 3, 3 have E + D = 0, so their coefficients are not
// finite; the pixels whose value is not finite keep their value.
TEST(OdmlResidualStats, NonFiniteCorrectionLeavesThePixel)
{
    OdmlRig rig(PlainParams(), 6, 3);
    TestFrame f(6, 3, 1000);
    const double r[6] = {0, 3, 3, 0, 3, 3};
    for (int x = 0; x < 6; ++x) {
        rig.residual(1, x) = r[x];
    }
    RunResidualStats(f.data(), 1, 0, -2, 0, false);
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(f(1, x), 1000) << x;
        EXPECT_EQ(f(0, x), 1000) << x;
    }
}

TEST(OdmlResidualStats, VariantsTreatClusterPixels)
{
    // Row 2: residual 8 at column 10 (a cluster pixel), 0 elsewhere; WC 2, plain.
    const auto run = [](unsigned wp) {
        OdmlRig rig(PlainParams(), 20, 5);
        TestFrame f(20, 5, 1000);
        rig.residual(2, 10) = 8.0;
        rig.cluster(2, 10) = 1;
        RunResidualStats(f.data(), 2, 0, 65535, wp, false);
        return f;
    };
    const TestFrame excluded = run(0);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(excluded(2, x), 1000) << x; // the cluster counts as 0 and keeps its own value
    }
    const TestFrame both = run(1);
    const TestFrame all = run(2);
    EXPECT_EQ(both(2, 10), all(2, 10));
    EXPECT_LT(all(2, 10), 1000);
    EXPECT_EQ(both(2, 9), 1000); // outside the cluster: statistics without it
    EXPECT_LT(all(2, 9), 1000);
    EXPECT_EQ(run(0)(2, 10), 1000);
}

TEST(OdmlResidualStats, NoHalfWindowOrWdLeavesTheFrame)
{
    OdmlRig rig(PlainParams(), 20, 5);
    TestFrame f(20, 5, 1000);
    for (auto& r : rig.st().ResidualPlane) {
        r = 5.0;
    }
    RunResidualStats(f.data(), 0, 0, 65535, 0, false);
    RunResidualStats(f.data(), 3, 1, 65535, 0, false);
    for (uint16_t v : f.pixels) {
        ASSERT_EQ(v, 1000);
    }
}

} // namespace
