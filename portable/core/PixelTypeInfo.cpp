/*
 * Fills the pixel format descriptor from a type code and bit depth: defaults first, then one table
 * row per supported type.
 */
#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

void PixelTypeInfo::Set(uint32_t pixelType, uint32_t depth)
{
    type = pixelType;
    bitDepth = depth;
    // Resetting first keeps an object that is set again from retaining the previous type's sizes
    // when the new code has no row below.
    accumulatorType = kPixelDouble;
    bytesPerPixel = 0;
    accumulatorBytesPerPixel = 0;
    maxValue = 0.0;
    signedOffset = 0.0;
    // accumulator type, bytes, accumulator bytes, maximum, signed offset
    const auto describe = [this](uint32_t acc, uint32_t bytes, uint32_t accBytes, double max, double offset) {
        accumulatorType = acc;
        bytesPerPixel = bytes;
        accumulatorBytesPerPixel = accBytes;
        maxValue = max;
        signedOffset = offset;
    };
    switch (pixelType) {
    // Only this row depends on the depth. The 32-bit sum holds 65537 frames of value 65535 before
    // it overflows.
    case kPixelU16: describe(kPixelU32, 2, 4, static_cast<double>(U16FormatMaximum(depth)), 0.0); break;
    // The offset maps -32768 to 0 and 32767 to 65535.
    case kPixelI16: describe(kPixelI32, 2, 4, 32767.0, 32768.0); break;
    case kPixelU8: describe(kPixelU16, 1, 2, 255.0, 0.0); break;
    case kPixelI8: describe(kPixelI16, 1, 2, 127.0, 128.0); break;
    case kPixelU32: describe(kPixelU64, 4, 8, 4294967295.0, 0.0); break;
    case kPixelI32: describe(kPixelI64, 4, 8, 2147483647.0, 2147483648.0); break;
    case kPixelFloat: describe(kPixelDouble, 4, 8, 0.0, 0.0); break;
    case kPixelDouble: describe(kPixelDouble, 8, 8, 0.0, 0.0); break;
    default: break;
    }
}

} // namespace vexa_calib_portable
