// Per-pixel correction kernels over u16 frames.
#include "engine/kernels/Kernels.h"

#include "engine/kernels/GainVectors.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace kernels {

namespace {

// Every loop body below is inlined into two builds of each element-wise kernel: one for AVX2 and
// one for the x86-64 baseline (see the end of this section). Both run the same IEEE operations in
// the same order, without fused multiply-add, so they give the same results. The gain family's
// AVX2 builds are written in intrinsics instead (GainVectors.cpp); they are exact as well, so all
// builds agree pixel for pixel.
#define KERNEL_BODY [[gnu::always_inline]] inline

// ---- Exact gain quotient ----
//
// Every gain kernel needs, per pixel, num / den with num = diff x scale (|diff|, |scale| <= 65535, so
// num takes 33 bits) and den a non-zero integer of at most 17 bits, plus an integer offset term add:
//  - narrow mode: the quotient truncated toward zero, plus add, limited to [0, maximum];
//  - wide mode: the double quotient plus add, 0 at or below 0.5, 65535 from 65534.5 on, else truncated.
// Both follow exactly from floor(num / den) and its remainder, which are found without an integer
// or double division:
//  1. den is made positive (its sign moves into diff) and the quotient is estimated in single
//     precision: diff and scale are exact floats, their product and the vector division round once
//     each (relative error below 2^-23);
//  2. q = floor(estimate - 1/2), the estimate limited to +-2^16 (a quotient beyond gives 0 or the
//     maximum whatever the offset term), is floor(num / den) or one less: within 2^16 the estimate
//     is within 0.008 of the quotient;
//  3. the remainder num - q x den is small, so wrapping 32-bit arithmetic gives it exactly, and one
//     step moves q to floor(num / den) with the remainder r in [0, den).
// Narrow mode runs the same steps on the magnitudes (see NarrowGainValue). Wide mode equals the double
// formula because a double quotient of this size is never within its rounding error of an integer
// or of an integer and a half (those are at least 1 / (2 den) away): floor + add, raised from 65534
// to 65535 when r / den >= 0.5.
constexpr int32_t kQuotientLimitBits = 0x47800000; // 2^16 as a float
constexpr float kFloorShift = 131071.5f;           // 2^17 - 1/2: every limited estimate positive, biased down
constexpr int32_t kFloorShiftInt = 131072;

// mask ? a : b for a mask of all ones or zero, as bit arithmetic: the compiler cannot turn it into
// a branch (and sink the work of one side into it), so the loops around it vectorise.
KERNEL_BODY int32_t Blend(int32_t mask, int32_t a, int32_t b)
{
    return b ^ ((a ^ b) & mask);
}

// Gain value of one pixel (see above); den == 0 gives an arbitrary value that the caller replaces.
// Selects and wrapping integer arithmetic only, so the loops that call it vectorise.
// Narrow mode needs only the truncated quotient, which is the floor of the magnitudes with the sign
// put back: q = floor(|diff| x |scale| / |den|) is found as above from a non-negative estimate
// (so the limit is a plain minimum and the floor a truncation of estimate - 1/2), and no remainder
// is needed after the one correction step. den == 0 is divided as 1; the caller replaces its value.
KERNEL_BODY int32_t NarrowGainValue(int32_t diff, int32_t scale, int32_t den, int32_t add, int32_t maximum)
{
    const int32_t negative = (diff ^ scale ^ den) >> 31; // -1 for a negative quotient
    const int32_t x = diff < 0 ? -diff : diff;
    const int32_t m = scale < 0 ? -scale : scale;
    int32_t d = den < 0 ? -den : den;
    d += static_cast<int32_t>(d == 0);
    const float estimate = static_cast<float>(x) * static_cast<float>(m) / static_cast<float>(d);
    // Non-negative floats order like their bit patterns: the limit is an integer minimum.
    int32_t bits = std::bit_cast<int32_t>(estimate);
    bits = bits < kQuotientLimitBits ? bits : kQuotientLimitBits;
    // Truncation of values in (-1, 0) gives 0, which is the floor there as well.
    int32_t q = static_cast<int32_t>(std::bit_cast<float>(bits) - 0.5f);
    const uint32_t num = static_cast<uint32_t>(x) * static_cast<uint32_t>(m);
    const int32_t r = static_cast<int32_t>(num - static_cast<uint32_t>(q) * static_cast<uint32_t>(d));
    // Within the limit r is in [0, 2d); beyond it q is at least 65535, which saturates either way.
    q += static_cast<int32_t>(r >= d);
    int32_t v = ((q ^ negative) - negative) + add;
    v = v > 0 ? v : 0;
    return v < maximum ? v : maximum;
}

template <bool Wide>
KERNEL_BODY int32_t GainValue(int32_t diff, int32_t scale, int32_t den, int32_t add, int32_t maximum)
{
    if constexpr (!Wide) {
        return NarrowGainValue(diff, scale, den, add, maximum);
    }
    (void)maximum;                  // wide mode: 65535
    const int32_t sign = den >> 31; // -1 for a negative denominator
    const int32_t d = den < 0 ? -den : den;
    const int32_t x = (diff ^ sign) - sign;
    // d == 0 gives an infinite or undefined estimate, which the limit below turns into a finite one.
    float estimate = static_cast<float>(x) * static_cast<float>(scale) / static_cast<float>(d);
    // Limited on the bit pattern (sign and magnitude): float selects would stay branches.
    const int32_t bits = std::bit_cast<int32_t>(estimate);
    int32_t magnitude = bits & 0x7FFFFFFF;
    magnitude = magnitude < kQuotientLimitBits ? magnitude : kQuotientLimitBits;
    estimate = std::bit_cast<float>((bits & static_cast<int32_t>(0x80000000u)) | magnitude);
    int32_t q = static_cast<int32_t>(estimate + kFloorShift) - kFloorShiftInt;
    const uint32_t num = static_cast<uint32_t>(x) * static_cast<uint32_t>(scale);
    int32_t r = static_cast<int32_t>(num - static_cast<uint32_t>(q) * static_cast<uint32_t>(d));
    const int32_t low = -static_cast<int32_t>(r >= d); // q one too low
    q -= low;
    r -= d & low;
    int32_t v = q + add;
    // r < d <= 65535 wherever v can be 65534; the mask keeps the doubling defined elsewhere.
    v += static_cast<int32_t>(v == 65534) & static_cast<int32_t>(2 * (r & 0xFFFF) >= d);
    v = v > 0 ? v : 0;
    return v < 65535 ? v : 65535;
}

template <bool Wide>
KERNEL_BODY void GainLoop(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, int32_t target, int32_t b,
                          int32_t maximum, int32_t n)
{
    const int32_t scale = target - b;
    // One pass in 32-bit lanes, selects only: vectorises.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t den = static_cast<int32_t>(gain[i]) - b;
        const int32_t v = GainValue<Wide>(static_cast<int32_t>(raw[i]) - b, scale, den, b, maximum);
        dst[i] = static_cast<uint16_t>(Blend(-static_cast<int32_t>(den == 0), b, v));
    }
}

template <bool Wide>
KERNEL_BODY void OffsetGainLoop(uint16_t* frame, const uint16_t* offset, const uint16_t* gain, int32_t target,
                                int32_t b, int32_t maximum, int32_t n)
{
    const int32_t scale = target - b;
    // One pass in 32-bit lanes, selects only: vectorises.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t den = static_cast<int32_t>(gain[i]) - b;
        const int32_t diff = static_cast<int32_t>(frame[i]) - static_cast<int32_t>(offset[i]);
        const int32_t v = GainValue<Wide>(diff, scale, den, b, maximum);
        frame[i] = static_cast<uint16_t>(Blend(-static_cast<int32_t>(den == 0), b, v));
    }
}

// Pixels per block of the multi-point gain kernel.
constexpr int32_t kBlock = 512;

// Multi-point gain: the segment of every pixel of a block is chosen in a few vectorisable passes
// over small stack arrays, then all pixels are finished in the two passes of the gain kernels.
constexpr int32_t kSegmentBlock = kBlock;

struct SegmentBlock {
    int32_t lo[kSegmentBlock];  // lower end of the segment in the gain planes
    int32_t hi[kSegmentBlock];  // upper end
    int32_t tlo[kSegmentBlock]; // target at the lower end (added after the division)
    int32_t thi[kSegmentBlock]; // target at the upper end
};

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
    // One pass in 32-bit lanes, selects only: vectorises.
    for (int32_t j = 0; j < len; ++j) {
        const int32_t den = s.hi[j] - s.lo[j];
        const int32_t v =
            GainValue<Wide>(static_cast<int32_t>(frame[j]) - s.lo[j], s.thi[j] - s.tlo[j], den, s.tlo[j], maximum);
        frame[j] = static_cast<uint16_t>(Blend(-static_cast<int32_t>(den == 0), b, v));
    }
}

template <bool Wide>
KERNEL_BODY void MultiGainLoop(uint16_t* frame, int32_t points, const uint16_t* planes, const uint16_t* targets,
                               int32_t b, int32_t maximum, int32_t n, ptrdiff_t stride, GainSegments segments)
{
    SegmentBlock s;
    int32_t take[kSegmentBlock]; // -1 where the segment applies, else 0
    const int32_t top = points - 1;
    for (int32_t start = 0; start < n; start += kSegmentBlock) {
        const int32_t len = std::min(kSegmentBlock, n - start);
        uint16_t* x = frame + start;
        auto plane = [&](int32_t k) { return planes + static_cast<ptrdiff_t>(k) * stride + start; };

        // Default: the top segment (k = P-1), or past the top (above the last target or the top plane)
        // the proportional step through the base on the top plane (k = P).
        const uint16_t* below = plane(top - 1);
        const uint16_t* above = plane(top);
        for (int32_t j = 0; j < len; ++j) {
            s.lo[j] = below[j];
            s.hi[j] = above[j];
            s.tlo[j] = targets[top - 1];
            s.thi[j] = targets[top];
        }
        if (segments == GainSegments::ByTargets) {
            const int32_t last = targets[top];
            for (int32_t j = 0; j < len; ++j) {
                take[j] = -static_cast<int32_t>(static_cast<int32_t>(x[j]) > last);
            }
            SelectBaseSegment(s, take, b, plane(top), targets[top], len);
        } else if (segments == GainSegments::ByPlanesPastTop) {
            for (int32_t j = 0; j < len; ++j) {
                take[j] = -static_cast<int32_t>(x[j] > above[j]);
            }
            SelectBaseSegment(s, take, b, plane(top), targets[top], len);
        }
        // The first matching segment wins: walk down from P-2 to 0, each match overriding.
        for (int32_t k = top - 1; k >= 0; --k) {
            const uint16_t* pk = plane(k);
            if (segments == GainSegments::ByTargets) {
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

KERNEL_BODY void LowClipBody(uint16_t* frame, uint16_t floor, int32_t n)
{
    // Plain max over a contiguous array: vectorises.
    for (int32_t i = 0; i < n; ++i) {
        frame[i] = frame[i] < floor ? floor : frame[i];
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

// Multi-point gain for a point count known at compile time: the segment of each pixel is chosen in
// registers, so the whole kernel is one vectorisable pass.
template <bool Wide, int P, GainSegments S>
KERNEL_BODY void MultiGainFixedLoop(uint16_t* frame, const uint16_t* planes, const uint16_t* targets, int32_t b,
                                    int32_t maximum, int32_t n, ptrdiff_t stride)
{
    int32_t t[P];
    for (int k = 0; k < P; ++k)
        t[k] = targets[k];
    // One pass in 32-bit lanes; the segment is chosen by plain selects (vector blends): vectorises.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = frame[i];
        int32_t p[P];
        for (int k = 0; k < P; ++k)
            p[k] = planes[k * stride + i];
        // The top segment, or past the top the step through the base.
        constexpr bool ByTargets = S == GainSegments::ByTargets;
        int32_t lo = p[P - 2];
        int32_t hi = p[P - 1];
        int32_t tlo = t[P - 2];
        int32_t thi = t[P - 1];
        if constexpr (S != GainSegments::ByPlanes) {
            const bool m = x > (ByTargets ? t[P - 1] : p[P - 1]);
            lo = m ? b : lo;
            tlo = m ? b : tlo;
        }
        // The first matching segment wins: walk down from P-2 to 0, each match overriding.
        for (int k = P - 2; k >= 0; --k) {
            const bool m = ByTargets ? x <= t[k] : x <= p[k];
            lo = m ? (k > 0 ? p[k > 0 ? k - 1 : 0] : b) : lo;
            hi = m ? p[k] : hi;
            tlo = m ? (k > 0 ? t[k > 0 ? k - 1 : 0] : b) : tlo;
            thi = m ? t[k] : thi;
        }
        const int32_t den = hi - lo;
        const int32_t v = GainValue<Wide>(x - lo, thi - tlo, den, tlo, maximum);
        frame[i] = static_cast<uint16_t>(Blend(-static_cast<int32_t>(den == 0), b, v));
    }
}

template <bool Wide>
KERNEL_BODY void MultiGainOfDepth(uint16_t* frame, int32_t points, const uint16_t* planes, const uint16_t* targets,
                                  int32_t b, int32_t maximum, int32_t n, ptrdiff_t stride, GainSegments segments)
{
    const auto fixed = [&](auto pointCount) {
        constexpr int P = decltype(pointCount)::value;
        switch (segments) {
        case GainSegments::ByPlanes:
            MultiGainFixedLoop<Wide, P, GainSegments::ByPlanes>(frame, planes, targets, b, maximum, n, stride);
            break;
        case GainSegments::ByTargets:
            MultiGainFixedLoop<Wide, P, GainSegments::ByTargets>(frame, planes, targets, b, maximum, n, stride);
            break;
        case GainSegments::ByPlanesPastTop:
            MultiGainFixedLoop<Wide, P, GainSegments::ByPlanesPastTop>(frame, planes, targets, b, maximum, n, stride);
            break;
        }
    };
    if (points == 3) {
        fixed(std::integral_constant<int, 3>{});
    } else if (points == 2) {
        fixed(std::integral_constant<int, 2>{});
    } else {
        MultiGainLoop<Wide>(frame, points, planes, targets, b, maximum, n, stride, segments);
    }
}

KERNEL_BODY void MultiGainBody(uint16_t* frame, int32_t points, const uint16_t* planes, const uint16_t* targets,
                               int32_t b, int32_t maximum, int32_t n, ptrdiff_t stride, GainSegments segments)
{
    if (maximum == 0xFFFF) {
        MultiGainOfDepth<true>(frame, points, planes, targets, b, maximum, n, stride, segments);
    } else {
        MultiGainOfDepth<false>(frame, points, planes, targets, b, maximum, n, stride, segments);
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
// The gain vectors use fused multiply-add as well, which every AVX2 processor has.
bool ProcessorHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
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
KERNEL_VARIANTS(LowClip, (uint16_t * frame, uint16_t floor, int32_t n), (frame, floor, n))
// Marks the pixels at or above limit (see SaturationMark).
KERNEL_BODY void MarkBody(const uint16_t* p, uint8_t* m, int32_t n, uint16_t limit)
{
    // Branch-free select: vectorises.
    for (int32_t i = 0; i < n; ++i) {
        m[i] = p[i] >= limit ? uint8_t{255} : m[i];
    }
}

// correct(start, count) over [0, n) and the marking of out, chunk by chunk.
template <class Correct>
KERNEL_BODY void CorrectAndMark(const uint16_t* out, int32_t n, SaturationMark mark, Correct correct)
{
    if (mark.map == nullptr) {
        correct(0, n);
        return;
    }
    for (int32_t start = 0; start < n; start += kCacheChunk) {
        const int32_t count = std::min(kCacheChunk, n - start);
        correct(start, count);
        MarkBody(out + start, mark.map + start, count, mark.limit);
    }
}

// The marking of the pixels from index done on.
KERNEL_BODY SaturationMark Past(SaturationMark mark, int32_t done)
{
    return {mark.map != nullptr ? mark.map + done : nullptr, mark.limit};
}

// The gain family's AVX2 builds are written in intrinsics (GainVectors.cpp) and mark as they store;
// the portable loops finish the last pixels of a slice and are the baseline build.
KERNEL_AVX2 void GainAvx2(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, int32_t target, int32_t b,
                          int32_t maximum, int32_t n, SaturationMark mark)
{
    const int32_t done = gain_vectors::GainAvx2(dst, raw, nullptr, gain, target, b, maximum, n, mark);
    CorrectAndMark(dst + done, n - done, Past(mark, done), [&](int32_t start, int32_t count) {
        GainBody(dst + done + start, raw + done + start, gain + done + start, target, b, maximum, count);
    });
}

void GainBaseline(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, int32_t target, int32_t b, int32_t maximum,
                  int32_t n, SaturationMark mark)
{
    CorrectAndMark(dst, n, mark, [&](int32_t start, int32_t count) {
        GainBody(dst + start, raw + start, gain + start, target, b, maximum, count);
    });
}

KERNEL_AVX2 void OffsetGainAvx2(uint16_t* frame, const uint16_t* offset, const uint16_t* gain, int32_t target,
                                int32_t b, int32_t maximum, int32_t n)
{
    const int32_t done = gain_vectors::GainAvx2(frame, frame, offset, gain, target, b, maximum, n, {});
    OffsetGainBody(frame + done, offset + done, gain + done, target, b, maximum, n - done);
}

void OffsetGainBaseline(uint16_t* frame, const uint16_t* offset, const uint16_t* gain, int32_t target, int32_t b,
                        int32_t maximum, int32_t n)
{
    OffsetGainBody(frame, offset, gain, target, b, maximum, n);
}

// The multi-point gain of frame[i], or with an offset of the offset step's value of src[i].
KERNEL_BODY void OffsetMultiGainBody(uint16_t* frame, const uint16_t* src, const uint16_t* offset, int32_t points,
                                     const uint16_t* planes, const uint16_t* targets, int32_t b, int32_t maximum,
                                     int32_t n, ptrdiff_t stride, GainSegments segments)
{
    if (offset != nullptr)
        OffsetBody(frame, src, offset, nullptr, b, maximum, n);
    MultiGainBody(frame, points, planes, targets, b, maximum, n, stride, segments);
}

KERNEL_AVX2 void MultiGainAvx2(uint16_t* frame, const uint16_t* src, const uint16_t* offset, int32_t points,
                               const uint16_t* planes, const uint16_t* targets, int32_t b, int32_t maximum, int32_t n,
                               ptrdiff_t stride, GainSegments segments, SaturationMark mark)
{
    // Point counts the vectors do not cover go whole to the portable loops.
    const int32_t done =
        gain_vectors::MultiGainAvx2(frame, src, offset, points, planes, targets, b, maximum, n, stride, segments, mark);
    CorrectAndMark(frame + done, n - done, Past(mark, done), [&](int32_t start, int32_t count) {
        const int32_t at = done + start;
        OffsetMultiGainBody(frame + at, src + at, offset != nullptr ? offset + at : nullptr, points, planes + at,
                            targets, b, maximum, count, stride, segments);
    });
}

void MultiGainBaseline(uint16_t* frame, const uint16_t* src, const uint16_t* offset, int32_t points,
                       const uint16_t* planes, const uint16_t* targets, int32_t b, int32_t maximum, int32_t n,
                       ptrdiff_t stride, GainSegments segments, SaturationMark mark)
{
    CorrectAndMark(frame, n, mark, [&](int32_t start, int32_t count) {
        OffsetMultiGainBody(frame + start, src + start, offset != nullptr ? offset + start : nullptr, points,
                            planes + start, targets, b, maximum, count, stride, segments);
    });
}

KERNEL_VARIANTS(Mark, (const uint16_t* p, uint8_t* m, int32_t n, uint16_t limit), (p, m, n, limit))
KERNEL_VARIANTS(Offset,
                (uint16_t * dst, const uint16_t* src, const uint16_t* offset, const int16_t* second, int32_t b,
                 int32_t maximum, int32_t n),
                (dst, src, offset, second, b, maximum, n))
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

void LowClipKernel(uint16_t* frame, uint16_t floor, int32_t n)
{
    if (frame == nullptr || n < 1) {
        return;
    }
    UseAvx2() ? LowClipAvx2(frame, floor, n) : LowClipBaseline(frame, floor, n);
}

void MarkKernel(const uint16_t* frame, SaturationMark mark, int32_t n)
{
    if (frame == nullptr || mark.map == nullptr || n < 1) {
        return;
    }
    UseAvx2() ? MarkAvx2(frame, mark.map, n, mark.limit) : MarkBaseline(frame, mark.map, n, mark.limit);
}

void GainKernel(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, uint16_t target, GainRules rules,
                uint16_t base, int32_t n, SaturationMark mark)
{
    if (dst == nullptr || raw == nullptr || gain == nullptr || n < 1) {
        return;
    }
    const int32_t maximum = rules.maximum;
    const int32_t b = std::min<int32_t>(base, maximum);
    UseAvx2() ? GainAvx2(dst, raw, gain, target, b, maximum, n, mark)
              : GainBaseline(dst, raw, gain, target, b, maximum, n, mark);
}

void GainKernel(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, uint16_t target, uint8_t bitDepth,
                uint16_t base, int32_t n, SaturationMark mark)
{
    GainKernel(dst, raw, gain, target, GainRulesOf(bitDepth, 0), base, n, mark);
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

namespace {

void RunOffset(uint16_t* dst, const uint16_t* src, const uint16_t* offset, const int16_t* secondOffset, int32_t maximum,
               uint16_t base, int32_t n)
{
    if (dst == nullptr || src == nullptr || offset == nullptr || n < 1) {
        return;
    }
    const int32_t b = std::min<int32_t>(base, maximum);
    UseAvx2() ? OffsetAvx2(dst, src, offset, secondOffset, b, maximum, n)
              : OffsetBaseline(dst, src, offset, secondOffset, b, maximum, n);
}

} // namespace

void OffsetKernel(uint16_t* dst, const uint16_t* src, const uint16_t* offset, const int16_t* secondOffset,
                  uint8_t bitDepth, uint16_t base, int32_t n)
{
    RunOffset(dst, src, offset, secondOffset, BitDepthMaximum(bitDepth), base, n);
}

void OffsetKernelUpTo(uint16_t* dst, const uint16_t* src, const uint16_t* offset, uint16_t maximum, uint16_t base,
                      int32_t n)
{
    RunOffset(dst, src, offset, nullptr, maximum, base, n);
}

namespace {

void RunMultiGain(uint16_t* frame, const uint16_t* src, const uint16_t* offset, uint16_t pointCount,
                  const uint16_t* gainPlanes, const uint16_t* targets, GainRules rules, uint16_t base, int32_t n,
                  int32_t planeStride, SaturationMark mark)
{
    const int32_t maximum = rules.maximum;
    const int32_t b = std::min<int32_t>(base, maximum);
    if (UseAvx2()) {
        MultiGainAvx2(frame, src, offset, pointCount, gainPlanes, targets, b, maximum, n, planeStride, rules.segments,
                      mark);
    } else {
        MultiGainBaseline(frame, src, offset, pointCount, gainPlanes, targets, b, maximum, n, planeStride,
                          rules.segments, mark);
    }
}

} // namespace

void MultiGainKernel(uint16_t* frame, uint16_t pointCount, const uint16_t* gainPlanes, const uint16_t* targets,
                     GainRules rules, uint16_t base, int32_t n, int32_t planeStride, SaturationMark mark)
{
    if (frame == nullptr || gainPlanes == nullptr || targets == nullptr || pointCount == 0 || planeStride < 1 ||
        n < 1) {
        return;
    }
    if (pointCount == 1) {
        GainKernel(frame, frame, gainPlanes, targets[0], rules, base, n, mark);
        return;
    }
    RunMultiGain(frame, frame, nullptr, pointCount, gainPlanes, targets, rules, base, n, planeStride, mark);
}

void MultiGainKernel(uint16_t* frame, uint16_t pointCount, const uint16_t* gainPlanes, const uint16_t* targets,
                     uint8_t bitDepth, uint16_t base, int32_t n, int32_t planeStride, uint8_t method,
                     SaturationMark mark)
{
    MultiGainKernel(frame, pointCount, gainPlanes, targets, GainRulesOf(bitDepth, method), base, n, planeStride, mark);
}

void OffsetMultiGainKernel(uint16_t* frame, const uint16_t* src, const uint16_t* offset, uint16_t pointCount,
                           const uint16_t* gainPlanes, const uint16_t* targets, uint8_t bitDepth, uint16_t base,
                           int32_t n, int32_t planeStride, uint8_t method, SaturationMark mark)
{
    if (frame == nullptr || src == nullptr || offset == nullptr || gainPlanes == nullptr || targets == nullptr ||
        pointCount == 0 || planeStride < 1 || n < 1) {
        return;
    }
    if (pointCount == 1) {
        OffsetKernel(frame, src, offset, nullptr, bitDepth, base, n);
        GainKernel(frame, frame, gainPlanes, targets[0], bitDepth, base, n, mark);
        return;
    }
    RunMultiGain(frame, src, offset, pointCount, gainPlanes, targets, GainRulesOf(bitDepth, method), base, n,
                 planeStride, mark);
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

namespace {

// Copies bytes with 16-byte stores past the caches (SSE2, part of every x86-64 processor) between a
// head and a tail of plain stores; other processors copy plainly.
void StreamBytes(void* dst, const void* src, size_t bytes)
{
#if defined(__x86_64__)
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    const size_t head = std::min(bytes, (16 - reinterpret_cast<uintptr_t>(d) % 16) % 16);
    std::memcpy(d, s, head);
    size_t i = head;
    for (; i + 16 <= bytes; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    std::memcpy(d + i, s + i, bytes - i);
#else
    std::memcpy(dst, src, bytes);
#endif
}

} // namespace

void StreamCopy16(uint16_t* dst, const uint16_t* src, int32_t n)
{
    if (dst != nullptr && src != nullptr && n >= 1)
        StreamBytes(dst, src, static_cast<size_t>(n) * sizeof(uint16_t));
}

void StreamCopy8(uint8_t* dst, const uint8_t* src, int32_t n)
{
    if (dst != nullptr && src != nullptr && n >= 1)
        StreamBytes(dst, src, static_cast<size_t>(n));
}

void StreamFence()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

namespace testing {

void UseBaselineOnly(bool baselineOnly)
{
    g_baselineOnly.store(baselineOnly);
}

bool Avx2InUse()
{
    return UseAvx2();
}

} // namespace testing

} // namespace kernels
