#pragma once
// Defect-map access shared by every worker of the defect search: 0 good, 255 defective. Workers of
// one fan-out may reach the same entries where the rects of two parts overlap, so an entry is read
// with a relaxed atomic load and set by a compare-exchange from 0: exactly one worker counts it.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "settings/GridPartition.h"

namespace finddefect {

inline constexpr uint8_t kMarked = 255;

inline bool Unmarked(uint8_t* map, size_t i)
{
    return std::atomic_ref<uint8_t>(map[i]).load(std::memory_order_relaxed) == 0;
}

// Sets entry i to 255 when it is 0; true when this call set it.
inline bool Mark(uint8_t* map, size_t i)
{
    uint8_t expected = 0;
    return std::atomic_ref<uint8_t>(map[i]).compare_exchange_strong(expected, kMarked, std::memory_order_relaxed);
}

// Inclusive pixel rectangle; empty when x0 > x1 or y0 > y1.
struct Region {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = -1;
    int32_t y1 = -1;

    bool Empty() const { return x0 > x1 || y0 > y1; }
    size_t Pixels() const { return Empty() ? 0 : size_t(x1 - x0 + 1) * size_t(y1 - y0 + 1); }
};

// Half-open window [colStart, colEnd) x [rowStart, rowEnd) as a region.
inline Region WindowRegion(int32_t colStart, int32_t rowStart, int32_t colEnd, int32_t rowEnd)
{
    return Region{colStart, rowStart, colEnd - 1, rowEnd - 1};
}

// The pixels of a cell, or an empty region when the cell is empty or reaches outside columns
// 0 ... stride - 1 or above row 0 (the caller skips it, never reads outside the frame's rows).
inline Region CellRegion(const CGridRect& cell, int32_t stride)
{
    if (!cell.Valid() || cell.Left < 0 || cell.Top < 0 || cell.Right >= stride) {
        return Region{};
    }
    return Region{cell.Left, cell.Top, cell.Right, cell.Bottom};
}

// The outer cell of a pair as a region (empty unless the pair is extended).
inline Region OuterRegion(const CGridRectPair& cell, int32_t stride)
{
    CGridRect outer{cell.OuterLeft, cell.OuterTop, cell.OuterRight, cell.OuterBottom, 0};
    return cell.Extended ? CellRegion(outer, stride) : Region{};
}

// Calls f(index) for every pixel index of region r in a frame of the given stride, row by row.
template <class F>
void ForEachPixel(const Region& r, size_t stride, F&& f)
{
    if (r.Empty()) {
        return;
    }
    for (int32_t y = r.y0; y <= r.y1; ++y) {
        const size_t row = size_t(y) * stride;
        for (int32_t x = r.x0; x <= r.x1; ++x) {
            f(row + size_t(x));
        }
    }
}

} // namespace finddefect
