/*
 * Element-wise loops over lines of pixels and frequency bins: summing and tapering pixels,
 * accumulating magnitudes, applying gains, and writing results back as 16-bit pixels. The
 * functions keep no state between calls and work on the caller's arrays, some updating them in
 * place. Gain scaling and change storing handle full vectors first, then finish the remainder with
 * scalar code that does the same arithmetic, so a sample's result does not depend on which part
 * handles it.
 */
#include "filters/gridremoval/GridVectors.h"

#include <cmath>

#include "filters/gridremoval/GridLines.h"
#include "filters/gridremoval/GridTranspose.h"

namespace gridremoval {

WIDEST_VECTORS uint64_t SumPixels(const uint16_t* x, int32_t n)
{
    // 32-bit partial sums over blocks of 65536 pixels, which cannot overflow, so the loop vectorises.
    constexpr int32_t kBlock = 65536;
    uint64_t sum = 0;
    // A full block of the largest pixels sums to 65536 * 65535 = 4294901760, just under 2^32.
    for (int32_t from = 0; from < n; from += kBlock) {
        // Comparing n - from, not from + kBlock, with n keeps the test from overflowing for n near
        // the int32_t limit.
        const int32_t to = n - from < kBlock ? n : from + kBlock;
        uint32_t part = 0;
        for (int32_t i = from; i < to; ++i)
            part += x[i];
        sum += part;
    }
    return sum;
}

WIDEST_VECTORS void TaperLine(const uint16_t* x, float mean, const float* taper, int32_t n, float* line)
{
    for (int32_t i = 0; i < n; ++i)
        line[i] = (static_cast<float>(x[i]) - mean) * taper[i];
}

WIDEST_VECTORS void AddMagnitudes(const fftwf_complex* bins, int32_t h, float* sum)
{
    // Adds to what sum already holds, so magnitudes build up over calls and the caller sets the
    // starting values.
    for (int32_t k = 0; k < h; ++k)
        sum[k] += std::sqrt(bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]);
}

namespace {

typedef float Gain8 __attribute__((vector_size(32)));
typedef double Gain4 __attribute__((vector_size(32)));

// bins[k] *= gain[k], k < n: the gains of a vector doubled in registers onto the bins' real and
// imaginary parts, which stay interleaved.
template <typename V, typename Real, typename Complex>
__attribute__((always_inline)) inline void ScaleInterleaved(Complex* bins, const Real* gain, int32_t n)
{
    // One vector of gains serves kLanes bins, which fill two vectors of interleaved parts: lo and
    // hi.
    constexpr int32_t kLanes = sizeof(V) / sizeof(Real);
    Real* b = &bins[0][0];
    int32_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        V g, lo, hi;
        // memcpy loads and stores put no alignment demand on the arrays.
        __builtin_memcpy(&g, gain + k, sizeof g);
        __builtin_memcpy(&lo, b + 2 * k, sizeof lo);
        __builtin_memcpy(&hi, b + 2 * k + kLanes, sizeof hi);
        if constexpr (kLanes == 8) {
            // Each gain appears twice, for the real and the imaginary part: lo, holding bins k to
            // k + 3, is multiplied by g0 g0 g1 g1 g2 g2 g3 g3.
            lo *= __builtin_shufflevector(g, g, 0, 0, 1, 1, 2, 2, 3, 3);
            hi *= __builtin_shufflevector(g, g, 4, 4, 5, 5, 6, 6, 7, 7);
        } else {
            lo *= __builtin_shufflevector(g, g, 0, 0, 1, 1);
            hi *= __builtin_shufflevector(g, g, 2, 2, 3, 3);
        }
        __builtin_memcpy(b + 2 * k, &lo, sizeof lo);
        __builtin_memcpy(b + 2 * k + kLanes, &hi, sizeof hi);
    }
    // The last n % kLanes bins; with n = 13 and eight lanes, bins 8 to 12.
    for (; k < n; ++k) {
        bins[k][0] *= gain[k];
        bins[k][1] *= gain[k];
    }
}

} // namespace

WIDEST_VECTORS void ScaleBins(fftwf_complex* bins, const float* gain, int32_t n)
{
    ScaleInterleaved<Gain8>(bins, gain, n);
}

WIDEST_VECTORS void ScaleBins(fftw_complex* bins, const double* gain, int32_t n)
{
    ScaleInterleaved<Gain4>(bins, gain, n);
}

WIDEST_VECTORS void StoreScaled(uint16_t* out, const float* real, float scale, int32_t n)
{
    StorePixels<float>(out, n, [&](int32_t i) { return real[i] * scale + 0.5f; });
}

namespace {

typedef double Vec4 __attribute__((vector_size(32)));
typedef float Vec4f __attribute__((vector_size(16)));
// Eight 32-bit integers, not 8-bit ones: wide enough for any pixel value and matching the lanes of
// Vec8f.
typedef int32_t Int8 __attribute__((vector_size(32)));
typedef uint16_t Pixel8 __attribute__((vector_size(16)));

// px[0 .. 7] = the pixels of the values v (the rounding half already added), as StorePixel stores
// them. Vectors pass by reference only: a vector argument of this width would change with the build.
__attribute__((always_inline)) inline void StoreEight(uint16_t* px, const Vec8f& v)
{
    Pixel8 old;
    __builtin_memcpy(&old, px, sizeof old);
    const Vec8f zero = Vec8f{} + 0.0f;
    // Limiting comes before the integer conversion, which is undefined for out-of-range floats. A
    // NaN fails both comparisons and becomes zero here, so it too converts safely.
    const Vec8f limited = v >= 65534.5f ? zero + 65535.0f : v > 0.5f ? v : zero;
    // All bits set in the lanes where v is NaN; those keep the pixel already stored.
    const Int8 kept = v != v;
    const Int8 pixel = kept ? __builtin_convertvector(old, Int8) : __builtin_convertvector(limited, Int8);
    const Pixel8 out = __builtin_convertvector(pixel, Pixel8);
    __builtin_memcpy(px, &out, sizeof out);
}

// px[0 .. 7] = the pixels of px + change + 0.5.
__attribute__((always_inline)) inline void AddEight(uint16_t* px, const Vec8f& change)
{
    Pixel8 old;
    __builtin_memcpy(&old, px, sizeof old);
    // With pixel 100 and change -0.6 the value is 99.9, which truncates to 99, the nearest pixel
    // to 99.4.
    StoreEight(px, __builtin_convertvector(__builtin_convertvector(old, Int8), Vec8f) + change + 0.5f);
}

} // namespace

WIDEST_VECTORS void StoreChange(uint16_t* out, const double* change, double scale, int32_t n)
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Vec4 first, second;
        __builtin_memcpy(&first, change + i, sizeof first);
        __builtin_memcpy(&second, change + i + 4, sizeof second);
        // The product is taken in double and only then narrowed, in the same order as the scalar
        // tail below.
        const Vec4f lo = __builtin_convertvector(first * scale, Vec4f);
        const Vec4f hi = __builtin_convertvector(second * scale, Vec4f);
        AddEight(out + i, __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7));
    }
    // The tail starts at out + i, so k counts from there and the lambda adds i back to index the
    // full arrays.
    StorePixels<float>(out + i, n - i, [&](int32_t k) {
        return static_cast<float>(out[i + k]) + static_cast<float>(change[i + k] * scale) + 0.5f;
    });
}

} // namespace gridremoval
