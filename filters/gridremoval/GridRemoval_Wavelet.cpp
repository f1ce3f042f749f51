// The double-precision wavelet-Fourier filters: the part of the processed area that carries the
// grid is separated with a single-level wavelet transform, notched in its Fourier spectrum, and
// the change is added to the frame.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "filters/gridremoval/GridLaneRun.h"
#include "filters/gridremoval/GridLines.h"
#include "filters/gridremoval/GridRemovalState.h"
#include "filters/gridremoval/GridTranspose.h"
#include "filters/gridremoval/GridVectors.h"
#include "filters/gridremoval/GridWavelet.h"

namespace gridremoval {

int64_t ComponentScratchSize(int32_t n, int32_t taps)
{
    const int64_t extended = int64_t{n} + 2 * (int64_t{taps} - 1);
    const int64_t phase = extended / 2 + 1;
    const int64_t coefficients = (int64_t{n} + taps - 1) / 2 + 1;
    const int64_t half = int64_t{n} / 2 + 1;
    return 2 * phase + coefficients + 2 * half;
}

int32_t BandQuadCount(int32_t width, int32_t taps)
{
    const int32_t strips = (width + kStripColumns - 1) / kStripColumns;
    return strips + (taps / 2 + 6) / 4 - 1;
}

int64_t WaveletScratchSize(int32_t longest, int32_t taps)
{
    const int64_t rows =
        int64_t{kStripColumns} * 4 * BandQuadCount(longest, taps) + ComponentScratchSize(longest, taps);
    const int64_t strip = int64_t{kStripColumns} * longest + ColumnScratchSize(longest, taps);
    return std::max({rows, strip, ComponentScratchSize(longest, taps)});
}

namespace {

// 32 bytes of Real, in one register of the widest vectors (two of the baseline).
template <typename Real>
struct Wide;
template <>
struct Wide<double> {
    typedef double V __attribute__((vector_size(32)));
};
template <>
struct Wide<float> {
    typedef float V __attribute__((vector_size(32)));
};

// Outputs kept in registers while the taps run over them: eight vectors for one sum per output,
// four for two.
constexpr int32_t kVectors = 8;
constexpr int32_t kVectorsOfTwo = 4;

// Vectors pass by reference only: a vector argument of this width would change with the build.
template <typename V, typename Real>
__attribute__((always_inline)) inline void Load(V& v, const Real* p)
{
    __builtin_memcpy(&v, p, sizeof v);
}

template <typename V, typename Real>
__attribute__((always_inline)) inline void Store(Real* p, const V& v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

template <typename V, typename Real>
__attribute__((always_inline)) inline void Splat(V& v, Real x)
{
    v = V{} + x;
}

// out[j] = sum over s < taps of a[j + s] * ta[2s] + b[j + s] * ta[2s + 1], j < count; each sum
// taken tap after tap, as the one-output loop of the tail takes it.
template <typename Real>
__attribute__((always_inline)) inline void CorrelatePairs(const Real* a, const Real* b, const Real* ta, int32_t taps,
                                                          int64_t count, Real* out)
{
    using V = typename Wide<Real>::V;
    constexpr int64_t kLanes = sizeof(V) / sizeof(Real);
    int64_t j = 0;
    for (; j + kVectors * kLanes <= count; j += kVectors * kLanes) {
        V acc[kVectors];
        for (V& v : acc)
            Splat(v, Real(0));
        for (int32_t s = 0; s < taps; ++s) {
            V t0, t1;
            Splat(t0, ta[2 * s]);
            Splat(t1, ta[2 * s + 1]);
            for (int32_t q = 0; q < kVectors; ++q) {
                V x, y;
                Load(x, a + j + s + q * kLanes);
                Load(y, b + j + s + q * kLanes);
                acc[q] += x * t0 + y * t1;
            }
        }
        for (int32_t q = 0; q < kVectors; ++q)
            Store(out + j + q * kLanes, acc[q]);
    }
    for (; j < count; ++j) {
        Real acc = 0;
        for (int32_t s = 0; s < taps; ++s)
            acc += a[j + s] * ta[2 * s] + b[j + s] * ta[2 * s + 1];
        out[j] = acc;
    }
}

// outA[j] = sum over s < taps of a[j + s] * ta[s], j < countA, and outB[j] likewise with tb,
// j < countB (countB <= countA): both from one pass over a. Interleaved (float sums only), the
// sums go as doubles into outD instead: outD[2j] = outA[j], outD[2j + 1] = outB[j].
template <typename Real, bool kInterleaved = false>
__attribute__((always_inline)) inline void CorrelateTwo(const Real* a, const Real* ta, const Real* tb, int32_t taps,
                                                        int64_t countA, int64_t countB, Real* outA, Real* outB,
                                                        double* outD = nullptr)
{
    using V = typename Wide<Real>::V;
    constexpr int64_t kLanes = sizeof(V) / sizeof(Real);
    int64_t j = 0;
    for (; j + kVectorsOfTwo * kLanes <= countB; j += kVectorsOfTwo * kLanes) {
        V accA[kVectorsOfTwo];
        V accB[kVectorsOfTwo];
        for (int32_t q = 0; q < kVectorsOfTwo; ++q) {
            Splat(accA[q], Real(0));
            Splat(accB[q], Real(0));
        }
        for (int32_t s = 0; s < taps; ++s) {
            V t0, t1;
            Splat(t0, ta[s]);
            Splat(t1, tb[s]);
            for (int32_t q = 0; q < kVectorsOfTwo; ++q) {
                V x;
                Load(x, a + j + s + q * kLanes);
                accA[q] += x * t0;
                accB[q] += x * t1;
            }
        }
        for (int32_t q = 0; q < kVectorsOfTwo; ++q) {
            if constexpr (kInterleaved) {
                static_assert(std::is_same_v<Real, float>);
                typedef double Vec4d __attribute__((vector_size(32)));
                const V lo = __builtin_shufflevector(accA[q], accB[q], 0, 8, 1, 9, 2, 10, 3, 11);
                const V hi = __builtin_shufflevector(accA[q], accB[q], 4, 12, 5, 13, 6, 14, 7, 15);
                double* to = outD + 2 * (j + q * kLanes);
                Store(to, __builtin_convertvector(__builtin_shufflevector(lo, lo, 0, 1, 2, 3), Vec4d));
                Store(to + 4, __builtin_convertvector(__builtin_shufflevector(lo, lo, 4, 5, 6, 7), Vec4d));
                Store(to + 8, __builtin_convertvector(__builtin_shufflevector(hi, hi, 0, 1, 2, 3), Vec4d));
                Store(to + 12, __builtin_convertvector(__builtin_shufflevector(hi, hi, 4, 5, 6, 7), Vec4d));
            } else {
                Store(outA + j + q * kLanes, accA[q]);
                Store(outB + j + q * kLanes, accB[q]);
            }
        }
    }
    for (; j < countA; ++j) {
        Real accA = 0;
        Real accB = 0;
        for (int32_t s = 0; s < taps; ++s) {
            accA += a[j + s] * ta[s];
            accB += a[j + s] * tb[s];
        }
        if constexpr (kInterleaved) {
            outD[2 * j] = accA;
            if (j < countB)
                outD[2 * j + 1] = accB;
        } else {
            outA[j] = accA;
            if (j < countB)
                outB[j] = accB;
        }
    }
}

// Each precision built for the widest vectors and the baseline (the bodies inlined into each); neither contracts into
// fused multiply-adds, so both give the same sums.
WIDEST_VECTORS void Correlate(const double* a, const double* b, const double* ta, int32_t taps, int64_t count,
                              double* out)
{
    CorrelatePairs(a, b, ta, taps, count, out);
}

WIDEST_VECTORS void Correlate(const float* a, const float* b, const float* ta, int32_t taps, int64_t count, float* out)
{
    CorrelatePairs(a, b, ta, taps, count, out);
}

WIDEST_VECTORS void Correlate(const double* a, const double* ta, const double* tb, int32_t taps, int64_t countA,
                              int64_t countB, double* outA, double* outB)
{
    CorrelateTwo(a, ta, tb, taps, countA, countB, outA, outB);
}

WIDEST_VECTORS void Correlate(const float* a, const float* ta, const float* tb, int32_t taps, int64_t countA,
                              int64_t countB, float* outA, float* outB)
{
    CorrelateTwo(a, ta, tb, taps, countA, countB, outA, outB);
}

WIDEST_VECTORS void Correlate(const float* a, const float* ta, const float* tb, int32_t taps, int64_t countA,
                              int64_t countB, double* out)
{
    CorrelateTwo<float, true>(a, ta, tb, taps, countA, countB, nullptr, nullptr, out);
}

// BandComponent in the precision Real, from samples of type In into values of type Out. Decompose and
// Component are built into each version of their callers.
// The band's reconstruction filter in the precision Real.
template <typename Real>
void TapsOf(const WaveletFilterBank& bank, bool high, Real* rec)
{
    for (int32_t t = 0; t < bank.length; ++t)
        rec[t] = static_cast<Real>(high ? bank.recHigh[t] : bank.recLow[t]);
}

// The floor((n + F - 1) / 2) decomposition coefficients of line x (n samples, sample i at
// x[i * xStride]) into coefficients; scratch takes the two phases of the extended line.
template <typename Real, typename In>
__attribute__((always_inline)) inline void Decompose(const In* x, int32_t n, int32_t F, const Real* rec, size_t xStride,
                                                     Real* scratch, Real* coefficients)
{
    const int32_t half = F / 2;
    const int64_t extended = int64_t{n} + 2 * (F - 1);
    const int64_t phase = extended / 2 + 1;
    const int64_t nc = (int64_t{n} + F - 1) / 2;
    Real* even = scratch;     // e[2m]
    Real* odd = even + phase; // e[2m + 1]
    // The extended line e[q] = x[q - (F - 1)], mirrored at both ends, split into its two phases;
    // F - 1 is odd, so the line's even samples land in the odd phase. Only the F - 1 samples at
    // each end go through the mirror.
    auto put = [&](int64_t q, Real v) {
        Real* to = q % 2 == 0 ? even : odd;
        to[q / 2] = v;
    };
    for (int32_t t = 0; t < F - 1; ++t) {
        put(t, static_cast<Real>(x[HalfSampleIndex(int64_t{t} - (F - 1), n) * xStride]));
        put(int64_t{F} - 1 + n + t, static_cast<Real>(x[HalfSampleIndex(int64_t{n} + t, n) * xStride]));
    }
    int64_t u = 0;
    if constexpr (std::is_same_v<In, uint16_t> && std::is_same_v<Real, float>) {
        // Four pairs of pixels at a time, split in registers.
        typedef uint16_t Pixel8 __attribute__((vector_size(16)));
        typedef int32_t Int4 __attribute__((vector_size(16)));
        typedef float Vec4f __attribute__((vector_size(16)));
        // Through 32-bit integers, which the vector conversions take.
        auto toFloat = [](const auto& p4) { return __builtin_convertvector(__builtin_convertvector(p4, Int4), Vec4f); };
        for (; xStride == 1 && 2 * u + 8 <= n; u += 4) {
            Pixel8 p;
            __builtin_memcpy(&p, x + 2 * u, sizeof p);
            const Vec4f first = toFloat(__builtin_shufflevector(p, p, 0, 2, 4, 6));
            const Vec4f second = toFloat(__builtin_shufflevector(p, p, 1, 3, 5, 7));
            __builtin_memcpy(odd + half - 1 + u, &first, sizeof first);
            __builtin_memcpy(even + half + u, &second, sizeof second);
        }
    }
    for (int64_t v = u; v < (int64_t{n} + 1) / 2; ++v)
        odd[half - 1 + v] = static_cast<Real>(x[2 * v * xStride]);
    for (int64_t v = u; v < int64_t{n} / 2; ++v)
        even[half + v] = static_cast<Real>(x[(2 * v + 1) * xStride]);
    // c[j] = sum over t of e[2j + 1 + t] * dec[F - 1 - t], dec reversed being rec; split by the
    // parity of t into two correlations over contiguous j.
    Correlate(odd, even + 1, rec, half, nc, coefficients);
}

// BandComponent in the precision Real, from samples of type In into values of type Out. Decompose and
// Component are built into each version of their callers.
template <typename Real, typename In, typename Out>
__attribute__((always_inline)) inline void Component(const In* x, int32_t n, const WaveletFilterBank& bank, bool high,
                                                     Out* out, Real* scratch, size_t xStride)
{
    const int32_t F = bank.length;
    const int32_t half = F / 2;
    Real rec[WaveletFilterBank::kMaxLength];
    TapsOf(bank, high, rec);
    const int64_t extended = int64_t{n} + 2 * (F - 1);
    const int64_t phase = extended / 2 + 1;
    const int64_t nc = (int64_t{n} + F - 1) / 2;
    const int64_t outEvenCount = (int64_t{n} + 1) / 2;
    const int64_t outOddCount = int64_t{n} / 2;
    Real* coefficients = scratch + 2 * phase;
    Real* outEven = coefficients + nc + 1;
    Real* outOdd = outEven + outEvenCount;
    Decompose(x, n, F, rec, xStride, scratch, coefficients);
    // Reconstruction from this band alone: the coefficients at the even positions, convolved with
    // rec, samples F - 2 .. F - 2 + n - 1. Even and odd outputs each correlate c with half the taps.
    Real evenTaps[WaveletFilterBank::kMaxLength / 2] = {};
    Real oddTaps[WaveletFilterBank::kMaxLength / 2] = {};
    for (int32_t s = 0; s < half; ++s) {
        evenTaps[s] = rec[F - 2 - 2 * s];
        oddTaps[s] = rec[F - 1 - 2 * s];
    }
    if constexpr (std::is_same_v<Real, float> && std::is_same_v<Out, double>) {
        // Even and odd outputs interleaved in registers, straight into out.
        Correlate(coefficients, evenTaps, oddTaps, half, outEvenCount, outOddCount, out);
        return;
    }
    Correlate(coefficients, evenTaps, oddTaps, half, outEvenCount, outOddCount, outEven, outOdd);
    for (int64_t u = 0; u < outOddCount; ++u) {
        out[2 * u] = outEven[u];
        out[2 * u + 1] = outOdd[u];
    }
    if (n % 2 != 0)
        out[n - 1] = outEven[outEvenCount - 1];
}

} // namespace

void BandComponent(const double* x, int32_t n, const WaveletFilterBank& bank, bool high, double* out, double* scratch,
                   size_t xStride)
{
    Component(x, n, bank, high, out, scratch, xStride);
}

WIDEST_VECTORS void BandComponent(const uint16_t* x, int32_t n, const WaveletFilterBank& bank, bool high, double* out,
                                  float* scratch)
{
    Component(x, n, bank, high, out, scratch, 1);
}

WIDEST_VECTORS void BandCoefficients(const uint16_t* x, int32_t n, const WaveletFilterBank& bank, bool high,
                                     float* coefficients, float* scratch)
{
    float rec[WaveletFilterBank::kMaxLength];
    TapsOf(bank, high, rec);
    Decompose(x, n, bank.length, rec, 1, scratch, coefficients);
}

namespace {

typedef float Vec4f __attribute__((vector_size(16)));
typedef double Vec4d __attribute__((vector_size(32)));

// Coefficients s .. s+3 of the eight in lo and hi (s <= 4), in registers.
template <int S>
__attribute__((always_inline)) inline Vec4f Window(const Vec4f& lo, const Vec4f& hi)
{
    return __builtin_shufflevector(lo, hi, S, S + 1, S + 2, S + 3);
}

template <int S>
__attribute__((always_inline)) inline void AddTap(const Vec4f& lo, const Vec4f& hi, const Vec4f* evenTaps,
                                                  const Vec4f* oddTaps, Vec4f& even, Vec4f& odd)
{
    const Vec4f x = Window<S>(lo, hi);
    even += x * evenTaps[S];
    odd += x * oddTaps[S];
}

} // namespace

WIDEST_VECTORS void ReconstructStrip(const float* quads, size_t quadStride, int32_t rows, const WaveletFilterBank& bank,
                                     bool high, float* strip)
{
    const int32_t F = bank.length;
    const int32_t half = F / 2;
    if (half > kStripTaps)
        return;
    float rec[WaveletFilterBank::kMaxLength];
    TapsOf(bank, high, rec);
    // Missing taps of a shorter filter stay 0.
    Vec4f evenTaps[kStripTaps] = {};
    Vec4f oddTaps[kStripTaps] = {};
    for (int32_t s = 0; s < half; ++s) {
        Splat(evenTaps[s], rec[F - 2 - 2 * s]);
        Splat(oddTaps[s], rec[F - 1 - 2 * s]);
    }
    for (int32_t r = 0; r < rows; ++r) {
        // Coefficients 0 .. 7 of the row from this strip's quad on, in two registers.
        Vec4f lo, hi;
        Load(lo, quads + static_cast<size_t>(r) * 4);
        Load(hi, quads + quadStride + static_cast<size_t>(r) * 4);
        Vec4f even, odd;
        Splat(even, 0.0f);
        Splat(odd, 0.0f);
        AddTap<0>(lo, hi, evenTaps, oddTaps, even, odd);
        AddTap<1>(lo, hi, evenTaps, oddTaps, even, odd);
        AddTap<2>(lo, hi, evenTaps, oddTaps, even, odd);
        AddTap<3>(lo, hi, evenTaps, oddTaps, even, odd);
        AddTap<4>(lo, hi, evenTaps, oddTaps, even, odd);
        Store(strip + static_cast<size_t>(r) * kStripColumns, __builtin_shufflevector(even, odd, 0, 4, 1, 5));
        Store(strip + static_cast<size_t>(r) * kStripColumns + 4, __builtin_shufflevector(even, odd, 2, 6, 3, 7));
    }
}

int64_t ColumnScratchSize(int32_t n, int32_t taps)
{
    return (int64_t{n} + taps - 1) / 2 * kStripColumns;
}

WIDEST_VECTORS void ColumnComponent(const float* strip, int32_t n, const WaveletFilterBank& bank, bool high,
                                    float* scratch, double* lines, size_t pitch)
{
    using V = Wide<float>::V;
    static_assert(sizeof(V) == kStripColumns * sizeof(float));
    constexpr int32_t kBlock = 4; // outputs of independent sums in flight
    const int32_t F = bank.length;
    const int32_t half = F / 2;
    float rec[WaveletFilterBank::kMaxLength];
    for (int32_t t = 0; t < F; ++t)
        rec[t] = static_cast<float>(high ? bank.recHigh[t] : bank.recLow[t]);
    const int64_t nc = (int64_t{n} + F - 1) / 2;
    auto row = [&](int64_t r) { return strip + static_cast<size_t>(r) * kStripColumns; };
    auto coefficient = [&](int64_t j) { return scratch + static_cast<size_t>(j) * kStripColumns; };

    // Decomposition: c[j] = sum over t of e[2j + 1 + t] * rec[t], e[q] the strip row q - (F - 1)
    // mirrored into the strip. Coefficients jLo .. jHi read no mirrored row.
    const int64_t jLo = half - 1;
    const int64_t jHi = (int64_t{n} - 2) / 2;
    for (int64_t j = 0; j < nc;) {
        if (j >= jLo && j + kBlock - 1 <= jHi) {
            const float* base = row(2 * j + 2 - F);
            V acc[kBlock];
            for (V& v : acc)
                Splat(v, 0.0f);
            for (int32_t t = 0; t < F; ++t) {
                V tap;
                Splat(tap, rec[t]);
                for (int32_t k = 0; k < kBlock; ++k) {
                    V x;
                    Load(x, base + static_cast<size_t>(t + 2 * k) * kStripColumns);
                    acc[k] += x * tap;
                }
            }
            for (int32_t k = 0; k < kBlock; ++k)
                Store(coefficient(j + k), acc[k]);
            j += kBlock;
            continue;
        }
        V acc;
        Splat(acc, 0.0f);
        for (int32_t t = 0; t < F; ++t) {
            V tap, x;
            Splat(tap, rec[t]);
            Load(x, row(HalfSampleIndex(2 * j + 1 + t - (F - 1), n)));
            acc += x * tap;
        }
        Store(coefficient(j), acc);
        ++j;
    }

    // Reconstruction: row 2u = sum over s of c[u + s] * rec[F - 2 - 2s], row 2u + 1 likewise with
    // rec[F - 1 - 2s]; each row's eight values into the eight lines.
    const int64_t evenCount = (int64_t{n} + 1) / 2;
    for (int64_t u = 0; u < evenCount; u += kBlock) {
        const int32_t block = static_cast<int32_t>(std::min<int64_t>(kBlock, evenCount - u));
        V even[kBlock];
        V odd[kBlock];
        for (int32_t k = 0; k < kBlock; ++k) {
            Splat(even[k], 0.0f);
            Splat(odd[k], 0.0f);
        }
        for (int32_t s = 0; s < half; ++s) {
            V te, to;
            Splat(te, rec[F - 2 - 2 * s]);
            Splat(to, rec[F - 1 - 2 * s]);
            for (int32_t k = 0; k < block; ++k) {
                V x;
                Load(x, coefficient(u + k + s));
                even[k] += x * te;
                odd[k] += x * to;
            }
        }
        const size_t r0 = static_cast<size_t>(2 * u);
        if (block == kBlock && static_cast<int64_t>(r0) + 2 * kBlock <= n) {
            // Rows r0 .. r0+7 transposed in registers into eight values of each line.
            Vec8f rowsOf[8];
            for (int32_t k = 0; k < kBlock; ++k) {
                rowsOf[2 * k] = even[k];
                rowsOf[2 * k + 1] = odd[k];
            }
            Vec8f linesOf[8];
            Transpose8(rowsOf, linesOf);
            for (int32_t b = 0; b < kStripColumns; ++b) {
                const Vec4f lo = __builtin_shufflevector(linesOf[b], linesOf[b], 0, 1, 2, 3);
                const Vec4f hi = __builtin_shufflevector(linesOf[b], linesOf[b], 4, 5, 6, 7);
                const Vec4d first = __builtin_convertvector(lo, Vec4d);
                const Vec4d second = __builtin_convertvector(hi, Vec4d);
                double* line = lines + static_cast<size_t>(b) * pitch + r0;
                Store(line, first);
                Store(line + 4, second);
            }
            continue;
        }
        for (int32_t k = 0; k < block; ++k) {
            const size_t r = static_cast<size_t>(2 * (u + k));
            const bool last = static_cast<int64_t>(r) + 1 >= n;
            for (int32_t b = 0; b < kStripColumns; ++b) {
                double* line = lines + static_cast<size_t>(b) * pitch;
                line[r] = even[k][b];
                if (!last)
                    line[r + 1] = odd[k][b];
            }
        }
    }
}

namespace {

// The upper half of a gain is built over k = 0 .. m-1 and mirrored onto the lower half; the last
// entry of an odd length stays 1.
template <typename Factor>
void BuildMirroredGain(double* gain, int32_t n, Factor factor)
{
    const int32_t m = n / 2;
    std::fill(gain, gain + n, 1.0);
    const double step = 0.5 / (m - 1);
    for (int32_t k = 0; k < m; ++k)
        gain[m + k] = factor(gain[m + k], k * step);
    for (int32_t k = 0; k < m; ++k)
        gain[k] = gain[2 * m - 1 - k];
}

} // namespace

void BuildBandGain(double* gain, int32_t n, const double* notches, int32_t notchCount)
{
    // The mirrored upper half at f stands for bin frequency 0.5 - f.
    BuildMirroredGain(gain, n, [&](double g, double f) {
        for (int32_t i = 0; i < notchCount; ++i) {
            const double d = f - (0.5 - notches[i]);
            g = d == 0.0 ? 0.0 : g / (1.0 + 0.02 / (d * d));
        }
        return g;
    });
}

void BuildDetailGain(double* gain, int32_t n, double peak, double width, bool ratioNotch)
{
    const bool notch = width > 0.0 && std::isfinite(width);
    BuildMirroredGain(gain, n, [&](double g, double f) {
        if (!notch)
            return g;
        const double d = f + peak - 0.5;
        if (d == 0.0)
            return 0.0;
        return ratioNotch ? g / (1.0 + 2.0 * width * width / (d * d))
                          : g * (1.0 - std::exp(-(d / width) * (d / width)));
    });
}

namespace {

// Lines 0 .. count-1 of the lane's double batch (n samples each) through forward, the gain on bins
// 0 .. n/2, inverse; each line ends as n times the filtered line.
void FilterBatchD(const GridRemovalState& s, GridLane& lane, const FftPlan<double>& forward,
                  const FftPlan<double>& inverse, int32_t n, int32_t count)
{
    forward.Execute(lane.RealD.data(), lane.BinsD.data());
    const double* g = s.WaveletGain.data();
    for (int32_t b = 0; b < count; ++b) {
        ScaleBins(lane.BinsD.data() + static_cast<size_t>(b) * s.BinPitchD, g, n / 2 + 1);
    }
    inverse.Execute(lane.BinsD.data(), lane.RealD.data());
}

double* BatchLineD(const GridRemovalState& s, GridLane& lane, int32_t b)
{
    return lane.RealD.data() + static_cast<size_t>(b) * s.RealPitchD;
}

} // namespace

void SuppressGridWaveletBand(GridRemovalState& s, uint16_t* frame)
{
    if (!s.CanSuppress() || frame == nullptr || s.Direction != GridDirection::Columns)
        return;
    const WaveletFilterBank& bank = Sym5Bank();
    const int32_t width = s.AreaWidth;
    const int32_t height = s.AreaHeight;
    // The half-sample mirror must fill the extension from the line itself.
    if (width < bank.length - 1 || height < bank.length - 1)
        return;

    // Every mode notches the grid frequencies where the detection reports them.
    double notches[2];
    int32_t notchCount = 0;
    for (int32_t i = 0; i < 2; ++i) {
        if (s.Peaks[i] > 0.0f)
            notches[notchCount++] = s.Peaks[i];
    }
    BuildBandGain(s.WaveletGain.data(), height, notches, notchCount);

    // The change, filtered less unfiltered component, is the inverse of the spectrum times (gain - 1).
    for (int32_t k = 0; k < height; ++k)
        s.WaveletGain[static_cast<size_t>(k)] -= 1.0;

    const size_t stride = static_cast<size_t>(s.FrameWidth);
    uint16_t* origin = frame + static_cast<size_t>(s.AreaTop) * stride + s.AreaLeft;
    float* quads = s.WaveletBuffer.data();
    // The row pass keeps the rows' low-pass coefficients by quads: quad m holds coefficients
    // 4m .. 4m+3 of rows 0 .. H'-1, four per row (zeros beyond the row's). The column strip k
    // (columns 8k .. 8k+7) reconstructs its part of the rows' components from quads k, k+1, ...
    const int32_t strips = (width + kStripColumns - 1) / kStripColumns;
    const int32_t quadCount = BandQuadCount(width, bank.length);
    const size_t quad = static_cast<size_t>(height) * 4;
    const int32_t coefficientPitch = 4 * quadCount;
    ForEachLane(s, height, [&](int32_t l, int32_t first, int32_t count) {
        // kStripColumns rows at a time, so that each quad takes whole cache lines.
        float* rows = s.Lanes[static_cast<size_t>(l)].WaveletScratch.data();
        float* work = rows + static_cast<size_t>(kStripColumns) * coefficientPitch;
        const int32_t nc = (width + bank.length - 1) / 2;
        for (int32_t r0 = first; r0 < first + count; r0 += kStripColumns) {
            const int32_t n = std::min(kStripColumns, first + count - r0);
            for (int32_t i = 0; i < n; ++i) {
                float* c = rows + static_cast<size_t>(i) * coefficientPitch;
                BandCoefficients(origin + static_cast<size_t>(r0 + i) * stride, width, bank, false, c, work);
                std::fill(c + nc, c + coefficientPitch, 0.0f);
            }
            for (int32_t m = 0; m < quadCount; ++m) {
                float* to = quads + m * quad + static_cast<size_t>(r0) * 4;
                for (int32_t i = 0; i < n; ++i)
                    __builtin_memcpy(to + 4 * i, rows + static_cast<size_t>(i) * coefficientPitch + 4 * m,
                                     4 * sizeof(float));
            }
        }
    });
    // Each strip: its part of the rows' low-pass components, the high-pass component of its columns,
    // one batch notched along the columns, and the change onto the pixels, which move through the
    // lane's tile kTileColumns columns at a time.
    const double scale = 1.0 / height;
    constexpr int32_t kStripsPerTile = kTileColumns / kStripColumns;
    const size_t tilePitch = TilePitch<uint16_t>(height);
    ForEachLane(s, strips, [&](int32_t l, int32_t first, int32_t count) {
        GridLane& lane = s.Lanes[static_cast<size_t>(l)];
        float* low = lane.WaveletScratch.data();
        float* work = low + quad * 2;
        uint16_t* tile = lane.Tile.data();
        // The columns of the group of strips from k0 on.
        auto groupColumnsOf = [&](int32_t k0) {
            const int32_t group = std::min(kStripsPerTile, first + count - k0);
            return std::min(group * kStripColumns, width - k0 * kStripColumns);
        };
        GatherColumns(origin, stride, first * kStripColumns, groupColumnsOf(first), height, tile);
        for (int32_t k0 = first; k0 < first + count; k0 += kStripsPerTile) {
            const int32_t g0 = k0 * kStripColumns;
            const int32_t group = std::min(kStripsPerTile, first + count - k0);
            const int32_t groupColumns = groupColumnsOf(k0);
            for (int32_t k = k0; k < k0 + group; ++k) {
                const int32_t c0 = k * kStripColumns;
                const int32_t columns = std::min(kStripColumns, width - c0);
                ReconstructStrip(quads + k * quad, quad, height, bank, false, low);
                ColumnComponent(low, height, bank, true, work, lane.RealD.data(), static_cast<size_t>(s.RealPitchD));
                FilterBatchD(s, lane, s.ColumnForward, s.ColumnInverse, height, columns);
                for (int32_t b = 0; b < columns; ++b)
                    StoreChange(tile + static_cast<size_t>(c0 - g0 + b) * tilePitch, BatchLineD(s, lane, b), scale,
                                height);
            }
            // A following group comes straight after this one's columns: out and in in one sweep.
            const int32_t next = k0 + kStripsPerTile;
            if (next < first + count)
                ExchangeColumns(tile, g0, groupColumns, groupColumnsOf(next), height, origin, stride);
            else
                ScatterColumns(tile, g0, groupColumns, height, origin, stride);
        }
    });
}

void SuppressGridWaveletDetail(GridRemovalState& s, uint16_t* frame, bool ratioNotch)
{
    if (!s.CanSuppress() || frame == nullptr)
        return;
    const WaveletFilterBank& bank = Sym20Bank();
    const bool rows = s.Direction == GridDirection::Rows;
    // Even line lengths and counts: a last odd sample or line stays as it is.
    const int32_t length = rows ? s.WaveletWidth : s.WaveletHeight;
    const int32_t lineCount = (rows ? s.AreaHeight : s.AreaWidth) & ~1;
    const double notchWidth = s.Params.MagicNum * 0.001;
    if (length < bank.length - 1 || !(notchWidth > 0.0))
        return;
    BuildDetailGain(s.WaveletGain.data(), length, s.Peaks[0], notchWidth, ratioNotch);
    // Filtered less unfiltered detail is the inverse of the detail's spectrum times (gain - 1).
    for (int32_t k = 0; k < length; ++k)
        s.WaveletGain[static_cast<size_t>(k)] -= 1.0;

    const FftPlan<double>& forward = rows ? s.RowForward : s.ColumnForward;
    const FftPlan<double>& inverse = rows ? s.RowInverse : s.ColumnInverse;
    const double scale = 1.0 / length;
    ForEachLane(s, lineCount, [&](int32_t l, int32_t first, int32_t count) {
        GridLane& lane = s.Lanes[static_cast<size_t>(l)];
        ForEachBatch(frame, static_cast<size_t>(s.FrameWidth), s.AreaLeft, s.AreaTop, rows, first, count, length,
                     lane.Tile.data(), kTileColumns, true, [&](int32_t, uint16_t* const* lines, int32_t n) {
                         for (int32_t b = 0; b < n; ++b)
                             BandComponent(lines[b], length, bank, true, BatchLineD(s, lane, b),
                                           lane.WaveletScratch.data());
                         FilterBatchD(s, lane, forward, inverse, length, n);
                         for (int32_t b = 0; b < n; ++b)
                             StoreChange(lines[b], BatchLineD(s, lane, b), scale, length);
                     });
    });
}

} // namespace gridremoval
