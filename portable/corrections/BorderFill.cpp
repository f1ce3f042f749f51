/*
 * Overwrites the edges of an image in place. FillBorder picks the element type from the format and
 * lets Fill write the margins, while the ZeroCornerRegion overloads share ZeroCorners, which takes
 * the runs of the two triangles from ChamferCorners and clears them one by one.
 */
#include "portable/corrections/BorderFill.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "engine/defect/Chamfer.h"
#include "portable/core/PixelCast.h"

using defect::ChamferCorners;

namespace vexa_calib_portable {

namespace {

template <class T>
void Fill(T* image, size_t w, size_t h, size_t l, size_t t, size_t r, size_t b, T value)
{
    // Each margin is cut to what the opposite one leaves, so h - b never drops below t and nothing
    // wraps: h = 10, t = 8 and b = 5 leave b = 2 and no middle rows.
    t = std::min(t, h);
    b = std::min(b, h - t);
    l = std::min(l, w);
    r = std::min(r, w - l);
    std::fill_n(image, t * w, value);
    std::fill_n(image + (h - b) * w, b * w, value);
    for (size_t y = t; y < h - b; ++y) {
        std::fill_n(image + y * w, l, value);
        std::fill_n(image + y * w + (w - r), r, value);
    }
}

int32_t AsInt(uint32_t value)
{
    // The sides go on as signed numbers; a plain cast would turn values above 2147483647 negative.
    return static_cast<int32_t>(std::min<uint32_t>(value, std::numeric_limits<int32_t>::max()));
}

template <class T>
void ZeroCorners(T* buffer, uint32_t width, uint32_t height, uint32_t length, uint32_t left, uint32_t top)
{
    if (buffer == nullptr || length == 0)
        return;
    ChamferCorners::OfRowEnds(AsInt(width), AsInt(height), AsInt(left), AsInt(top), AsInt(length))
        .ForEachRun([&](size_t first, int32_t n) { std::fill_n(buffer + first, n, T{0}); });
}

} // namespace

void FillBorder(const PixelTypeInfo* format, void* image, uint32_t width, uint32_t height, uint32_t left, uint32_t top,
                uint32_t right, uint32_t bottom)
{
    if (format == nullptr || image == nullptr)
        return;
    switch (format->type) {
    case kPixelU16:
        // The fill value follows the format, not just the element type: a 14-bit u16 format gives
        // 16383, not 65535.
        Fill(static_cast<uint16_t*>(image), width, height, left, top, right, bottom,
             ClampToPixel<uint16_t>(format->maxValue));
        break;
    case kPixelU32:
        Fill(static_cast<uint32_t*>(image), width, height, left, top, right, bottom,
             ClampToPixel<uint32_t>(format->maxValue));
        break;
    default: break;
    }
}

void ZeroCornerRegion(uint8_t* buffer, uint32_t width, uint32_t height, uint32_t length, uint32_t left, uint32_t top)
{
    ZeroCorners(buffer, width, height, length, left, top);
}

void ZeroCornerRegion(uint16_t* buffer, uint32_t width, uint32_t height, uint32_t length, uint32_t left, uint32_t top)
{
    ZeroCorners(buffer, width, height, length, left, top);
}

void ZeroCornerRegion(uint32_t* buffer, uint32_t width, uint32_t height, uint32_t length, uint32_t left, uint32_t top)
{
    ZeroCorners(buffer, width, height, length, left, top);
}

} // namespace vexa_calib_portable
