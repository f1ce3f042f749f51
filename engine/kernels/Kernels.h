#pragma once
// Per-pixel correction kernels over u16 frames: offset, gain, multi-point gain, clipping and the
// residual-image (Ostrel) correction. Stateless free functions; the element-wise ones read pixel i
// of each input plane and write pixel i of the output, so any contiguous slice of the planes can be
// corrected on its own (see Lanes.h). None of them allocates.
//
// Gain arithmetic comes in two modes, chosen once per call from the maximum (the bit depth's, or the
// one GainRules states):
//  - wide (maximum 65535): the quotient is taken in double precision; v <= 0.5 gives 0,
//    v >= 65534.5 gives 65535, anything between is truncated toward zero;
//  - narrow (any other maximum: 32767 or 16383 by bit depth): integer product, division truncating
//    toward zero, the offset term added after the division, the result limited to [0, maximum]. The
//    product is kept exact (it does not wrap for raw pixels above the maximum).
// Both modes give exactly these results without a division per pixel (see Kernels.cpp).
#include <cstdint>

namespace kernels {

// Largest pixel value of a detector bit depth: 16 -> 65535, 15 -> 32767, any other depth -> 16383.
constexpr uint16_t BitDepthMaximum(int bitDepth)
{
    return bitDepth == 16 ? 0xFFFF : bitDepth == 15 ? 0x7FFF : 0x3FFF;
}

// Pixels a lane takes through one step before the next step reads them back from the cache.
inline constexpr int32_t kCacheChunk = 8192;

// Runs call(start, count) over [0, n) in pieces the kernels' 32-bit pixel counts take (2^30 each).
template <typename Call>
void InKernelCalls(uint64_t n, const Call& call)
{
    constexpr uint64_t kPiece = uint64_t{1} << 30;
    for (uint64_t start = 0; start < n; start += kPiece)
        call(start, static_cast<int32_t>(n - start < kPiece ? n - start : kPiece));
}

// dst[i] = min(src[i], min(maximum, clipValue)). dst may be src.
void ClipKernel(uint16_t* dst, const uint16_t* src, uint8_t bitDepth, uint16_t clipValue, int32_t n);

// frame[i] = max(frame[i], floor), in place.
void LowClipKernel(uint16_t* frame, uint16_t floor, int32_t n);

// Saturation marking beside a gain kernel: where the corrected pixel i is at or above limit, map[i]
// becomes 255; other entries keep their value. A null map marks nothing.
struct SaturationMark {
    uint8_t* map = nullptr;
    uint16_t limit = 0;
};

// The segment rule of the multi-point gain (see MultiGainKernel): the first k of 0 .. P-2 with x at or
// below plane k (ByPlanes, ByPlanesPastTop) or targets[k] (ByTargets), else P-1; the past-the-top rules
// then take k = P when x is above plane P-1 (ByPlanesPastTop) or targets[P-1] (ByTargets).
enum class GainSegments : uint8_t { ByPlanes, ByTargets, ByPlanesPastTop };

// How a gain kernel stores and segments, for callers that state it rather than a bit depth and a method
// (a clipping value as the maximum): values are limited to [0, maximum], in wide mode when the maximum
// is 65535 and in narrow mode for any other maximum.
struct GainRules {
    uint16_t maximum = 0xFFFF;
    GainSegments segments = GainSegments::ByPlanes;
};

// The rules of a bit depth and a method: its maximum; method 1 by the targets, any other by the planes.
constexpr GainRules GainRulesOf(uint8_t bitDepth, uint8_t method)
{
    return {BitDepthMaximum(bitDepth), method == 1 ? GainSegments::ByTargets : GainSegments::ByPlanes};
}

// Marks frame[i] for i < n as mark says.
void MarkKernel(const uint16_t* frame, SaturationMark mark, int32_t n);

// dst[i] = (raw[i] - b) * (T - b) / (gain[i] - b) + b, b = min(base, maximum); a gain pixel equal to b
// gives b. dst may be raw.
void GainKernel(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, uint16_t target, uint8_t bitDepth,
                uint16_t base, int32_t n, SaturationMark mark = {});

// GainKernel under the given rules (their maximum in place of the bit depth's).
void GainKernel(uint16_t* dst, const uint16_t* raw, const uint16_t* gain, uint16_t target, GainRules rules,
                uint16_t base, int32_t n, SaturationMark mark = {});

// frame[i] = (frame[i] - offset[i]) * (T - b) / (gain[i] - b) + b, in place; a gain pixel equal to b
// gives b.
void OffsetGainKernel(uint16_t* frame, const uint16_t* offset, const uint16_t* gain, uint16_t target, uint8_t bitDepth,
                      uint16_t base, int32_t n);

// dst[i] = src[i] - offset[i] + b (- secondOffset[i] as signed 16-bit when given), limited to
// [0, maximum]. dst may be src; secondOffset may be null.
void OffsetKernel(uint16_t* dst, const uint16_t* src, const uint16_t* offset, const int16_t* secondOffset,
                  uint8_t bitDepth, uint16_t base, int32_t n);

// OffsetKernel without a second plane for a maximum given directly: dst[i] = src[i] - offset[i] + b
// limited to [0, maximum], b = min(base, maximum). dst may be src.
void OffsetKernelUpTo(uint16_t* dst, const uint16_t* src, const uint16_t* offset, uint16_t maximum, uint16_t base,
                      int32_t n);

// Piecewise-linear gain over P = pointCount dose points, in place. Plane k pixel i is
// gainPlanes[k * planeStride + i]; targets holds P target levels. One point is GainKernel with
// plane 0 and targets[0]. Otherwise, for pixel x the segment k is the first of 0 .. P-2 with
// x <= targets[k] (method 1) or x <= plane k (any other method), else P-1; with method 1 a pixel
// above targets[P-1] as well takes k = P. Segment 0 (and P) is the proportional step through the
// base on plane 0 (plane P-1) with targets[0] (targets[P-1]); segment k in 1 .. P-1 maps
// [plane k-1, plane k] onto [targets[k-1], targets[k]]. A segment of zero width gives the base.
void MultiGainKernel(uint16_t* frame, uint16_t pointCount, const uint16_t* gainPlanes, const uint16_t* targets,
                     uint8_t bitDepth, uint16_t base, int32_t n, int32_t planeStride, uint8_t method,
                     SaturationMark mark = {});

// MultiGainKernel under the given rules (their maximum and segment rule in place of the bit depth's
// and the method's); one point is GainKernel under the same rules.
void MultiGainKernel(uint16_t* frame, uint16_t pointCount, const uint16_t* gainPlanes, const uint16_t* targets,
                     GainRules rules, uint16_t base, int32_t n, int32_t planeStride, SaturationMark mark = {});

// The offset step and the multi-point gain in one pass: frame[i] becomes MultiGainKernel's value of
// src[i] - offset[i] + b limited to [0, maximum] (OffsetKernel's value), marked as mark says. src may
// be frame. Gives the pixels of OffsetKernel followed by MultiGainKernel.
void OffsetMultiGainKernel(uint16_t* frame, const uint16_t* src, const uint16_t* offset, uint16_t pointCount,
                           const uint16_t* gainPlanes, const uint16_t* targets, uint8_t bitDepth, uint16_t base,
                           int32_t n, int32_t planeStride, uint8_t method, SaturationMark mark = {});

// dst[i] = trunc((level - smoothed[i]) * factor + src[i]) limited to [0, maximum]; a result that
// is not a number gives 0. dst may be src.
void OstrelKernel(uint16_t* dst, const uint16_t* src, const uint16_t* smoothed, int32_t n, double factor,
                  uint16_t level, uint16_t maximum);

// Box smoothing of a whole frame: dst receives src, then every pixel with a full neighbourhood gets
// the integer mean of it (radius 0: the pixel and its four neighbours; 1: 3 x 3; r >= 2:
// (2r+1) x (2r+1)). The sums read src only. dst must differ from src: the same array is refused
// (nothing is written).
void BoxSmoothKernel(uint16_t* dst, const uint16_t* src, uint16_t width, uint16_t height, uint8_t radius);

// Floor of the mean of count pixels; 0 for a null frame or a count of 0.
uint32_t MeanOfImage16(const uint16_t* frame, uint32_t count);

// Sum of count contiguous pixels, built from 32-bit sums of 65536-pixel chunks (cannot overflow).
uint64_t SumOfPixels16(const uint16_t* pixels, uint64_t count);

// dst[i] = src[i] for i < n, with stores that bypass the caches (for output that is not read again
// soon: a frame pass then writes its output without first reading it in). dst and src must not
// overlap. The stores are weakly ordered: the thread calls StreamFence after its last copy and
// before anything else reads dst.
void StreamCopy16(uint16_t* dst, const uint16_t* src, int32_t n);
void StreamCopy8(uint8_t* dst, const uint8_t* src, int32_t n);
void StreamFence();

// Test hooks: the element-wise kernels have an AVX2 build and a baseline build, chosen by the
// processor; tests run both and compare.
namespace testing {
void UseBaselineOnly(bool baselineOnly);
bool Avx2InUse();
} // namespace testing

} // namespace kernels
