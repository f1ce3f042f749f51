// Gain kernels in AVX2 intrinsics: eight pixels per 32-bit vector, two vectors per block.
//
// The quotient num / den (num = diff x scale, |diff|, |scale|, |den| <= 65535; twice that scale in
// wide mode) is estimated in single precision and made exact with one integer step, as the portable
// loops do (see Kernels.cpp); here the estimate is rounded to the nearest integer, which saves the
// bias of the portable form, and it takes no division:
//  - the reciprocal estimate r of den has a relative error below 1.5 x 2^-12 on every processor; one
//    Newton step on the quotient (e0 = N r, e = e0 + (N - e0 den) r, fused) squares it, so with the
//    roundings of N = diff x scale and of the step e is within 2^-21 x |A| of the quotient A;
//  - hence |e - A| < 0.07 while e is limited to +-2^17, and q1 = round(e) is floor(A) or floor(A) + 1;
//  - r1 = num - q1 x den is then in [-den, den): wrapping 32-bit products give it exactly, and its
//    sign gives floor(A) = q1 + (r1 >> 31).
// A quotient beyond the limit gives a value past either end whatever the wrapped remainder, which
// saturates to the same pixel as the exact quotient. A zero denominator gives an arbitrary lane,
// replaced by b.
#include "engine/kernels/GainVectors.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <type_traits>

// Everything up to the #else is built for AVX2 and FMA and is called only on processors that have them.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace kernels::gain_vectors {
namespace {

#define VECTOR_BODY [[gnu::always_inline]] inline

// 16 pixels as two vectors of 32-bit lanes: pixels 0-3 and 8-11, then 4-7 and 12-15 (the in-lane
// interleave with zero; a cross-lane widening costs three times as much). Store16 packs them back in
// the same lanes, which restores the order.
struct Halves {
    __m256i low;
    __m256i high;
};

VECTOR_BODY __m256i LoadPacked(const uint16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VECTOR_BODY Halves Load16(const uint16_t* p)
{
    const __m256i v = LoadPacked(p);
    const __m256i zero = _mm256_setzero_si256();
    return {_mm256_unpacklo_epi16(v, zero), _mm256_unpackhi_epi16(v, zero)};
}

// The map entries from pixel i on; no map is offset when unmarked (it may be null).
template <bool Marked>
VECTOR_BODY uint8_t* MapAt(uint8_t* map, int32_t i)
{
    return Marked ? map + i : nullptr;
}

// 16 results on u16 lanes, stored; with Marked, the 16 map entries of pixels at or above the limit
// become 255.
template <bool Marked>
VECTOR_BODY void StorePacked(uint16_t* p, __m256i v, uint8_t* map, __m256i limit)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    if constexpr (Marked) {
        const __m256i at = _mm256_cmpeq_epi16(_mm256_max_epu16(v, limit), v);
        const __m128i bytes = _mm_packs_epi16(_mm256_castsi256_si128(at), _mm256_extracti128_si256(at, 1));
        __m128i* m = reinterpret_cast<__m128i*>(map);
        _mm_storeu_si128(m, _mm_or_si128(_mm_loadu_si128(m), bytes));
    }
}

// Results in 32-bit lanes (each within [0, 65535] or saturated there), packed and stored as
// StorePacked does.
template <bool Marked>
VECTOR_BODY void Store16(uint16_t* p, __m256i low, __m256i high, uint8_t* map, __m256i limit)
{
    StorePacked<Marked>(p, _mm256_packus_epi32(low, high), map, limit);
}

// Widens 16 pixels as Load16 does.
VECTOR_BODY Halves Widen16(__m256i v)
{
    const __m256i zero = _mm256_setzero_si256();
    return {_mm256_unpacklo_epi16(v, zero), _mm256_unpackhi_epi16(v, zero)};
}

// Rounds to the nearest integer: the caller has set the rounding mode (see RoundingToNearest).
VECTOR_BODY __m256i Rounded(__m256 e)
{
    return _mm256_cvtps_epi32(e);
}

// The sign of the scale when one scale serves the whole call; per pixel otherwise.
enum class ScaleSign { PerPixel, NonNegative, Negative };

// The estimate of num / d for a positive integer d: one Newton step on the quotient from the reciprocal
// estimate (see the top of the file).
VECTOR_BODY __m256 QuotientEstimate(__m256 num, __m256 d)
{
    const __m256 r = _mm256_rcp_ps(d);
    const __m256 e = _mm256_mul_ps(num, r);
    return _mm256_fmadd_ps(_mm256_fnmadd_ps(e, d, num), r, e);
}

// floor(x x m / d) on 32-bit lanes for x, m <= 65535 and 1 <= d <= 65535, limited to 65536; mf is m as
// a float. A lane with d == 0 is arbitrary.
VECTOR_BODY __m256i FloorQuotient(__m256i x, __m256i m, __m256 mf, __m256i d)
{
    const __m256 e = QuotientEstimate(_mm256_mul_ps(_mm256_cvtepi32_ps(x), mf), _mm256_cvtepi32_ps(d));
    // Non-negative or NaN (0 / 0, which min turns into its second operand): only the upper limit.
    const __m256i q1 = Rounded(_mm256_min_ps(e, _mm256_set1_ps(65536.0f)));
    const __m256i r1 = _mm256_sub_epi32(_mm256_mullo_epi32(x, m), _mm256_mullo_epi32(q1, d));
    return _mm256_add_epi32(q1, _mm256_srai_epi32(r1, 31));
}

// Narrow mode on 32-bit lanes, every term per pixel: trunc(diff x scale / den) + add limited to
// [0, maximum] (the lower limit by the pack), from the floor of the magnitudes with the sign put back.
// den == 0 lanes are left to the caller.
VECTOR_BODY __m256i NarrowValue(__m256i diff, __m256i scale, __m256i den, __m256i add, __m256i maximum)
{
    const __m256i negative = _mm256_srai_epi32(_mm256_xor_si256(_mm256_xor_si256(diff, scale), den), 31);
    const __m256i m = _mm256_abs_epi32(scale);
    const __m256i q = FloorQuotient(_mm256_abs_epi32(diff), m, _mm256_cvtepi32_ps(m), _mm256_abs_epi32(den));
    const __m256i t = _mm256_sub_epi32(_mm256_xor_si256(q, negative), negative);
    return _mm256_min_epi32(_mm256_add_epi32(add, t), maximum);
}

// |a - b| on unsigned 16-bit lanes, with the mask of a >= b.
struct Distance16 {
    __m256i magnitude;
    __m256i atLeast;
};

VECTOR_BODY Distance16 DistanceOf(__m256i a, __m256i b)
{
    const __m256i up = _mm256_subs_epu16(a, b);
    const __m256i down = _mm256_subs_epu16(b, a);
    return {_mm256_or_si256(up, down), _mm256_cmpeq_epi16(down, _mm256_setzero_si256())};
}

// Narrow mode on 16 pixels of u16 lanes, given the magnitudes x = |diff| and d = |den|, the scale's
// magnitude (m on 16-bit lanes when it varies per pixel, else the constants m32 and mf), the mask of
// pixels whose diff and den differ in sign (Flip: agree) and of den == 0: add + or - floor(x m / d),
// limited to [0, maximum] on either side, b where den == 0. The sum and difference saturate at 65535 and 0, which
// the limits keep as the exact quotient would.
template <bool PerPixelScale, bool Flip>
VECTOR_BODY __m256i NarrowBlock16(__m256i x, __m256i d, __m256i m, __m256i m32, __m256 mf, __m256i negative,
                                  __m256i zero, __m256i add, __m256i b, __m256i maximum)
{
    const Halves wx = Widen16(x);
    const Halves wd = Widen16(d);
    __m256i low;
    __m256i high;
    if constexpr (PerPixelScale) {
        const Halves wm = Widen16(m);
        low = FloorQuotient(wx.low, wm.low, _mm256_cvtepi32_ps(wm.low), wd.low);
        high = FloorQuotient(wx.high, wm.high, _mm256_cvtepi32_ps(wm.high), wd.high);
    } else {
        low = FloorQuotient(wx.low, m32, mf, wd.low);
        high = FloorQuotient(wx.high, m32, mf, wd.high);
    }
    const __m256i q = _mm256_packus_epi32(low, high); // 65536 saturates to 65535
    const __m256i up = _mm256_adds_epu16(add, q);
    const __m256i down = _mm256_subs_epu16(add, q);
    // Both sides are limited: add (a segment's lower target) may lie above the maximum.
    const __m256i v = Flip ? _mm256_blendv_epi8(down, up, negative) : _mm256_blendv_epi8(up, down, negative);
    return _mm256_blendv_epi8(_mm256_min_epu16(v, maximum), b, zero);
}

// Wide mode, given twice the scale and twice the offset term: w = floor(2 x (diff x scale / den +
// add)) is an integer floor as above (the doubled quotient limited to +-2^17), and the pixel is w / 2
// truncated, raised to 65535 at w = 131069 (a value in [65534.5, 65535)); the pack gives 0 at or below
// 0.5 (w <= 1) and 65535 beyond. This is the double formula: 0 at or below 0.5, 65535 from 65534.5 on,
// else truncated.
VECTOR_BODY __m256i WideValue(__m256i diff, __m256i scale2, __m256i den, __m256i add2)
{
    const __m256i sign = _mm256_srai_epi32(den, 31);
    const __m256i x = _mm256_sub_epi32(_mm256_xor_si256(diff, sign), sign);
    const __m256i d = _mm256_abs_epi32(den);
    const __m256 e =
        QuotientEstimate(_mm256_mul_ps(_mm256_cvtepi32_ps(x), _mm256_cvtepi32_ps(scale2)), _mm256_cvtepi32_ps(d));
    // max and min return their second operand for a NaN estimate (0 / 0), so it is limited too.
    const __m256i q1 = Rounded(_mm256_min_ps(_mm256_max_ps(e, _mm256_set1_ps(-131072.0f)), _mm256_set1_ps(131072.0f)));
    const __m256i r1 = _mm256_sub_epi32(_mm256_mullo_epi32(x, scale2), _mm256_mullo_epi32(q1, d));
    const __m256i w = _mm256_add_epi32(_mm256_add_epi32(q1, _mm256_srai_epi32(r1, 31)), add2);
    return _mm256_sub_epi32(_mm256_srai_epi32(w, 1), _mm256_cmpeq_epi32(w, _mm256_set1_epi32(131069)));
}

// Gain value of one vector, b where den == 0. Wide mode takes scale and add doubled.
template <bool Wide>
VECTOR_BODY __m256i Value(__m256i diff, __m256i scale, __m256i den, __m256i add, __m256i b, __m256i maximum)
{
    const __m256i v = Wide ? WideValue(diff, scale, den, add) : NarrowValue(diff, scale, den, add, maximum);
    return _mm256_blendv_epi8(v, b, _mm256_cmpeq_epi32(den, _mm256_setzero_si256()));
}

// One-point gain in narrow mode: magnitudes, signs and the result on 16-bit lanes, only the quotient on
// 32-bit lanes.
template <ScaleSign S, bool WithOffset, bool Marked>
int32_t NarrowGainLoop(uint16_t* dst, const uint16_t* src, const uint16_t* offset, const uint16_t* gain, int32_t target,
                       int32_t base, int32_t maximum, int32_t n, SaturationMark mark)
{
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(mark.limit));
    const __m256i b = _mm256_set1_epi16(static_cast<int16_t>(base));
    const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(maximum));
    const int32_t scale = target >= base ? target - base : base - target;
    const __m256i m = _mm256_set1_epi32(scale);
    const __m256 mf = _mm256_set1_ps(static_cast<float>(scale));
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i g = LoadPacked(gain + i);
        const Distance16 diff = DistanceOf(LoadPacked(src + i), WithOffset ? LoadPacked(offset + i) : b);
        const Distance16 den = DistanceOf(g, b);
        const __m256i negative = _mm256_xor_si256(diff.atLeast, den.atLeast);
        const __m256i v = NarrowBlock16<false, S == ScaleSign::Negative>(diff.magnitude, den.magnitude, m, m, mf,
                                                                         negative, _mm256_cmpeq_epi16(g, b), b, b, top);
        StorePacked<Marked>(dst + i, v, MapAt<Marked>(mark.map, i), limit);
    }
    return i;
}

// One-point gain in wide mode, on 32-bit lanes (Value takes the scale and the offset term doubled).
template <bool WithOffset, bool Marked>
int32_t WideGainLoop(uint16_t* dst, const uint16_t* src, const uint16_t* offset, const uint16_t* gain, int32_t target,
                     int32_t base, int32_t maximum, int32_t n, SaturationMark mark)
{
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(mark.limit));
    const __m256i b = _mm256_set1_epi32(base);
    const __m256i scale = _mm256_set1_epi32(2 * (target - base));
    const __m256i add = _mm256_set1_epi32(2 * base);
    const __m256i top = _mm256_set1_epi32(maximum);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const Halves x = Load16(src + i);
        const Halves o = WithOffset ? Load16(offset + i) : Halves{b, b};
        const Halves g = Load16(gain + i);
        const __m256i low = Value<true>(_mm256_sub_epi32(x.low, o.low), scale, _mm256_sub_epi32(g.low, b), add, b, top);
        const __m256i high =
            Value<true>(_mm256_sub_epi32(x.high, o.high), scale, _mm256_sub_epi32(g.high, b), add, b, top);
        Store16<Marked>(dst + i, low, high, MapAt<Marked>(mark.map, i), limit);
    }
    return i;
}

// x <= y for unsigned 16-bit lanes, as a mask.
VECTOR_BODY __m256i AtMost16(__m256i x, __m256i y)
{
    return _mm256_cmpeq_epi16(_mm256_min_epu16(x, y), x);
}

// Gain value of one vector of a multi-point segment: x maps [lo, hi] onto [tlo, thi].
template <bool Wide>
VECTOR_BODY __m256i SegmentValue(__m256i x, __m256i lo, __m256i hi, __m256i tlo, __m256i thi, __m256i b, __m256i top)
{
    const __m256i scale = _mm256_sub_epi32(thi, tlo);
    if constexpr (Wide) {
        return Value<true>(_mm256_sub_epi32(x, lo), _mm256_slli_epi32(scale, 1), _mm256_sub_epi32(hi, lo),
                           _mm256_slli_epi32(tlo, 1), b, top);
    }
    return Value<false>(_mm256_sub_epi32(x, lo), scale, _mm256_sub_epi32(hi, lo), tlo, b, top);
}

// src - offset + b limited to [0, maximum] on unsigned 16-bit lanes (the offset step): the sum and the
// difference saturate where the exact value leaves [0, 65535], and the limits keep it as they would.
VECTOR_BODY __m256i OffsetCorrected(__m256i src, __m256i offset, __m256i b, __m256i maximum)
{
    const __m256i above = _mm256_subs_epu16(src, offset);
    const __m256i below = _mm256_subs_epu16(offset, src);
    return _mm256_min_epu16(_mm256_subs_epu16(_mm256_adds_epu16(above, b), below), maximum);
}

// Multi-point gain for P points (see MultiGainKernel) of the frame's pixels, or WithOffset of the
// offset-corrected source pixels: the segment of each pixel is chosen on 16-bit lanes, 16 pixels per
// select, then its ends are widened for the gain value.
template <bool Wide, int P, GainSegments G, ScaleSign S, bool Marked, bool WithOffset>
int32_t MultiGainLoop(uint16_t* frame, const uint16_t* src, const uint16_t* offset, const uint16_t* planes,
                      const uint16_t* targets, int32_t base, int32_t maximum, int32_t n, ptrdiff_t stride,
                      SaturationMark mark)
{
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(mark.limit));
    const __m256i b = _mm256_set1_epi32(base);
    const __m256i b16 = _mm256_set1_epi16(static_cast<int16_t>(base));
    const __m256i top = _mm256_set1_epi32(maximum);
    const __m256i top16 = _mm256_set1_epi16(static_cast<int16_t>(maximum));
    constexpr bool ByTargets = G == GainSegments::ByTargets;
    __m256i t[P];
    for (int k = 0; k < P; ++k)
        t[k] = _mm256_set1_epi16(static_cast<int16_t>(targets[k]));
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i x = WithOffset ? OffsetCorrected(LoadPacked(src + i), LoadPacked(offset + i), b16, top16)
                                     : LoadPacked(frame + i);
        __m256i p[P];
        for (int k = 0; k < P; ++k)
            p[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + k * stride + i));
        // The top segment, or past the top the step through the base.
        __m256i lo = p[P - 2];
        __m256i hi = p[P - 1];
        __m256i tlo = t[P - 2];
        __m256i thi = t[P - 1];
        if constexpr (G != GainSegments::ByPlanes) {
            const __m256i within = AtMost16(x, ByTargets ? t[P - 1] : p[P - 1]);
            lo = _mm256_blendv_epi8(b16, lo, within);
            tlo = _mm256_blendv_epi8(b16, tlo, within);
        }
        // The first matching segment wins: walk down from P-2 to 0, each match overriding.
        for (int k = P - 2; k >= 0; --k) {
            const __m256i take = AtMost16(x, ByTargets ? t[k] : p[k]);
            lo = _mm256_blendv_epi8(lo, k > 0 ? p[k > 0 ? k - 1 : 0] : b16, take);
            hi = _mm256_blendv_epi8(hi, p[k], take);
            tlo = _mm256_blendv_epi8(tlo, k > 0 ? t[k > 0 ? k - 1 : 0] : b16, take);
            thi = _mm256_blendv_epi8(thi, t[k], take);
        }
        if constexpr (!Wide && S == ScaleSign::NonNegative) {
            // Every segment rises: thi - tlo is the scale's magnitude.
            const Distance16 diff = DistanceOf(x, lo);
            const Distance16 den = DistanceOf(hi, lo);
            const __m256i v = NarrowBlock16<true, false>(
                diff.magnitude, den.magnitude, _mm256_subs_epu16(thi, tlo), b, _mm256_castsi256_ps(b),
                _mm256_xor_si256(diff.atLeast, den.atLeast), _mm256_cmpeq_epi16(hi, lo), tlo, b16, top16);
            StorePacked<Marked>(frame + i, v, MapAt<Marked>(mark.map, i), limit);
            continue;
        }
        const Halves wx = Widen16(x);
        const Halves wlo = Widen16(lo);
        const Halves whi = Widen16(hi);
        const Halves wtlo = Widen16(tlo);
        const Halves wthi = Widen16(thi);
        Store16<Marked>(frame + i, SegmentValue<Wide>(wx.low, wlo.low, whi.low, wtlo.low, wthi.low, b, top),
                        SegmentValue<Wide>(wx.high, wlo.high, whi.high, wtlo.high, wthi.high, b, top),
                        MapAt<Marked>(mark.map, i), limit);
    }
    return i;
}

// The arguments of one multi-point call, handed down the choice of its loop.
struct MultiGainCall {
    uint16_t* frame;
    const uint16_t* src;
    const uint16_t* offset;
    const uint16_t* planes;
    const uint16_t* targets;
    int32_t b;
    int32_t maximum;
    int32_t n;
    ptrdiff_t stride;
    SaturationMark mark;
};

// Runs run(withOffset, marked) with both as compile-time constants (std::bool_constant).
template <class Run>
int32_t ByOffsetAndMark(bool withOffset, bool marked, Run run)
{
    if (withOffset)
        return marked ? run(std::true_type{}, std::true_type{}) : run(std::true_type{}, std::false_type{});
    return marked ? run(std::false_type{}, std::true_type{}) : run(std::false_type{}, std::false_type{});
}

template <bool Wide, int P, GainSegments G, ScaleSign S>
int32_t MultiGainOfPoints(const MultiGainCall& c)
{
    return ByOffsetAndMark(c.offset != nullptr, c.mark.map != nullptr, [&c](auto withOffset, auto marked) {
        return MultiGainLoop<Wide, P, G, S, decltype(marked)::value, decltype(withOffset)::value>(
            c.frame, c.src, c.offset, c.planes, c.targets, c.b, c.maximum, c.n, c.stride, c.mark);
    });
}

template <bool Wide, int P, ScaleSign S>
int32_t MultiGainOfRule(const MultiGainCall& c, GainSegments segments)
{
    switch (segments) {
    case GainSegments::ByPlanes: return MultiGainOfPoints<Wide, P, GainSegments::ByPlanes, S>(c);
    case GainSegments::ByTargets: return MultiGainOfPoints<Wide, P, GainSegments::ByTargets, S>(c);
    case GainSegments::ByPlanesPastTop: return MultiGainOfPoints<Wide, P, GainSegments::ByPlanesPastTop, S>(c);
    }
    return 0;
}

template <bool Wide, ScaleSign S>
int32_t MultiGainOfDepth(const MultiGainCall& c, int32_t points, GainSegments segments)
{
    if (points == 3) {
        return MultiGainOfRule<Wide, 3, S>(c, segments);
    }
    if (points == 2) {
        return MultiGainOfRule<Wide, 2, S>(c, segments);
    }
    return 0;
}

// Rounding to nearest with every floating-point exception masked while a kernel runs, whatever the
// calling thread has set; the caller's control word comes back on return.
class RoundingToNearest {
public:
    RoundingToNearest() : saved_(_mm_getcsr())
    {
        constexpr unsigned kRoundingBits = 0x6000u;   // 00: to nearest
        constexpr unsigned kExceptionMasks = 0x1F80u; // all six masked
        const unsigned wanted = (saved_ & ~kRoundingBits) | kExceptionMasks;
        changed_ = wanted != saved_;
        if (changed_) {
            _mm_setcsr(wanted);
        }
    }
    ~RoundingToNearest()
    {
        if (changed_) {
            _mm_setcsr(saved_);
        }
    }
    RoundingToNearest(const RoundingToNearest&) = delete;
    RoundingToNearest& operator=(const RoundingToNearest&) = delete;

private:
    unsigned saved_;
    bool changed_;
};

} // namespace

int32_t GainAvx2(uint16_t* dst, const uint16_t* src, const uint16_t* offset, const uint16_t* gain, int32_t target,
                 int32_t b, int32_t maximum, int32_t n, SaturationMark mark)
{
    const RoundingToNearest rounding;
    return ByOffsetAndMark(offset != nullptr, mark.map != nullptr, [&](auto withOffset, auto marked) {
        constexpr bool o = decltype(withOffset)::value;
        constexpr bool m = decltype(marked)::value;
        if (maximum == 0xFFFF)
            return WideGainLoop<o, m>(dst, src, offset, gain, target, b, maximum, n, mark);
        return target >= b
                   ? NarrowGainLoop<ScaleSign::NonNegative, o, m>(dst, src, offset, gain, target, b, maximum, n, mark)
                   : NarrowGainLoop<ScaleSign::Negative, o, m>(dst, src, offset, gain, target, b, maximum, n, mark);
    });
}

int32_t MultiGainAvx2(uint16_t* frame, const uint16_t* src, const uint16_t* offset, int32_t points,
                      const uint16_t* planes, const uint16_t* targets, int32_t b, int32_t maximum, int32_t n,
                      ptrdiff_t stride, GainSegments segments, SaturationMark mark)
{
    const RoundingToNearest rounding;
    const MultiGainCall c{frame, src, offset, planes, targets, b, maximum, n, stride, mark};
    if (maximum == 0xFFFF) {
        return MultiGainOfDepth<true, ScaleSign::PerPixel>(c, points, segments);
    }
    // Rising targets above the base (the usual template) give every segment a non-negative scale.
    bool rising = targets[0] >= b;
    for (int32_t k = 1; k < points; ++k)
        rising = rising && targets[k] >= targets[k - 1];
    return rising ? MultiGainOfDepth<false, ScaleSign::NonNegative>(c, points, segments)
                  : MultiGainOfDepth<false, ScaleSign::PerPixel>(c, points, segments);
}

} // namespace kernels::gain_vectors

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace kernels::gain_vectors {

int32_t GainAvx2(uint16_t*, const uint16_t*, const uint16_t*, const uint16_t*, int32_t, int32_t, int32_t, int32_t,
                 SaturationMark)
{
    return 0;
}

int32_t MultiGainAvx2(uint16_t*, const uint16_t*, const uint16_t*, int32_t, const uint16_t*, const uint16_t*, int32_t,
                      int32_t, int32_t, ptrdiff_t, GainSegments, SaturationMark)
{
    return 0;
}

} // namespace kernels::gain_vectors

#endif
