#pragma once
// A rectangle (begin x, begin y, end x, end y, ends inclusive) or four border widths (left, top, right, bottom).
#include <cstdint>

namespace vexa_calib_portable {

class ImageRectArea {
public:
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t x1 = 0;
    uint32_t y1 = 0;

    ImageRectArea() = default;
    ImageRectArea(uint32_t bx, uint32_t by, uint32_t ex, uint32_t ey) : x0(bx), y0(by), x1(ex), y1(ey) {}
    ImageRectArea(const ImageRectArea&) = default;
    ImageRectArea& operator=(const ImageRectArea&) = default;
    virtual ~ImageRectArea() = default;

    virtual void Assign(const ImageRectArea& other) { Set(other.x0, other.y0, other.x1, other.y1); }
    virtual void Set(uint32_t bx, uint32_t by, uint32_t ex, uint32_t ey);
    virtual bool Equals(const ImageRectArea& other) const;
    // All four fields 0.
    virtual bool IsEmpty() const;
    virtual void SetSum(const ImageRectArea& a, const ImageRectArea& b);
    virtual void Add(const ImageRectArea& other);
    // x0 = minX when below it, else min(x0, maxX); then x1 = x0 when below it, else min(x1, maxX); the same for y.
    virtual void Clamp(uint32_t minX, uint32_t minY, uint32_t maxX, uint32_t maxY);
    virtual void MaxWith(const ImageRectArea& other);
    virtual void MinWith(const ImageRectArea& other);
    virtual void Get(uint32_t* bx, uint32_t* by, uint32_t* ex, uint32_t* ey) const;

    bool operator==(const ImageRectArea& other) const { return Equals(other); }
};

} // namespace vexa_calib_portable
