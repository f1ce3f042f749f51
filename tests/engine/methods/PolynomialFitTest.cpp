// Least-squares polynomial fit of the splice gain correction.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/methods/PolynomialFit.h"

namespace {

// Samples start at step rather than 0, so with the default step x[i] is i + 1, the same 1-based
// position at which FitSpliceGainPolynomial evaluates out[i].
std::vector<double> Ramp(int32_t n, double step = 1.0)
{
    std::vector<double> x;
    for (int32_t i = 1; i <= n; ++i)
        x.push_back(i * step);
    return x;
}

template <class F>
std::vector<double> Apply(const std::vector<double>& x, F f)
{
    std::vector<double> y;
    for (double v : x)
        y.push_back(f(v));
    return y;
}

} // namespace

TEST(PolynomialFit, SolvesWithPartialPivoting)
{
    // Rows are stored one after another and sum to 6, 15 and 25, so the solution is 1, 1, 1. The
    // last element is 10 because 9 would make the rows linearly dependent.
    double a[] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    double b[] = {6, 15, 25};
    double s[3] = {};
    ASSERT_TRUE(SolveLinearSystem(3, a, s, b));
    for (double v : s)
        EXPECT_NEAR(v, 1.0, 1e-12);

    // The second row is twice the first, so elimination leaves 2 - 0.5 * 4 = 0 as the last pivot.
    // The right-hand side agrees with both rows, yet a system without a unique solution must still
    // be refused.
    double singular[] = {1, 2, 2, 4};
    double rhs[] = {1, 2};
    double out[2] = {};
    EXPECT_FALSE(SolveLinearSystem(2, singular, out, rhs));
}

TEST(PolynomialFit, EvaluatesCoefficients)
{
    PolyFitResult r;
    // Coefficients run from the constant term upwards: at x = 2 this gives 1 + 2 * 2 + 3 * 4 = 17.
    // The reverse order would give 11.
    r.c = {1, 2, 3};
    r.count = 3;
    EXPECT_DOUBLE_EQ(EvalPolynomial(&r, 2.0), 17.0);
    EXPECT_DOUBLE_EQ(EvalPolynomial(&r, -1.5), 1.0 - 3.0 + 6.75);
    const PolyFitResult empty;
    EXPECT_DOUBLE_EQ(EvalPolynomial(&empty, 2.0), 0.0);
}

TEST(PolynomialFit, DegreeSelection)
{
    // A cubic is reproduced by every degree that fits a cubic; a line cannot follow it.
    const std::vector<double> x = Ramp(20);
    const auto cubic = [](double v) { return 1.0 + 0.5 * v - 0.05 * v * v + 0.003 * v * v * v; };
    const std::vector<double> y = Apply(x, cubic);
    // Degree 100 would need 101 coefficients from 20 samples, and too few samples produce zeros,
    // so a match here means the degree is limited before the fit.
    for (int32_t degree : {2, 3, 9, 100}) {
        SCOPED_TRACE(degree);
        std::vector<float> out(20);
        FitSpliceGainPolynomial(x, y, degree, out.data(), 20);
        for (int32_t i = 1; i <= 20; ++i)
            EXPECT_NEAR(out[i - 1], cubic(i), 1e-4);
    }
    std::vector<float> line(20);
    FitSpliceGainPolynomial(x, y, 1, line.data(), 20);
    EXPECT_GT(std::fabs(line[0] - cubic(1)), 0.1);

    // A degree below 1 means no correction, not a constant fit through the mean. The 9.0 prefill
    // shows that the zeros are really written.
    for (int32_t degree : {0, -2}) {
        std::vector<float> out(20, 9.0f);
        FitSpliceGainPolynomial(x, y, degree, out.data(), 20);
        EXPECT_EQ(out, std::vector<float>(20, 0.0f));
    }
}

TEST(PolynomialFit, EvaluatesAtLineNumbersAndUsesTheCommonSamples)
{
    // Samples at x = 2, 4, 6, ... of y = 3 + 2x; the result is read at 1, 2, 3, ...
    const std::vector<double> x = Ramp(10, 2.0);
    std::vector<double> y = Apply(x, [](double v) { return 3.0 + 2.0 * v; });
    // x keeps ten entries while y has six, so the count must come from the shorter vector. The
    // samples used end at x = 12, and the first output, at x = 1, lies before the first sample: 3
    // + 2 * 1 = 5.
    y.resize(6); // only the first six samples take part
    std::vector<float> out(12);
    FitSpliceGainPolynomial(x, y, 1, out.data(), 12);
    for (int32_t i = 1; i <= 12; ++i)
        EXPECT_NEAR(out[i - 1], 3.0 + 2.0 * i, 1e-5);
}

TEST(PolynomialFit, FewerSamplesThanCoefficientsWriteZeros)
{
    const std::vector<double> x = Ramp(3);
    const std::vector<double> y = {10, 11, 12};
    std::vector<float> out(3, 5.0f);
    // Degree 5 has six unknowns for three samples. The fit does not fall back to a lower degree;
    // it overwrites the prefilled 5.0 with zeros, so no offset results.
    FitSpliceGainPolynomial(x, y, 5, out.data(), 3);
    EXPECT_EQ(out, std::vector<float>(3, 0.0f));
    PolyFitResult r;
    EXPECT_FALSE(PolyFitNormalEquations(x.data(), y.data(), 3, 5, &r));
    EXPECT_EQ(r.count, 0);
    // Three samples are just enough for the three coefficients of degree 2. The refused call
    // before it left count at 0, and the same result object can be filled afterwards.
    EXPECT_TRUE(PolyFitNormalEquations(x.data(), y.data(), 3, 2, &r));
    EXPECT_EQ(r.count, 3);
}

TEST(PolynomialFit, QuinticOverAFullDetectorHeight)
{
    // The normal equations of degree 5 on x up to 3072 are badly conditioned: a smooth profile is
    // still followed to a fraction of a level.
    const std::vector<double> x = Ramp(3072);
    const auto profile = [](double v) { return 12.0 + 8.0 * std::sin(v / 1000.0); };
    const std::vector<double> y = Apply(x, profile);
    std::vector<float> out(3072);
    FitSpliceGainPolynomial(x, y, 5, out.data(), 3072);
    // The step of 97 checks 32 positions, from 1 to 3008, spread over the rise from 12 to about 20
    // and the fall back.
    for (int32_t i = 1; i <= 3072; i += 97)
        EXPECT_NEAR(out[i - 1], profile(i), 0.05);
}
