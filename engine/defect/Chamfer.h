#pragma once
// Geometry of the chamfered corners of a frame, shared by the defect repair and the chamfer fill.
//
// The chamfer occupies the first L rows of the active area. Row top+r (0 <= r < L) holds L-r corner
// pixels at each end of the area's row: columns [x0, x0+L-r) and [x1-(L-r), x1), so the right corner
// ends at the last column of the area (width-1-right), not at the last column of the frame. L is
// clamped so that each chamfered row keeps at least one pixel between its corners and at least one
// area row lies below the chamfer; the corners never overlap and never leave the area.
//
// The row-end form (OfRowEnds, the portable image utility's corner clearing) starts at a top row and a
// left column and ends the right corner at the frame's last column, whatever the right margin; L is not
// clamped: the corners may meet or overlap in narrow frames, and only the frame's rows and the columns
// [left, width) bound them.
#include <cstddef>
#include <cstdint>

#include "engine/defect/FrameArea.h"

namespace defect {

struct ChamferCorners {
    int32_t width = 0;  // frame width (row stride)
    int32_t length = 0; // effective chamfer length; 0: no chamfer
    int32_t rows = 0;   // chamfered rows inside the frame: length, or fewer where the frame ends
    int32_t top = 0;    // first chamfered row
    int32_t x0 = 0;     // first column of the area
    int32_t x1 = 0;     // one past the last column of the area

    // Chamfer length L as the area allows it; 0 for L <= 0 or an empty area.
    static int32_t ClampLength(const FrameArea& area, int32_t length)
    {
        if (length <= 0 || area.Empty()) {
            return 0;
        }
        int32_t limit = area.Rows() - 1;
        if ((area.Columns() - 1) / 2 < limit) {
            limit = (area.Columns() - 1) / 2;
        }
        return length < limit ? length : (limit > 0 ? limit : 0);
    }

    static ChamferCorners Of(const FrameArea& area, int32_t length)
    {
        ChamferCorners c;
        c.length = ClampLength(area, length);
        if (c.length > 0) {
            c.width = area.width;
            c.rows = c.length;
            c.top = area.y0;
            c.x0 = area.x0;
            c.x1 = area.x1;
        }
        return c;
    }

    // Row top+r (r < length) holds the length-r pixels from column left and the length-r pixels ending at
    // column width-1, each run cut to the columns [left, width); rows past the frame are skipped.
    static ChamferCorners OfRowEnds(int32_t width, int32_t height, int32_t left, int32_t top, int32_t length)
    {
        ChamferCorners c;
        if (length <= 0 || width <= 0 || left < 0 || top < 0 || left >= width || top >= height) {
            return c;
        }
        c.width = width;
        c.length = length;
        c.rows = length < height - top ? length : height - top;
        c.top = top;
        c.x0 = left;
        c.x1 = width;
        return c;
    }

    static ChamferCorners Of(int32_t width, int32_t height, const MarginRect& m, int32_t length)
    {
        return Of(FrameArea::Of(width, height, m), length);
    }

    bool Empty() const { return length <= 0; }
    // Corner pixels at each end of chamfered row top+r, at most the columns [x0, x1).
    int32_t RunLength(int32_t r) const { return length - r < x1 - x0 ? length - r : x1 - x0; }
    // All corner pixels of the clamped area form: 2 x (L + (L-1) + ... + 1).
    int32_t PixelCount() const { return length * (length + 1); }

    // Calls f(index of the first pixel, pixel count) for the two runs of every chamfered row.
    template <typename F>
    void ForEachRun(F&& f) const
    {
        for (int32_t r = 0; r < rows; ++r) {
            const size_t row = static_cast<size_t>(top + r) * static_cast<size_t>(width);
            const int32_t n = RunLength(r);
            f(row + static_cast<size_t>(x0), n);
            f(row + static_cast<size_t>(x1 - n), n);
        }
    }
};

// Writes value into every chamfer corner pixel of a width x height buffer; nothing for a null buffer.
template <typename T>
void FillChamferCorners(T* buffer, int32_t width, int32_t height, const MarginRect& margins, int32_t length, T value)
{
    if (buffer == nullptr) {
        return;
    }
    ChamferCorners::Of(width, height, margins, length).ForEachRun([&](size_t first, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            buffer[first + static_cast<size_t>(i)] = value;
        }
    });
}

} // namespace defect
