#pragma once
// Raises the pixels that are not above a base value or a reference image to just above it.
#include <cstdint>

#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

// Per pixel v, with b the base in the pixel type (clamped into its range; NaN or null: no base) and r the reference
// pixel: without reference v <= b becomes b + 1; with a reference v <= r becomes max(r, b) + 1 (r + 1 without a
// base), a pixel above r stays. One above the type's maximum stays at the maximum. Kernels for u16, i16, u8, i8,
// u32, i32, float and double; nothing with neither base nor reference.
void RaiseAboveBase(void* image, const PixelTypeInfo* format, uint64_t pixelCount, const double* base,
                    const void* reference);

} // namespace vexa_calib_portable
