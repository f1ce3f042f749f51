#pragma once
// Preparation of one accumulated shading plane for the shading template: gain-corrected in place, its
// gain ratio over a rectangle measured, the rectangle smoothed with a square median window and its
// pixels at or near the base replaced by the rectangle's mean, which is returned.
#include <cstdint>

namespace vexa_calib_portable {

class DoGainData;
struct PixelTypeInfo;

// plane: width x height values of the format (u16 or u32), rows of width values. The rectangle
// (inclusive bounds) must lie inside the plane and gain must hold width x height pixels; otherwise
// nothing is written and the result is false. mean receives one value of the pixel type; ratio (when
// not null) (s1 - n base) / (s0 - n base) of the rectangle's sums after and before the gain, 0 when the
// denominator is 0. kernelLength k: side of the median window, 0 for none; workBuffer holds at least
// (rectangle width + k - 1) x (rectangle height + k - 1) values, its border of (k - 1) / 2 is not written.
bool PrepareShadingPlane(void* plane, void* mean, double* ratio, const PixelTypeInfo* format, uint32_t width,
                         uint32_t height, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                         DoGainData* gain, uint32_t kernelLength, void* workBuffer, double base);

} // namespace vexa_calib_portable
