// The local residual fit against hand values and a direct exact computation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/filters/odml/OdmlRig.h"

namespace {

__extension__ typedef __int128 Int128;

// Direct computation at one pixel through the state's mirror, D formed exactly in 128 bits.
struct DirectFit {
    // The state and the frame are referenced, not copied, so both must outlive this object.
    OdmlState& st;
    const uint16_t* src;
    // Half widths, kept signed because the loops start at -B and -A; the tests cast their unsigned
    // shapes.
    int A, B;
    double K;

    template <typename F>
    void Taps(int y, int x, F&& f) const
    {
        for (int dy = -B; dy <= B; ++dy) {
            for (int dx = -A; dx <= A; ++dx) {
                // A window with both half widths non-zero takes every second column, so A = 2
                // reads x - 4, x - 2, x, x + 2 and x + 4. Purely horizontal windows read adjacent
                // columns.
                f(st.Offset(y + dy, x + (B > 0 && A > 0 ? 2 * dx : dx)));
            }
        }
    }
    int64_t Taps() const { return (2 * A + 1) * static_cast<int64_t>(2 * B + 1); }
    void Coefficients(int y, int x, double& a, double& b) const
    {
        int64_t s1 = 0;
        Int128 s2 = 0;
        Taps(y, x, [&](int32_t p) {
            s1 += src[p];
            // The cast comes before the product because 65535 * 65535 does not fit in an int.
            s2 += static_cast<Int128>(src[p]) * src[p];
        });
        const int64_t n = Taps();
        // D is n squared times the variance, and E below is n squared times K, so a is variance /
        // (variance + K) and b is (1 - a) times the mean. The subtraction is done in integers, so
        // D is rounded only once, on conversion.
        const double d = static_cast<double>(n * s2 - static_cast<Int128>(s1) * s1);
        const double e = K * static_cast<double>(n * n);
        a = d / (e + d);
        b = (e / (e + d)) * static_cast<double>(s1) / static_cast<double>(n);
    }
    double Residual(int y, int x) const
    {
        double sa = 0;
        double sb = 0;
        // Each pixel is covered by the windows centred on its own taps, so their coefficients are
        // averaged before the fit is applied to it. The offset p is already inside the frame, and
        // dividing by the width recovers its row and column.
        Taps(y, x, [&](int32_t p) {
            const int32_t w = st.Width;
            double a = 0;
            double b = 0;
            Coefficients(p / w, p % w, a, b);
            sa += a;
            sb += b;
        });
        const double I = src[static_cast<size_t>(y) * st.Width + x];
        return I - (I * sa + sb) / static_cast<double>(Taps());
    }
};

TEST(OdmlLocalFit, VerticalThreeTapsOnAStep)
{
    OdmlRig rig(PlainParams(), 4, 7);
    TestFrame f(4, 7, 100);
    f.Row(3, 130);
    RunLocalResidual(f.data(), 0, 1, 65535, 0, 0.0);
    // Windows centred on rows 2, 3 and 4 each hold 100, 100 and 130: D = 1800, E = 589815, a =
    // 0.0030425. Row 3 is fitted as 110 + 20a, leaving 19.939150. Row 2 averages two such windows
    // with a flat one, and row 1 has just one of them, hence half the residual.
    const double expected[7] = {0, -3.323192, -6.646383, 19.939150, -6.646383, -3.323192, 0};
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR(rig.residual(y, x), expected[y], 1e-6) << y << "," << x;
        }
    }
}

TEST(OdmlLocalFit, FlatFramesHaveNoResidualInEveryShape)
{
    struct Shape {
        unsigned A, B;
    };
    for (uint16_t v : {uint16_t{0}, uint16_t{1234}, uint16_t{65535}}) {
        for (const Shape s : {Shape{0, 3}, Shape{2, 0}, Shape{2, 3}}) {
            OdmlRig rig(PlainParams(), 24, 16);
            TestFrame f(24, 16, v);
            for (auto& r : rig.st().ResidualPlane) {
                // A value no flat frame can give, so a zero afterwards shows that the pixel was
                // written.
                r = 99.0;
            }
            RunLocalResidual(f.data(), s.A, s.B, 65535, 0, 0.0);
            for (double r : rig.st().ResidualPlane) {
                ASSERT_EQ(r, 0.0) << v << " " << s.A << "x" << s.B;
            }
            // This call takes no frame and starts from a plane that is already zero, so the loop
            // after it checks that the plane stays zero.
            RunLocalResidualF64(s.A, s.B, 65535);
            for (double r : rig.st().ResidualPlane) {
                ASSERT_EQ(r, 0.0) << v << " " << s.A << "x" << s.B;
            }
        }
    }
}

TEST(OdmlLocalFit, LargeValuesMatchTheExactComputation)
{
    struct Shape {
        unsigned A, B;
    };
    std::mt19937 rng(7);
    for (const Shape s : {Shape{2, 3}, Shape{1, 4}, Shape{0, 3}, Shape{3, 0}}) {
        OdmlRig rig(PlainParams(), 30, 20);
        TestFrame f(30, 20);
        f.FillRandom(rng, 40000, 65535);
        RunLocalResidual(f.data(), s.A, s.B, 65535, 0, 0.0);
        const DirectFit direct{rig.st(), f.data(), static_cast<int>(s.A), static_cast<int>(s.B), 65535.0};
        for (int y = 0; y < 20; y += 3) {
            for (int x = 0; x < 30; x += 2) {
                const double want = direct.Residual(y, x);
                // The absolute term keeps the tolerance usable where the residual is close to
                // zero.
                EXPECT_NEAR(rig.residual(y, x), want, 1e-9 * std::fabs(want) + 1e-9) << y << "," << x;
            }
        }
    }
}

// 7 x 255 taps of values near 65535: n*S2 passes 2^53, so D is formed in 128 bits (the same form
// serves windows up to 511 x 511, where n*S2 passes 2^63 and n^2 passes 2^31).
TEST(OdmlLocalFit, WideWindowsStayExact)
{
    OdmlRig rig(PlainParams(), 40, 256);
    TestFrame f(40, 256);
    std::mt19937 rng(3);
    f.FillRandom(rng, 60000, 65535);
    RunLocalResidual(f.data(), 3, 127, 7, 0, 0.0);
    const DirectFit direct{rig.st(), f.data(), 3, 127, 7.0};
    // One direct residual visits 1785 * 1785 taps, about 3.2 million, so only two corners and two
    // inner pixels are compared.
    for (const auto& [y, x] : {std::pair{0, 0}, std::pair{128, 20}, std::pair{255, 39}, std::pair{100, 7}}) {
        const double want = direct.Residual(y, x);
        EXPECT_NEAR(rig.residual(y, x), want, 1e-9 * std::fabs(want) + 1e-9) << y << "," << x;
    }
}

TEST(OdmlLocalFit, NonPositiveRegularisationKeepsFiniteCoefficients)
{
    // The five-tap windows holding the 900 have D = 640000, and K = -1 adds only -25 to it. In the
    // form of DirectFit the larger magnitudes turn E + D negative, so both signs of the
    // denominator are tried.
    for (int k : {-1, -65535, -2147483647}) {
        OdmlRig rig(PlainParams(), 16, 16);
        TestFrame f(16, 16, 500);
        f(5, 5) = 900;
        RunLocalResidual(f.data(), 0, 2, k, 0, 0.0);
        for (double r : rig.st().ResidualPlane) {
            ASSERT_TRUE(std::isfinite(r)) << k;
        }
        EXPECT_EQ(rig.residual(12, 12), 0.0); // a flat window: a = 0, b = the mean
    }
}

TEST(OdmlLocalFit, ThresholdModeSplitsBySign)
{
    OdmlRig rig(PlainParams(), 8, 9);
    TestFrame f(8, 9, 1000);
    f.Row(4, 1200);
    // Row 4 lies about 1.48 above its fit and row 3 about 0.49 below. Row 0 draws only on flat
    // windows, so its residual equals the threshold of 0 exactly.
    RunLocalResidual(f.data(), 0, 1, 100, 1, 0.0);
    EXPECT_EQ(rig.above(4, 3), 1);
    EXPECT_EQ(rig.below(4, 3), 0);
    EXPECT_EQ(rig.above(3, 3), 0);
    EXPECT_EQ(rig.below(3, 3), 1);
    EXPECT_EQ(rig.above(0, 0), 0); // r == T: in neither mask
    EXPECT_EQ(rig.below(0, 0), 0);
}

TEST(OdmlLocalFit, NoWindowWritesNothing)
{
    OdmlRig rig(PlainParams(), 8, 8);
    TestFrame f(8, 8, 1000);
    // An outlier keeps the frame from being flat, so an untouched plane is not just the result of
    // a flat input.
    f(3, 3) = 5;
    for (auto& r : rig.st().ResidualPlane) {
        r = 7.0;
    }
    RunLocalResidual(f.data(), 0, 0, 65535, 0, 0.0);
    RunLocalResidual(f.data(), 0, 0, 65535, 1, 0.0);
    for (double r : rig.st().ResidualPlane) {
        ASSERT_EQ(r, 7.0);
    }
    for (uint8_t m : rig.st().AboveMask) {
        ASSERT_EQ(m, 0);
    }
}

} // namespace
