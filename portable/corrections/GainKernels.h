#pragma once
// Per-pixel kernels of the multi-point gain and of the factory gain with shading, one template per
// pixel-type family, and the lane split that spreads one correction over lane threads.
//
// Multi-point gain, pixel value x, plane values P_k(i), targets T_k, b = min(base, c):
//   the segment is chosen by A_k (targets for method 1, the pixel's planes otherwise): k is the first
//   of 0 .. P-2 with x <= A_k, else P-1; methods 1 and 2 move past the top (k = P) when x > A_(P-1).
//   k = 0 or P: v = b + (x - b)(T_e - b)/(P_e - b), e = 0 or P-1; 0 < k < P: the line through
//   (P_(k-1), T_(k-1)) and (P_k, T_k). A zero denominator gives b.
// Storing by the clipping value c: c = 0 truncates without limits; c = 65535 rounds at 0.5 and
// 65534.5; any other c limits to 0 .. c (the integer path of the u16 and u32 kernels). The u16 gain
// runs the engine's kernels (engine/kernels/Kernels.h, c as their maximum, the method as their segment
// rule) for every c but 0.
// All kernels write only pixels begin .. begin + length - 1 and allocate nothing.
#include <cstdint>

#include "portable/corrections/GainLanePool.h"

namespace vexa_calib_portable {

// What one multi-point gain correction hands to the lane split and to every thread it starts.
struct ApplyMultipleGain_Params {
    void* frame = nullptr; // first pixel of the part
    uint32_t pixelType = 0;
    uint64_t pixelCount = 0;
    uint64_t planeStride = 0; // values between planes: the pixel count
    uint32_t planeCount = 0;
    const void* planes = nullptr;
    const void* targets = nullptr;
    uint32_t method = 0;
    double base = 0.0;
    double clip = 0.0;
};

// What one factory-and-shading correction hands to the lane split.
struct ApplyGainFactoryAndShading_Params {
    void* frame = nullptr;
    uint32_t pixelType = 0;
    uint64_t pixelCount = 0;
    uint64_t planeStride = 0;
    uint32_t factoryPlaneCount = 0;
    const void* factoryPlanes = nullptr;
    const void* factoryTargets = nullptr;
    const void* shadingPlanes = nullptr;  // S_0 then S_1, planeStride apart
    const void* shadingTargets = nullptr; // U_0, U_1
    double factor = 0.0;
    double threshold = 0.0;
    double base = 0.0;
    double clip = 0.0;
};

// Corrects `length` pixels from `begin`: on the calling thread when the thread count (lanes, plus the
// hardware threads with addHardwareThreads, at most kMaxGainThreads) is 0 or 1 or the part's pixel
// count is not above it; otherwise on that many lane threads over slices of pixelCount / threads (the
// last takes the rest), all done before the return. The threads are those of pool, kept for the
// next call, or without a pool threads started for this call. When they cannot start, the calling
// thread corrects the slices (GainLanePool::Run).
void ApplyMultipleGain(const ApplyMultipleGain_Params* params, uint64_t begin, uint64_t length, bool addHardwareThreads,
                       uint32_t lanes, GainLanePool* pool = nullptr);
void ApplyGainFactoryAndShading(const ApplyGainFactoryAndShading_Params* params, uint64_t begin, uint64_t length,
                                bool addHardwareThreads, uint32_t lanes, GainLanePool* pool = nullptr);

inline constexpr uint32_t kMaxGainThreads = 256;

// Kernels of one pixel type: T is uint16_t, uint32_t, float or double.
template <typename T>
void MultiPointGainKernel(T* pixels, uint32_t planeCount, uint64_t n, uint64_t planeStride, const T* planes,
                          const T* targets, uint32_t method, T base, T clip);
template <typename T>
void SinglePointGainKernel(T* pixels, const T* plane, uint64_t n, T target, T base, T clip);
// Factory gain A_k / T_k (P planes), then the shading ratio of S_1 / U_1 above the threshold; at or
// below it the first shading plane S_0 / U_0 times the factor.
template <typename T>
void FactoryAndShadingKernel(T* pixels, uint64_t n, uint64_t planeStride, uint32_t factoryPlaneCount,
                             const T* factoryPlanes, const T* factoryTargets, const T* shadingPlanes,
                             const T* shadingTargets, double factor, double threshold, T base, T clip);

} // namespace vexa_calib_portable
