/*
 * Lays a grid of equal, possibly overlapping cells over the part of a frame inside four margins
 * and stores it in a partition, ready for threaded work. The two axes are solved separately by
 * MakeAxis, CellSpan turns a cell index into an inclusive range, and the cells are the product of
 * both axes. Any failure leaves the partition reset.
 */
#include "generation/finddefect/GridSplit.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "generation/finddefect/PartRuns.h"

namespace finddefect {

namespace {

struct Axis {
    int64_t first;  // grid corner of the first cell
    int64_t cells;  // number of cells
    int64_t lo, hi; // the region, inclusive
    int64_t step;
    // Cell start for a wide enough region; past the last fitting start counts as "no limit", so a
    // region narrower than a step starts its cells at the larger of corner and margin.
    int64_t lastStart;
};

// Counts the steps needed to cover the region, rounding up. For size 10, no margins and step 4,
// last is 11, which gives 3 cells, and lastStart is 6.
Axis MakeAxis(int64_t size, int64_t m0, int64_t m1, int64_t step, bool aligned)
{
    Axis a{};
    a.lo = m0;
    a.hi = size - m1 - 1;
    a.step = step;
    int64_t last = 0;
    if (aligned) {
        a.first = (m0 / step) * step;
        last = step * ((size - m1 - 1) / step + 1) - 1;
    } else {
        a.first = m0;
        last = m0 - 1 + ((size - m0 - m1 - 1) / step + 1) * step;
    }
    a.cells = (last - a.first + 1) / step;
    const int64_t limit = size - m1 - step;
    a.lastStart = limit < 0 ? std::numeric_limits<int64_t>::max() : limit;
    return a;
}

// Clamps both ends so that a shifted cell keeps its full size. In the example above the third
// corner is 8, so the start falls back to 6 and the end to 9, sharing 6 and 7 with the second
// cell. At the near edge, an aligned grid of step 4 with margin 5 has corner 4, and the first cell
// becomes 5 to 8.
void CellSpan(const Axis& a, int64_t index, int32_t& start, int32_t& end)
{
    const int64_t corner = a.first + index * a.step;
    start = static_cast<int32_t>(std::max(a.lo, std::min(corner, a.lastStart)));
    end = static_cast<int32_t>(std::min(a.hi, std::max(a.lo + a.step - 1, corner + a.step - 1)));
}

} // namespace

bool SplitIntoGridRects(CGridPartition& partition, int32_t width, int32_t height, int32_t left, int32_t top,
                        int32_t right, int32_t bottom, int32_t stepX, int32_t stepY, int32_t parts, bool aligned)
{
    partition.Reset();
    // The sums are 64-bit so that two large margins cannot overflow; equality is refused too, as
    // it leaves no column or row.
    if (stepX < 1 || stepY < 1 || left < 0 || top < 0 || right < 0 || bottom < 0 || int64_t(left) + right >= width ||
        int64_t(top) + bottom >= height) {
        return false;
    }
    const Axis columns = MakeAxis(width, left, right, stepX, aligned);
    const Axis rows = MakeAxis(height, top, bottom, stepY, aligned);
    const int64_t n = columns.cells * rows.cells;
    // The product is formed in 64 bits because Count and the run starts are int32_t.
    if (n < 1 || n > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    const int32_t count = static_cast<int32_t>(n);
    const int32_t runs = count < std::max(parts, 1) ? 1 : std::max(parts, 1);
    try {
        std::vector<CGridRect> cells(static_cast<size_t>(n));
        size_t k = 0;
        for (int64_t r = 0; r < rows.cells; ++r) {
            CGridRect cell{};
            CellSpan(rows, r, cell.Top, cell.Bottom);
            for (int64_t c = 0; c < columns.cells; ++c) {
                CellSpan(columns, c, cell.Left, cell.Right);
                cell.Tag = 0;
                cells[k++] = cell;
            }
        }
        partition.Set(CGridRect{left, top, width - right - 1, height - bottom - 1, 0}, std::move(cells), {}, count,
                      stepX, stepY, runs, PartStarts(count, runs));
    } catch (const std::bad_alloc&) {
        partition.Reset();
        return false;
    }
    return true;
}

} // namespace finddefect
