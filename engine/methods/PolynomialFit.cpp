// Least-squares polynomial fit by normal equations.
#include "engine/methods/PolynomialFit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Fits a polynomial to samples by least squares and tabulates it at the positions 1 to n.
// FitSpliceGainPolynomial settles the degree, PolyFitNormalEquations condenses the samples into a
// small square system, SolveLinearSystem solves it, and EvalPolynomial computes each output value.
// A failure travels up as false and ends as an output of zeros.
double PowerBySquaring(double x, int32_t k)
{
    double result = 1.0;
    double square = x;
    // For k = 5, binary 101, the result takes x and then x^4, giving x^5. For k = 0 the loop is
    // skipped and the result is 1 even at x = 0, which the constant term relies on.
    while (k > 0) {
        if ((k & 1) != 0)
            result *= square;
        square *= square;
        k >>= 1;
    }
    return result;
}

} // namespace

bool SolveLinearSystem(int32_t m, double* a, double* s, double* b)
{
    if (m < 1 || a == nullptr || s == nullptr || b == nullptr)
        return false;
    const auto at = [a, m](int32_t row, int32_t col) -> double& {
        return a[static_cast<size_t>(row) * static_cast<size_t>(m) + static_cast<size_t>(col)];
    };
    for (int32_t k = 0; k + 1 < m; ++k) {
        // Taking the largest entry in the column as pivot keeps the elimination factors at
        // magnitude 1 or below, which limits rounding growth.
        int32_t p = k;
        for (int32_t i = k + 1; i < m; ++i) {
            if (std::fabs(at(i, k)) > std::fabs(at(p, k)))
                p = i;
        }
        if (p != k) {
            for (int32_t j = 0; j < m; ++j)
                std::swap(at(k, j), at(p, j));
            std::swap(b[k], b[p]);
        }
        const double pivot = at(k, k);
        if (pivot == 0.0 || !std::isfinite(pivot))
            return false;
        for (int32_t i = k + 1; i < m; ++i) {
            const double lead = at(i, k);
            // Starts right of the pivot column: the entries below the pivot are not zeroed, and
            // back substitution reads only those above the diagonal.
            for (int32_t j = k + 1; j < m; ++j)
                at(i, j) -= at(k, j) * lead / pivot;
            b[i] -= b[k] * lead / pivot;
        }
    }
    // Elimination stops before the last row, so its diagonal is first tested here; for m = 1 this
    // loop does all the work.
    for (int32_t i = m - 1; i >= 0; --i) {
        const double diagonal = at(i, i);
        if (diagonal == 0.0 || !std::isfinite(diagonal))
            return false;
        double known = 0.0;
        for (int32_t j = i + 1; j < m; ++j)
            known += at(i, j) * s[j];
        s[i] = (b[i] - known) / diagonal;
        if (!std::isfinite(s[i]))
            return false;
    }
    return true;
}

bool PolyFitNormalEquations(const double* x, const double* y, int32_t n, int32_t d, PolyFitResult* result)
{
    if (result == nullptr)
        return false;
    // Set before the checks, so a failed fit evaluates to 0 whatever the coefficient array holds.
    result->count = 0;
    const int32_t m = d + 1;
    // n samples with distinct x determine at most n coefficients: fewer make the system singular.
    if (x == nullptr || y == nullptr || d < 0 || m > PolyFitResult::kMaxCoefficients || n < m)
        return false;

    constexpr int32_t kMax = PolyFitResult::kMaxCoefficients;
    double sums[2 * kMax - 1] = {};
    double rhs[kMax] = {};
    for (int32_t i = 0; i < n; ++i) {
        double power = 1.0;
        // Matrix entry (j, k) is the sum of x^(j+k), so 2d + 1 sums fill the whole matrix. For x =
        // 1, 2, 3, y = 2, 4, 6 and d = 1 the sums are 3, 6, 14 and the right side is 12, 28, which
        // solves to c = 0, 2.
        for (int32_t k = 0; k <= 2 * d; ++k) {
            sums[k] += power;
            if (k <= d)
                rhs[k] += y[i] * power;
            power *= x[i];
        }
    }
    double a[kMax * kMax];
    for (int32_t j = 0; j < m; ++j) {
        for (int32_t k = 0; k < m; ++k)
            a[j * m + k] = sums[j + k];
    }
    if (!SolveLinearSystem(m, a, result->c.data(), rhs))
        return false;
    result->count = m;
    return true;
}

double EvalPolynomial(const PolyFitResult* result, double x)
{
    if (result == nullptr)
        return 0.0;
    double sum = 0.0;
    for (int32_t k = 0; k < result->count; ++k)
        sum += result->c[static_cast<size_t>(k)] * PowerBySquaring(x, k);
    return sum;
}

void FitSpliceGainPolynomial(const std::vector<double>& x, const std::vector<double>& y, int32_t degree, float* out,
                             int32_t n)
{
    if (out == nullptr || n < 1)
        return;
    // Zeroed first, so each early return below leaves a defined output.
    std::fill(out, out + n, 0.0f);
    if (degree <= 0)
        return;
    const int32_t d = (degree == 1 || (degree >= 4 && degree <= 8)) ? degree : 3;
    const auto samples = static_cast<int32_t>(std::min<size_t>({x.size(), y.size(), 0x7FFFFFFF}));
    PolyFitResult fit;
    if (!PolyFitNormalEquations(x.data(), y.data(), samples, d, &fit))
        return; // degree 0: no correction
    // Positions count from 1, so the sample x values must use the same scale; positions outside
    // the sampled range are extrapolated.
    for (int32_t i = 1; i <= n; ++i)
        out[i - 1] = static_cast<float>(EvalPolynomial(&fit, static_cast<double>(i)));
}
