#pragma once
// AVX2 builds of the gain kernels, written with vector intrinsics (see GainVectors.cpp). Each corrects
// the leading pixels of its slice in blocks of 16 and returns how many it corrected; the caller
// finishes the rest with its portable loop. Call them only on a processor with AVX2 and FMA.
#include <cstddef>
#include <cstdint>

#include "engine/kernels/Kernels.h"

namespace kernels::gain_vectors {

// dst[i] = gain value of (src[i] - (offset ? offset[i] : b)) x (target - b) / (gain[i] - b) + b, b for a
// gain pixel equal to b; wide mode when maximum is 65535. dst may be src. The corrected pixels are
// marked as mark says.
int32_t GainAvx2(uint16_t* dst, const uint16_t* src, const uint16_t* offset, const uint16_t* gain, int32_t target,
                 int32_t b, int32_t maximum, int32_t n, SaturationMark mark);

// Multi-point gain for 2 or 3 points (see MultiGainKernel, GainSegments) of the frame's pixels, or with an offset of
// src - offset + b limited to [0, maximum] (the offset step; src may be frame); any other point count
// corrects nothing.
int32_t MultiGainAvx2(uint16_t* frame, const uint16_t* src, const uint16_t* offset, int32_t points,
                      const uint16_t* planes, const uint16_t* targets, int32_t b, int32_t maximum, int32_t n,
                      ptrdiff_t stride, GainSegments segments, SaturationMark mark);

} // namespace kernels::gain_vectors
