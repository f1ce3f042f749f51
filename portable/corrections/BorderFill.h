#pragma once
// Fills of the image margins: the border set to the type's maximum and the cut top corners of a chamfered panel
// cleared. Images are row after row, `width` elements per row.
#include <cstdint>

#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

// The top `top` rows, the bottom `bottom` rows and the first `left` and last `right` pixels of the rows between
// become the format's maximum (16383 or 65535 for u16, 4294967295 for u32). Margins are cut to the image. Kernels
// for u16 and u32.
void FillBorder(const PixelTypeInfo* format, void* image, uint32_t width, uint32_t height, uint32_t left, uint32_t top,
                uint32_t right, uint32_t bottom);

// Clears a triangle at each top corner: in row top + k (k below length) the length - k elements from column left
// and the length - k elements ending at the row's last column (width - 1). The length is not cut to the area:
// in a narrow image the two corners meet or overlap; rows past the height and columns left of `left` are never
// written. Nothing for a null buffer or length 0.
void ZeroCornerRegion(uint8_t* buffer, uint32_t width, uint32_t height, uint32_t length, uint32_t left, uint32_t top);
void ZeroCornerRegion(uint16_t* buffer, uint32_t width, uint32_t height, uint32_t length, uint32_t left, uint32_t top);
void ZeroCornerRegion(uint32_t* buffer, uint32_t width, uint32_t height, uint32_t length, uint32_t left, uint32_t top);

} // namespace vexa_calib_portable
