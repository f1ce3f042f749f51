/*
 * Plain arithmetic on four unsigned fields, used both for rectangles and for border widths.
 * Combining methods compute all four results before handing them to Set, while Clamp works field
 * by field because each end depends on its begin. Nothing here checks order or overflow, so
 * callers keep x0 <= x1 themselves or call Clamp.
 */
#include "portable/core/ImageRectArea.h"

#include <algorithm>

namespace vexa_calib_portable {

void ImageRectArea::Set(uint32_t bx, uint32_t by, uint32_t ex, uint32_t ey)
{
    x0 = bx;
    y0 = by;
    x1 = ex;
    y1 = ey;
}

bool ImageRectArea::Equals(const ImageRectArea& o) const
{
    return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
}

bool ImageRectArea::IsEmpty() const
{
    // With inclusive ends, a one-pixel rectangle at the origin is also all zeros and counts as
    // empty.
    return x0 == 0 && y0 == 0 && x1 == 0 && y1 == 0;
}

void ImageRectArea::SetSum(const ImageRectArea& a, const ImageRectArea& b)
{
    Set(a.x0 + b.x0, a.y0 + b.y0, a.x1 + b.x1, a.y1 + b.y1);
}

void ImageRectArea::Add(const ImageRectArea& o)
{
    // Passing *this as a source works because the sums are evaluated before Set writes a field.
    SetSum(*this, o);
}

void ImageRectArea::Clamp(uint32_t minX, uint32_t minY, uint32_t maxX, uint32_t maxY)
{
    x0 = x0 < minX ? minX : std::min(x0, maxX);
    // Compares with the x0 just clamped, so an end left of the range collapses onto the begin.
    x1 = x1 < x0 ? x0 : std::min(x1, maxX);
    y0 = y0 < minY ? minY : std::min(y0, maxY);
    y1 = y1 < y0 ? y0 : std::min(y1, maxY);
}

void ImageRectArea::MaxWith(const ImageRectArea& o)
{
    Set(std::max(x0, o.x0), std::max(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1));
}

void ImageRectArea::MinWith(const ImageRectArea& o)
{
    Set(std::min(x0, o.x0), std::min(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1));
}

void ImageRectArea::Get(uint32_t* bx, uint32_t* by, uint32_t* ex, uint32_t* ey) const
{
    if (bx != nullptr)
        *bx = x0;
    if (by != nullptr)
        *by = y0;
    if (ex != nullptr)
        *ex = x1;
    if (ey != nullptr)
        *ey = y1;
}

} // namespace vexa_calib_portable
