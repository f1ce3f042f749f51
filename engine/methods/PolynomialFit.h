#pragma once
// Least-squares polynomial fit by normal equations, as the splice gain correction uses it.
#include <array>
#include <cstdint>
#include <vector>

// Coefficients c[0..count-1] of a fitted polynomial; c[k] multiplies x^k.
struct PolyFitResult {
    static constexpr int32_t kMaxCoefficients = 9; // degree 8
    std::array<double, kMaxCoefficients> c{};
    int32_t count = 0;
};

// out[i-1] = fitted value at x = i for i = 1..n. Degree 0 (or below) writes zeros; degrees 1 and
// 4 to 8 are used as given, 2, 3 and anything above 8 fit a cubic. The fit takes the first
// min(|x|, |y|) samples. A fit that cannot be solved (fewer samples than coefficients, a zero
// pivot, a result that is not finite) also writes zeros.
void FitSpliceGainPolynomial(const std::vector<double>& x, const std::vector<double>& y, int32_t degree, float* out,
                             int32_t n);

// Least-squares coefficients of degree d (0..8) for n samples. False, with an empty result, when
// the system cannot be solved.
bool PolyFitNormalEquations(const double* x, const double* y, int32_t n, int32_t d, PolyFitResult* result);

// Solves A s = b for an m x m matrix stored row after row, by Gauss elimination with partial
// pivoting (the first row on ties) and back substitution. A and b are destroyed. False when a
// pivot is zero or the solution is not finite; s is then unspecified.
bool SolveLinearSystem(int32_t m, double* a, double* s, double* b);

// Sum of c[k] x^k, each power by repeated squaring; 0 for an empty result.
double EvalPolynomial(const PolyFitResult* result, double x);
