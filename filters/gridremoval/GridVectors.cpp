#include "filters/gridremoval/GridVectors.h"

#include <cmath>

#include "filters/gridremoval/GridLines.h"

namespace gridremoval {

WIDEST_VECTORS uint64_t SumPixels(const uint16_t* x, int32_t n)
{
    // 32-bit partial sums over blocks of 65536 pixels, which cannot overflow, so the loop vectorises.
    constexpr int32_t kBlock = 65536;
    uint64_t sum = 0;
    for (int32_t from = 0; from < n; from += kBlock) {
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
    for (int32_t k = 0; k < h; ++k)
        sum[k] += std::sqrt(bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]);
}

WIDEST_VECTORS void ScaleBins(fftwf_complex* bins, const float* gain, int32_t n)
{
    for (int32_t k = 0; k < n; ++k) {
        bins[k][0] *= gain[k];
        bins[k][1] *= gain[k];
    }
}

WIDEST_VECTORS void ScaleBins(fftw_complex* bins, const double* gain, int32_t n)
{
    for (int32_t k = 0; k < n; ++k) {
        bins[k][0] *= gain[k];
        bins[k][1] *= gain[k];
    }
}

WIDEST_VECTORS void StoreScaled(uint16_t* out, const float* real, float scale, int32_t n)
{
    StorePixels<float>(out, n, [&](int32_t i) { return real[i] * scale + 0.5f; });
}

namespace {

typedef double Vec4 __attribute__((vector_size(32)));
typedef int64_t Mask4 __attribute__((vector_size(32)));
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef uint16_t Pixel4 __attribute__((vector_size(8)));

// Vectors pass by reference only: a vector argument of this width would change with the build.
__attribute__((always_inline)) inline void Load4(Vec4& v, const double* p)
{
    __builtin_memcpy(&v, p, sizeof v);
}

// Four rows of four lines transposed: t[i] holds row i of lines a[0] .. a[3].
__attribute__((always_inline)) inline void Transpose4(const Vec4 (&a)[4], Vec4 (&t)[4])
{
    const Vec4 t0 = __builtin_shuffle(a[0], a[1], Mask4{0, 4, 2, 6});
    const Vec4 t1 = __builtin_shuffle(a[0], a[1], Mask4{1, 5, 3, 7});
    const Vec4 t2 = __builtin_shuffle(a[2], a[3], Mask4{0, 4, 2, 6});
    const Vec4 t3 = __builtin_shuffle(a[2], a[3], Mask4{1, 5, 3, 7});
    t[0] = __builtin_shuffle(t0, t2, Mask4{0, 1, 4, 5});
    t[1] = __builtin_shuffle(t1, t3, Mask4{0, 1, 4, 5});
    t[2] = __builtin_shuffle(t0, t2, Mask4{2, 3, 6, 7});
    t[3] = __builtin_shuffle(t1, t3, Mask4{2, 3, 6, 7});
}

// px[0 .. 3] = the pixels of px + change * scale + 0.5, as StorePixel stores them.
__attribute__((always_inline)) inline void AddFour(uint16_t* px, const Vec4& change, double scale)
{
    Pixel4 old;
    __builtin_memcpy(&old, px, sizeof old);
    const Vec4 v = __builtin_convertvector(old, Vec4) + change * scale + 0.5;
    const Vec4 zero = Vec4{} + 0.0;
    const Vec4 limited = v >= 65534.5 ? zero + 65535.0 : v > 0.5 ? v : zero;
    const Int4 kept = __builtin_convertvector(v != v, Int4);
    const Int4 pixel = kept ? __builtin_convertvector(old, Int4) : __builtin_convertvector(limited, Int4);
    const Pixel4 out = __builtin_convertvector(pixel, Pixel4);
    __builtin_memcpy(px, &out, sizeof out);
}

} // namespace

WIDEST_VECTORS void AddColumnChange(const double* lines, size_t pitch, int32_t columns, int32_t rows, double scale,
                                    uint16_t* image, size_t stride)
{
    auto line = [&](int32_t b) { return lines + static_cast<size_t>(b) * pitch; };
    int32_t r = 0;
    if (columns == 8) {
        // Blocks of four rows of the eight lines, transposed in registers into rows of eight.
        for (; r + 4 <= rows; r += 4) {
            Vec4 left[4], right[4], rowsLeft[4], rowsRight[4];
            for (int32_t b = 0; b < 4; ++b) {
                Load4(left[b], line(b) + r);
                Load4(right[b], line(b + 4) + r);
            }
            Transpose4(left, rowsLeft);
            Transpose4(right, rowsRight);
            for (int32_t i = 0; i < 4; ++i) {
                uint16_t* px = image + static_cast<size_t>(r + i) * stride;
                if (r + i + kStripAhead < rows)
                    __builtin_prefetch(px + kStripAhead * stride);
                AddFour(px, rowsLeft[i], scale);
                AddFour(px + 4, rowsRight[i], scale);
            }
        }
    }
    for (; r < rows; ++r) {
        uint16_t* px = image + static_cast<size_t>(r) * stride;
        StorePixels<double>(px, columns, [&](int32_t b) { return px[b] + line(b)[r] * scale + 0.5; });
    }
}

WIDEST_VECTORS void StoreChange(uint16_t* out, const double* change, double scale, int32_t n)
{
    StorePixels<double>(out, n, [&](int32_t i) { return out[i] + change[i] * scale + 0.5; });
}

} // namespace gridremoval
