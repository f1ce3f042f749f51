#pragma once
// Pixel formats of the portable core and the descriptor of one.
#include <cstdint>

namespace vexa_calib_portable {

// u32 code of a pixel format. Codes 6 and 7 occur only as accumulator types.
enum PixelType : uint32_t {
    kPixelU16 = 0,
    kPixelI16 = 1,
    kPixelU8 = 2,
    kPixelI8 = 3,
    kPixelU32 = 4,
    kPixelI32 = 5,
    kPixelU64 = 6,
    kPixelI64 = 7,
    kPixelFloat = 8,
    kPixelDouble = 9,
};

// Largest value of u16 detector data of a bit depth as the format and the 3N-line compensation
// take it: 14 -> 16383, any other depth (15 included) -> 65535. The pixel kernels limit by
// BitDepthMaximum instead, which gives 32767 for 15.
constexpr uint16_t U16FormatMaximum(uint32_t depth)
{
    return depth == 14 ? 0x3FFF : 0xFFFF;
}

struct PixelTypeInfo {
    uint32_t type = kPixelU16;
    uint32_t accumulatorType = kPixelDouble; // type in which frames of this type are summed
    uint32_t bitDepth = 0;                   // as passed in (14 or 16 for detector frames)
    uint32_t bytesPerPixel = 0;
    uint32_t accumulatorBytesPerPixel = 0;
    double maxValue = 0.0;     // largest value a corrected pixel may take; 0: no upper clamp
    double signedOffset = 0.0; // brings a signed type to a non-negative range; 0 for the others

    PixelTypeInfo() = default;
    PixelTypeInfo(uint32_t pixelType, uint32_t depth) { Set(pixelType, depth); }

    // Describes the type; an unknown code gets accumulator type double and sizes 0.
    void Set(uint32_t pixelType, uint32_t depth);
    bool operator==(const PixelTypeInfo&) const = default;
};

} // namespace vexa_calib_portable
