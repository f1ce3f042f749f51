#pragma once
// Active area of a frame: the frame without its dummy margins.
#include <algorithm>
#include <cstdint>

#include "settings/MarginRect.h"

namespace defect {

// Columns [x0, x1) and rows [y0, y1) of a width x height frame inside the margins. Negative margins
// count as 0; margins that leave nothing give an empty area.
struct FrameArea {
    int32_t width = 0;
    int32_t height = 0;
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;

    static FrameArea Of(int32_t width, int32_t height, const MarginRect& m)
    {
        FrameArea a;
        if (width <= 0 || height <= 0) {
            return a;
        }
        a.width = width;
        a.height = height;
        a.x0 = std::clamp(m.Left, 0, width);
        a.y0 = std::clamp(m.Top, 0, height);
        a.x1 = std::max(a.x0, width - std::clamp(m.Right, 0, width));
        a.y1 = std::max(a.y0, height - std::clamp(m.Bottom, 0, height));
        return a;
    }

    int32_t Columns() const { return x1 - x0; }
    int32_t Rows() const { return y1 - y0; }
    bool Empty() const { return Columns() <= 0 || Rows() <= 0; }
};

} // namespace defect
