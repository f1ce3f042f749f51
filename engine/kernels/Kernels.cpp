// Per-pixel correction kernels over u16 frames.
#include "engine/kernels/Kernels.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

// Every loop body below is inlined into two builds of each element-wise kernel: one for AVX2 and
// one for the x86-64 baseline (see the end of this section). Both run the same IEEE operations in
// the same order, without fused multiply-add, so they give the same results.
#define KERNEL_BODY [[gnu::always_inline]] inline

// Quotients are limited to +-2^20 before the conversion to int32: far outside every pixel range,
// so the limited result is the same, and the conversion can never overflow.
constexpr double kQuotientLimit = 1048576.0;

// Pixels per block of the gain kernels. Each block is done in two vectorisable passes over a small
// stack buffer: the quotients in double precision, limited there to a range that the conversion to
// 32-bit integers can take; then the conversion and the integer limits. Kept apart, the compiler
// cannot move the conversion in front of the double limits (which turns them into costly mask
// narrowing).
constexpr int32_t kBlock = 512;

// A zero denominator (the degenerate pixel, whose result is replaced by the base) is divided as 1:
// written as arithmetic, not as a select, so that the conversion stays unconditional.
KERNEL_BODY double SafeDenominator(int32_t den)
{
    return static_cast<double>(den + (den == 0));
}

// First pass, in double. Narrow mode: q = num / den limited to +-2^20. Both operands are exact
// integers with |num| < 2^53, so truncating the rounded quotient gives the integer division
// truncating toward zero. Wide mode: v = q + add, limited to [0, 65535], with v >= 65534.5 raised
// to 65535 (v <= 0.5 truncates to 0 by itself).
template <bool Wide>
KERNEL_BODY double GainQuotient(double q, int32_t add)
{
    if constexpr (Wide) {
        const double v = q + static_cast<double>(add);
        double c = v > 0.0 ? v : 0.0;
        c = c < 65535.0 ? c : 65535.0;
        return c >= 65534.5 ? 65535.0 : c;
    } else {
        const double c = q > -kQuotientLimit ? q : -kQuotientLimit;
        return c < kQuotientLimit ? c : kQuotientLimit;
    }
}

// Second pass, in 32-bit integers: wide mode truncates; narrow mode truncates, adds the offset
// term and limits to [0, maximum].
template <bool Wide>
KERNEL_BODY int32_t GainResult(double limited, int32_t add, int32_t maximum)
{
    const int32_t t = static_cast<int32_t>(limited);
    if constexpr (Wide) {
        return t;
    } else {
        int32_t r = t + add;
        r = r > 0 ? r : 0;
        return r < maximum ? r : maximum;
    }
}

template <bool Wide>
KERNEL_BODY void GainLoop(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, int32_t target, int32_t b,
                          int32_t maximum, int32_t n)
{
    const double scale = static_cast<double>(target - b);
    double q[kBlock];
    for (int32_t start = 0; start < n; start += kBlock) {
        const int32_t len = std::min(kBlock, n - start);
        const uint16_t* x = raw + start;
        const uint16_t* g = gain + start;
        uint16_t* out = dst + start;
        // Pass 1, double precision, selects only: vectorises.
        for (int32_t j = 0; j < len; ++j) {
            const int32_t den = static_cast<int32_t>(g[j]) - b;
            const double num = static_cast<double>(static_cast<int32_t>(x[j]) - b) * scale;
            q[j] = GainQuotient<Wide>(num / SafeDenominator(den), b);
        }
        // Pass 2, 32-bit integers, selects only: vectorises.
        for (int32_t j = 0; j < len; ++j) {
            const int32_t den = static_cast<int32_t>(g[j]) - b;
            const int32_t v = GainResult<Wide>(q[j], b, maximum);
            out[j] = static_cast<uint16_t>(den == 0 ? b : v);
        }
    }
}

template <bool Wide>
KERNEL_BODY void OffsetGainLoop(uint16_t* frame, const uint16_t* offset, const uint16_t* gain, int32_t target,
                                int32_t b, int32_t maximum, int32_t n)
{
    const double scale = static_cast<double>(target - b);
    double q[kBlock];
    for (int32_t start = 0; start < n; start += kBlock) {
        const int32_t len = std::min(kBlock, n - start);
        uint16_t* x = frame + start;
        const uint16_t* o = offset + start;
        const uint16_t* g = gain + start;
        // Pass 1, double precision, selects only: vectorises.
        for (int32_t j = 0; j < len; ++j) {
            const int32_t den = static_cast<int32_t>(g[j]) - b;
            const int32_t diff = static_cast<int32_t>(x[j]) - static_cast<int32_t>(o[j]);
            q[j] = GainQuotient<Wide>(static_cast<double>(diff) * scale / SafeDenominator(den), b);
        }
        // Pass 2, 32-bit integers, selects only: vectorises.
        for (int32_t j = 0; j < len; ++j) {
            const int32_t den = static_cast<int32_t>(g[j]) - b;
            const int32_t v = GainResult<Wide>(q[j], b, maximum);
            x[j] = static_cast<uint16_t>(den == 0 ? b : v);
        }
    }
}

// Multi-point gain: the segment of every pixel of a block is chosen in a few vectorisable passes
// over small stack arrays, then all pixels are finished in the two passes of the gain kernels.
constexpr int32_t kSegmentBlock = kBlock;

struct SegmentBlock {
    int32_t lo[kSegmentBlock];  // lower end of the segment in the gain planes
    int32_t hi[kSegmentBlock];  // upper end
    int32_t tlo[kSegmentBlock]; // target at the lower end (added after the division)
    int32_t thi[kSegmentBlock]; // target at the upper end
};

// mask ? a : b for a mask of all ones or zero, as bit arithmetic: the compiler cannot turn it into
// a branch (and sink the loads into it), so the selection loops vectorise.
KERNEL_BODY int32_t Blend(int32_t mask, int32_t a, int32_t b)
{
    return b ^ ((a ^ b) & mask);
}

// Sets the segment of every pixel of the block whose mask is set: lower end from a plane.
KERNEL_BODY void SelectSegment(SegmentBlock& s, const int32_t* take, const uint16_t* lo, const uint16_t* hi,
                               int32_t tlo, int32_t thi, int32_t len)
{
    // Selects over contiguous arrays: vectorises.
    for (int32_t j = 0; j < len; ++j) {
        const int32_t m = take[j];
        s.lo[j] = Blend(m, lo[j], s.lo[j]);
        s.hi[j] = Blend(m, hi[j], s.hi[j]);
        s.tlo[j] = Blend(m, tlo, s.tlo[j]);
        s.thi[j] = Blend(m, thi, s.thi[j]);
    }
}

// Same with the base as the lower end of both the plane and the target (proportional step).
KERNEL_BODY void SelectBaseSegment(SegmentBlock& s, const int32_t* take, int32_t b, const uint16_t* hi, int32_t thi,
                                   int32_t len)
{
    // Selects over contiguous arrays: vectorises.
    for (int32_t j = 0; j < len; ++j) {
        const int32_t m = take[j];
        s.lo[j] = Blend(m, b, s.lo[j]);
        s.hi[j] = Blend(m, hi[j], s.hi[j]);
        s.tlo[j] = Blend(m, b, s.tlo[j]);
        s.thi[j] = Blend(m, thi, s.thi[j]);
    }
}

template <bool Wide>
KERNEL_BODY void FinishSegments(uint16_t* frame, const SegmentBlock& s, int32_t b, int32_t maximum, int32_t len)
{
    double q[kSegmentBlock];
    // Pass 1, double precision, selects only: vectorises.
    for (int32_t j = 0; j < len; ++j) {
        const int32_t den = s.hi[j] - s.lo[j];
        const double num =
            static_cast<double>(static_cast<int32_t>(frame[j]) - s.lo[j]) * static_cast<double>(s.thi[j] - s.tlo[j]);
        q[j] = GainQuotient<Wide>(num / SafeDenominator(den), s.tlo[j]);
    }
    // Pass 2, 32-bit integers, selects only: vectorises.
    for (int32_t j = 0; j < len; ++j) {
        const int32_t den = s.hi[j] - s.lo[j];
        const int32_t v = GainResult<Wide>(q[j], s.tlo[j], maximum);
        frame[j] = static_cast<uint16_t>(den == 0 ? b : v);
    }
}

template <bool Wide>
KERNEL_BODY void MultiGainLoop(uint16_t* frame, int32_t points, const uint16_t* planes, const uint16_t* targets,
                               int32_t b, int32_t maximum, int32_t n, ptrdiff_t stride, bool byTargets)
{
    SegmentBlock s;
    int32_t take[kSegmentBlock]; // -1 where the segment applies, else 0
    const int32_t top = points - 1;
    for (int32_t start = 0; start < n; start += kSegmentBlock) {
        const int32_t len = std::min(kSegmentBlock, n - start);
        uint16_t* x = frame + start;
        auto plane = [&](int32_t k) { return planes + static_cast<ptrdiff_t>(k) * stride + start; };

        // Default: the top segment (k = P-1), or with method 1 above the last target the
        // proportional step through the base on the top plane (k = P).
        const uint16_t* below = plane(top - 1);
        const uint16_t* above = plane(top);
        for (int32_t j = 0; j < len; ++j) {
            s.lo[j] = below[j];
            s.hi[j] = above[j];
            s.tlo[j] = targets[top - 1];
            s.thi[j] = targets[top];
        }
        if (byTargets) {
            const int32_t last = targets[top];
            for (int32_t j = 0; j < len; ++j) {
                take[j] = -static_cast<int32_t>(static_cast<int32_t>(x[j]) > last);
            }
            SelectBaseSegment(s, take, b, plane(top), targets[top], len);
        }
        // The first matching segment wins: walk down from P-2 to 0, each match overriding.
        for (int32_t k = top - 1; k >= 0; --k) {
            const uint16_t* pk = plane(k);
            if (byTargets) {
                const int32_t tk = targets[k];
                for (int32_t j = 0; j < len; ++j) {
                    take[j] = -static_cast<int32_t>(static_cast<int32_t>(x[j]) <= tk);
                }
            } else {
                for (int32_t j = 0; j < len; ++j) {
                    take[j] = -static_cast<int32_t>(x[j] <= pk[j]);
                }
            }
            if (k == 0) {
                SelectBaseSegment(s, take, b, pk, targets[0], len);
            } else {
                SelectSegment(s, take, plane(k - 1), pk, targets[k - 1], targets[k], len);
            }
        }
        FinishSegments<Wide>(x, s, b, maximum, len);
    }
}

KERNEL_BODY void ClipBody(uint16_t* dst, const uint16_t* src, uint16_t limit, int32_t n)
{
    // Plain min over contiguous arrays: vectorises.
    for (int32_t i = 0; i < n; ++i) {
        dst[i] = src[i] < limit ? src[i] : limit;
    }
}

KERNEL_BODY void GainBody(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, int32_t target, int32_t b,
                          int32_t maximum, int32_t n)
{
    if (maximum == 0xFFFF) {
        GainLoop<true>(dst, raw, gain, target, b, maximum, n);
    } else {
        GainLoop<false>(dst, raw, gain, target, b, maximum, n);
    }
}

KERNEL_BODY void OffsetGainBody(uint16_t* frame, const uint16_t* offset, const uint16_t* gain, int32_t target,
                                int32_t b, int32_t maximum, int32_t n)
{
    if (maximum == 0xFFFF) {
        OffsetGainLoop<true>(frame, offset, gain, target, b, maximum, n);
    } else {
        OffsetGainLoop<false>(frame, offset, gain, target, b, maximum, n);
    }
}

KERNEL_BODY void OffsetBody(uint16_t* dst, const uint16_t* src, const uint16_t* offset, const int16_t* secondOffset,
                            int32_t b, int32_t maximum, int32_t n)
{
    if (secondOffset == nullptr) {
        // 32-bit integer lanes with min/max limits: vectorises.
        for (int32_t i = 0; i < n; ++i) {
            int32_t t = static_cast<int32_t>(src[i]) - static_cast<int32_t>(offset[i]) + b;
            t = t > 0 ? t : 0;
            dst[i] = static_cast<uint16_t>(t < maximum ? t : maximum);
        }
    } else {
        // Same shape with the signed second plane.
        for (int32_t i = 0; i < n; ++i) {
            int32_t t = static_cast<int32_t>(src[i]) - static_cast<int32_t>(offset[i]) + b -
                        static_cast<int32_t>(secondOffset[i]);
            t = t > 0 ? t : 0;
            dst[i] = static_cast<uint16_t>(t < maximum ? t : maximum);
        }
    }
}

KERNEL_BODY void MultiGainBody(uint16_t* frame, int32_t points, const uint16_t* planes, const uint16_t* targets,
                               int32_t b, int32_t maximum, int32_t n, ptrdiff_t stride, bool byTargets)
{
    if (maximum == 0xFFFF) {
        MultiGainLoop<true>(frame, points, planes, targets, b, maximum, n, stride, byTargets);
    } else {
        MultiGainLoop<false>(frame, points, planes, targets, b, maximum, n, stride, byTargets);
    }
}

KERNEL_BODY void OstrelBody(uint16_t* dst, const uint16_t* src, const uint16_t* smoothed, int32_t n, double factor,
                            int32_t level, double top)
{
    double t[kBlock];
    for (int32_t start = 0; start < n; start += kBlock) {
        const int32_t len = std::min(kBlock, n - start);
        const uint16_t* x = src + start;
        const uint16_t* m = smoothed + start;
        uint16_t* out = dst + start;
        // Pass 1, double precision: limited to [0, top] before the conversion (a NaN gives 0).
        for (int32_t j = 0; j < len; ++j) {
            const double v =
                static_cast<double>(level - static_cast<int32_t>(m[j])) * factor + static_cast<double>(x[j]);
            const double c = v > 0.0 ? v : 0.0;
            t[j] = c < top ? c : top;
        }
        // Pass 2: conversion, truncating toward zero.
        for (int32_t j = 0; j < len; ++j) {
            out[j] = static_cast<uint16_t>(static_cast<int32_t>(t[j]));
        }
    }
}

// The two builds of each kernel, and the choice between them (once per process, by the processor).
#define KERNEL_VARIANTS(name, params, args)                                                                            \
    KERNEL_AVX2 void name##Avx2 params                                                                                 \
    {                                                                                                                  \
        name##Body args;                                                                                               \
    }                                                                                                                  \
    void name##Baseline params                                                                                         \
    {                                                                                                                  \
        name##Body args;                                                                                               \
    }

#if defined(__x86_64__)
#define KERNEL_AVX2 __attribute__((target("avx2")))
bool ProcessorHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#else
#define KERNEL_AVX2
bool ProcessorHasAvx2()
{
    return false;
}
#endif

std::atomic<bool> g_baselineOnly{false};

bool UseAvx2()
{
    return !g_baselineOnly.load(std::memory_order_relaxed) && ProcessorHasAvx2();
}

KERNEL_VARIANTS(Clip, (uint16_t * dst, const uint16_t* src, uint16_t limit, int32_t n), (dst, src, limit, n))
KERNEL_VARIANTS(Gain,
                (uint16_t * dst, const uint16_t* raw, const uint16_t* gain, int32_t target, int32_t b, int32_t maximum,
                 int32_t n),
                (dst, raw, gain, target, b, maximum, n))
KERNEL_VARIANTS(OffsetGain,
                (uint16_t * frame, const uint16_t* offset, const uint16_t* gain, int32_t target, int32_t b,
                 int32_t maximum, int32_t n),
                (frame, offset, gain, target, b, maximum, n))
KERNEL_VARIANTS(Offset,
                (uint16_t * dst, const uint16_t* src, const uint16_t* offset, const int16_t* second, int32_t b,
                 int32_t maximum, int32_t n),
                (dst, src, offset, second, b, maximum, n))
KERNEL_VARIANTS(MultiGain,
                (uint16_t * frame, int32_t points, const uint16_t* planes, const uint16_t* targets, int32_t b,
                 int32_t maximum, int32_t n, ptrdiff_t stride, bool byTargets),
                (frame, points, planes, targets, b, maximum, n, stride, byTargets))
KERNEL_VARIANTS(Ostrel,
                (uint16_t * dst, const uint16_t* src, const uint16_t* smoothed, int32_t n, double factor, int32_t level,
                 double top),
                (dst, src, smoothed, n, factor, level, top))

} // namespace

void ClipKernel(uint16_t* dst, const uint16_t* src, uint8_t bitDepth, uint16_t clipValue, int32_t n)
{
    if (dst == nullptr || src == nullptr || n < 1) {
        return;
    }
    const uint16_t limit = std::min(BitDepthMaximum(bitDepth), clipValue);
    UseAvx2() ? ClipAvx2(dst, src, limit, n) : ClipBaseline(dst, src, limit, n);
}

void GainKernel(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, uint16_t target, uint8_t bitDepth,
                uint16_t base, int32_t n)
{
    if (dst == nullptr || raw == nullptr || gain == nullptr || n < 1) {
        return;
    }
    const int32_t maximum = BitDepthMaximum(bitDepth);
    const int32_t b = std::min<int32_t>(base, maximum);
    UseAvx2() ? GainAvx2(dst, raw, gain, target, b, maximum, n) : GainBaseline(dst, raw, gain, target, b, maximum, n);
}

void OffsetGainKernel(uint16_t* frame, const uint16_t* offset, const uint16_t* gain, uint16_t target, uint8_t bitDepth,
                      uint16_t base, int32_t n)
{
    if (frame == nullptr || offset == nullptr || gain == nullptr || n < 1) {
        return;
    }
    const int32_t maximum = BitDepthMaximum(bitDepth);
    const int32_t b = std::min<int32_t>(base, maximum);
    UseAvx2() ? OffsetGainAvx2(frame, offset, gain, target, b, maximum, n)
              : OffsetGainBaseline(frame, offset, gain, target, b, maximum, n);
}

void OffsetKernel(uint16_t* dst, const uint16_t* src, const uint16_t* offset, const int16_t* secondOffset,
                  uint8_t bitDepth, uint16_t base, int32_t n)
{
    if (dst == nullptr || src == nullptr || offset == nullptr || n < 1) {
        return;
    }
    const int32_t maximum = BitDepthMaximum(bitDepth);
    const int32_t b = std::min<int32_t>(base, maximum);
    UseAvx2() ? OffsetAvx2(dst, src, offset, secondOffset, b, maximum, n)
              : OffsetBaseline(dst, src, offset, secondOffset, b, maximum, n);
}

void MultiGainKernel(uint16_t* frame, uint16_t pointCount, const uint16_t* gainPlanes, const uint16_t* targets,
                     uint8_t bitDepth, uint16_t base, int32_t n, int32_t planeStride, uint8_t method)
{
    if (frame == nullptr || gainPlanes == nullptr || targets == nullptr || pointCount == 0 || planeStride < 1 ||
        n < 1) {
        return;
    }
    if (pointCount == 1) {
        GainKernel(frame, frame, gainPlanes, targets[0], bitDepth, base, n);
        return;
    }
    const int32_t maximum = BitDepthMaximum(bitDepth);
    const int32_t b = std::min<int32_t>(base, maximum);
    const bool byTargets = method == 1;
    if (UseAvx2()) {
        MultiGainAvx2(frame, pointCount, gainPlanes, targets, b, maximum, n, planeStride, byTargets);
    } else {
        MultiGainBaseline(frame, pointCount, gainPlanes, targets, b, maximum, n, planeStride, byTargets);
    }
}

void OstrelKernel(uint16_t* dst, const uint16_t* src, const uint16_t* smoothed, int32_t n, double factor,
                  uint16_t level, uint16_t maximum)
{
    if (dst == nullptr || src == nullptr || smoothed == nullptr || n < 1) {
        return;
    }
    UseAvx2() ? OstrelAvx2(dst, src, smoothed, n, factor, level, maximum)
              : OstrelBaseline(dst, src, smoothed, n, factor, level, maximum);
}

void BoxSmoothKernel(uint16_t* dst, const uint16_t* src, uint16_t width, uint16_t height, uint8_t radius)
{
    if (dst == nullptr || src == nullptr || dst == src) {
        return;
    }
    const ptrdiff_t w = width;
    const ptrdiff_t h = height;
    std::memmove(dst, src, static_cast<size_t>(w * h) * sizeof(uint16_t));
    if (radius <= 1) {
        if (w < 3 || h < 3) {
            return;
        }
        for (ptrdiff_t y = 1; y < h - 1; ++y) {
            const uint16_t* up = src + (y - 1) * w;
            const uint16_t* mid = src + y * w;
            const uint16_t* down = src + (y + 1) * w;
            uint16_t* out = dst + y * w;
            if (radius == 0) {
                // One row at a time over contiguous rows: vectorises.
                for (ptrdiff_t x = 1; x < w - 1; ++x) {
                    const uint32_t sum = uint32_t{mid[x]} + up[x] + down[x] + mid[x - 1] + mid[x + 1];
                    out[x] = static_cast<uint16_t>(sum / 5u);
                }
            } else {
                // One row at a time over contiguous rows: vectorises.
                for (ptrdiff_t x = 1; x < w - 1; ++x) {
                    const uint32_t sum = uint32_t{up[x - 1]} + up[x] + up[x + 1] + mid[x - 1] + mid[x] + mid[x + 1] +
                                         down[x - 1] + down[x] + down[x + 1];
                    out[x] = static_cast<uint16_t>(sum / 9u);
                }
            }
        }
        return;
    }
    const ptrdiff_t r = radius;
    const ptrdiff_t side = 2 * r + 1;
    if (w < side || h < side) {
        return;
    }
    const uint64_t area = static_cast<uint64_t>(side * side);
    auto column = [&](ptrdiff_t y, ptrdiff_t x) {
        uint64_t s = 0;
        for (ptrdiff_t yy = y - r; yy <= y + r; ++yy) {
            s += src[yy * w + x];
        }
        return s;
    };
    for (ptrdiff_t y = r; y < h - r; ++y) {
        // Sliding window along the row: one column sum enters and one leaves per pixel.
        uint64_t sum = 0;
        for (ptrdiff_t x = 0; x < side; ++x) {
            sum += column(y, x);
        }
        for (ptrdiff_t x = r; x < w - r; ++x) {
            dst[y * w + x] = static_cast<uint16_t>(sum / area);
            if (x + r + 1 < w) {
                sum = sum + column(y, x + r + 1) - column(y, x - r);
            }
        }
    }
}

uint64_t SumOfPixels16(const uint16_t* pixels, uint64_t count)
{
    uint64_t total = 0;
    for (uint64_t start = 0; start < count; start += 65536) {
        const uint64_t len = std::min<uint64_t>(65536, count - start);
        const uint16_t* p = pixels + start;
        // 65536 x 65535 fits in 32 bits: a plain 32-bit reduction that vectorises.
        uint32_t sum = 0;
        for (uint64_t i = 0; i < len; ++i) {
            sum += p[i];
        }
        total += sum;
    }
    return total;
}

uint32_t MeanOfImage16(const uint16_t* frame, uint32_t count)
{
    if (frame == nullptr || count == 0) {
        return 0;
    }
    return static_cast<uint32_t>(SumOfPixels16(frame, count) / count);
}

namespace kernels_testing {

void UseBaselineOnly(bool baselineOnly)
{
    g_baselineOnly.store(baselineOnly);
}

bool Avx2InUse()
{
    return UseAvx2();
}

} // namespace kernels_testing
