#pragma once
// Offset subtraction of one image part: out = in - dark + base, limited to 0..maximum.
#include <cstdint>

#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

// maximum: the given value when it is not 0 and below the format's maximum, else the format's maximum; the base is
// at most that maximum. Kernels for u16 (the engine's OffsetKernelUpTo) and u32 (limited, formed on the differences
// so that nothing leaves the type's range), float and double (maximum 0: no limit, base at most 0); other types write
// nothing. output and input may be the same array; null pointers do nothing. One pass, allocates nothing.
void SubtractOffsetImage(void* output, const void* input, const PixelTypeInfo* format, uint64_t pixelCount,
                         const void* dark, double base, double maximum);

} // namespace vexa_calib_portable
