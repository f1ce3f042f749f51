// Line detection: one-row line segments leave a residual that is large at their row and small
// above and below; sliding windows along each row count such hits and mark whole windows.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "filters/odml/OdmlState.h"

namespace {

// Sets mask = Value over the line windows of row y that hold at least G hits; columns beyond the
// right edge mark their mirror images. hits is a padded row of scratch; with hitPlane the row's hits
// are taken from it.
template <uint8_t Value>
ODML_INLINE void MarkLineWindows(uint8_t* mask, int32_t y, unsigned L, unsigned G, bool dual, double T, uint8_t* hits,
                                 const uint8_t* hitPlane)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    const int32_t mx = st.HalfWidth;
    const int32_t* columns = st.Columns();
    uint8_t* h = hits + mx; // h[x] for x in [-W/2, W + W/2)
    // Hit test on the row's own columns (a plain loop), then the mirrored border copies it.
    if (hitPlane != nullptr) {
        std::memcpy(h, hitPlane + static_cast<size_t>(y) * w, static_cast<size_t>(w));
    } else {
        const double* rc = st.ResidualPlane.data() + static_cast<size_t>(y) * w;
        const double* ru = st.ResidualPlane.data() + st.RowStart(y - 1);
        const double* rd = st.ResidualPlane.data() + st.RowStart(y + 1);
        for (int32_t x = 0; x < w; ++x) {
            h[x] = LineHit(ru[x], rc[x], rd[x], T) ? 1 : 0;
        }
    }
    // The windows reach at most L + 1 columns past either edge.
    const int32_t reach = std::min(mx, static_cast<int32_t>(L) + 2);
    for (int32_t x = -reach; x < 0; ++x) {
        h[x] = h[columns[x]];
    }
    for (int32_t x = w; x < w + reach; ++x) {
        h[x] = h[columns[x]];
    }

    uint8_t* m = mask + static_cast<size_t>(y) * w;
    const auto mark = [&](int32_t from, int32_t to, int32_t step) ODML_LAMBDA {
        for (int32_t c = from; c <= to; c += step) {
            m[columns[c]] = Value;
        }
    };
    const auto g = static_cast<int32_t>(G);
    if (!dual) {
        const auto l = static_cast<int32_t>(L);
        const int32_t hi = l / 2;         // window of x: x + lo .. x + hi
        const int32_t lo = l / 2 + 1 - l; // (for L = 128: x - 63 .. x + 64)
        int32_t count = 0;
        for (int32_t c = lo; c <= hi; ++c) {
            count += h[c];
        }
        int32_t next = 0; // first column not yet marked
        for (int32_t x = 0; x < w; ++x) {
            if (x > 0) {
                count += h[x + hi] - h[x - 1 + lo];
            }
            if (count >= g) {
                mark(std::max(next, x + lo), x + hi, 1);
                next = x + hi + 1;
            }
        }
        return;
    }
    // Parity-keeping: per even step x an even window x - L' + 2 .. x + L' and an odd window
    // x - L' + 3 .. x + L' + 1, L' columns each.
    const int32_t lp = 2 * (static_cast<int32_t>(L) / 2);
    int32_t even = 0;
    int32_t odd = 0;
    for (int32_t c = -lp + 2; c <= lp; c += 2) {
        even += h[c];
        odd += h[c + 1];
    }
    int32_t nextEven = 0;
    int32_t nextOdd = 1;
    for (int32_t x = 0; x < w; x += 2) {
        if (x > 0) {
            even += h[x + lp] - h[x - lp];
            odd += h[x + lp + 1] - h[x - lp + 1];
        }
        if (even >= g) {
            mark(std::max(nextEven, x - lp + 2), x + lp, 2);
            nextEven = x + lp + 2;
        }
        if (odd >= g) {
            mark(std::max(nextOdd, x - lp + 3), x + lp + 1, 2);
            nextOdd = x + lp + 3;
        }
    }
}

// Offsets of the line block: rows -((PPA - 1) / 2) .. (PPA - 1) - (PPA - 1) / 2, columns alike.
struct Block {
    int32_t dy0, dy1, dx0, dx1;
};

Block MakeBlock(unsigned PPA, unsigned PPB)
{
    const auto a = static_cast<int32_t>(PPA) - 1;
    const auto b = static_cast<int32_t>(PPB) - 1;
    return {-(a / 2), a - a / 2, -(b / 2), b - b / 2};
}

// Line windows of rows [first, last) into LineMask.
ODML_INLINE void LineDetectRowsBody(unsigned L, unsigned G, int clear, bool dual, double T, const OdmlPart& part,
                                    const uint8_t* hits)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    uint8_t* mask = st.LineMask.data();
    if (clear == 1) {
        std::memset(mask + static_cast<size_t>(part.first) * w, 0, static_cast<size_t>(part.last - part.first) * w);
    }
    for (int32_t y = part.first; y < part.last; ++y) {
        MarkLineWindows<1>(mask, y, L, G, dual, T, st.PartByteRow(part.worker), hits);
    }
}

ODML_AVX2 void LineDetectRowsAvx2(unsigned L, unsigned G, int clear, bool dual, double T, const OdmlPart& part,
                                  const uint8_t* hits)
{
    LineDetectRowsBody(L, G, clear, dual, T, part, hits);
}

void LineDetectRowsBaseline(unsigned L, unsigned G, int clear, bool dual, double T, const OdmlPart& part,
                            const uint8_t* hits)
{
    LineDetectRowsBody(L, G, clear, dual, T, part, hits);
}

} // namespace

void RunLineDetect(unsigned L, unsigned G, int clear, bool dual, double T, const uint8_t* hits)
{
    RunOdmlParts(Odml().Height,
                 [&](const OdmlPart& part) ODML_LAMBDA { LineDetectRowsBody(L, G, clear, dual, T, part, hits); });
}

void LineDetectRows(unsigned L, unsigned G, int clear, bool dual, double T, const OdmlPart& part, const uint8_t* hits)
{
    if (OdmlUseAvx2()) {
        LineDetectRowsAvx2(L, G, clear, dual, T, part, hits);
    } else {
        LineDetectRowsBaseline(L, G, clear, dual, T, part, hits);
    }
}

namespace {

// Columns [c0, c1) of the copy, rows top to bottom: the row's stretch copied (when `copy`), then
// its line pixels filled. With `lineRows`, rows whose flag is 0 hold no line pixel and are passed.
ODML_INLINE void CopyAndFillColumns(uint16_t* work, const uint16_t* frame, int32_t c0, int32_t c1, bool copy,
                                    const uint8_t* lineRows)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    const int32_t h = st.Height;
    const uint8_t* mask = st.LineMask.data();
    // next[c]: the first unmasked row below the run of masked rows last searched in column c; a
    // value not below the current row is stale. Each column is searched once from top to bottom.
    int32_t* next = st.NextGoodRow.data();
    std::fill(next + c0, next + c1, 0);
    const auto span = static_cast<size_t>(c1 - c0);
    const uint16_t* source = frame != nullptr ? frame : work;
    for (int32_t y = 0; y < h; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        const uint8_t* m = mask + row;
        uint16_t* out = work + row;
        if (copy) {
            std::memcpy(out + c0, frame + row + c0, span * sizeof(uint16_t));
        }
        if (lineRows != nullptr && lineRows[y] == 0) {
            continue;
        }
        // Jumps from one line pixel to the next (memchr scans the row's bytes in wide steps).
        for (const void* hit = std::memchr(m + c0, 1, span); hit != nullptr;) {
            const auto c = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - m);
            hit = c + 1 < c1 ? std::memchr(m + c + 1, 1, static_cast<size_t>(c1 - c - 1)) : nullptr;
            int32_t k = next[c];
            if (k <= y) {
                k = y + 1;
                while (k < h && mask[static_cast<size_t>(k) * w + c] == 1) {
                    ++k;
                }
                next[c] = k;
            }
            // Row k is unmasked in column c: its work value is the copied one.
            const uint16_t* below = source + static_cast<size_t>(k) * w;
            if (y == 0) {
                if (k < h) {
                    out[c] = below[c];
                }
            } else if (k < h) {
                out[c] = static_cast<uint16_t>((below[c] + 1 + out[c - w]) >> 1);
            } else {
                out[c] = out[c - w];
            }
        }
    }
}

} // namespace

void CopyWithLineMaskColumns(uint16_t* work, const uint16_t* frame, int32_t c0, int32_t c1)
{
    CopyAndFillColumns(work, frame, c0, c1, frame != nullptr, nullptr);
}

void CopyWithLineMask(uint16_t* work, const uint16_t* frame)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    const uint8_t* mask = st.LineMask.data();
    uint8_t* lineRows = st.LineRows.data();
    // Whole rows first: the copy, and which rows hold a line pixel.
    RunOdmlParts(st.Height, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            const size_t row = static_cast<size_t>(y) * w;
            if (frame != nullptr) {
                std::memcpy(work + row, frame + row, static_cast<size_t>(w) * sizeof(uint16_t));
            }
            lineRows[y] = std::memchr(mask + row, 1, static_cast<size_t>(w)) != nullptr ? 1 : 0;
        }
    });
    // Then the fill. Columns are independent: each part fills its own columns from the top row
    // down. A fill reads the unmasked pixel below it, which is still the frame's value, and the
    // row above, which the same part filled before.
    RunOdmlParts(
        w, [&](const OdmlPart& part) { CopyAndFillColumns(work, frame, part.first, part.last, false, lineRows); });
}

void RunLineBlockDetect(unsigned L, unsigned G, unsigned PPA, unsigned PPB, bool dual, double T, const uint8_t* hits)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    const int32_t h = st.Height;
    uint8_t* above = st.AboveMask.data();
    uint8_t* below = st.BelowMask.data();
    uint8_t* line = st.LineMask.data();

    // AboveMask ends 0 exactly on the stage-3 line windows; a row's marks stay in its row. BelowMask
    // is cleared for the dilation.
    RunOdmlParts(h, [&](int32_t part, int32_t first, int32_t last) ODML_LAMBDA {
        const size_t from = static_cast<size_t>(first) * w;
        const size_t count = static_cast<size_t>(last - first) * w;
        std::memset(above + from, 1, count);
        std::memset(below + from, 0, count);
        for (int32_t y = first; y < last; ++y) {
            MarkLineWindows<0>(above, y, L, G, dual, T, st.PartByteRow(part), hits);
        }
    });

    // Dilation of the seeds (line pixels under no stage-3 window) by the block. A seed marks rows of
    // the neighbouring parts too: marks are relaxed atomic stores of 1, so their order does not
    // matter.
    const Block bl = MakeBlock(PPA, PPB);
    RunOdmlParts(h, [&](int32_t, int32_t first, int32_t last) ODML_LAMBDA {
        for (int32_t y = first; y < last; ++y) {
            const uint8_t* lineRow = line + static_cast<size_t>(y) * w;
            const uint8_t* aboveRow = above + static_cast<size_t>(y) * w;
            // Jumps from one line pixel to the next.
            for (const void* hit = std::memchr(lineRow, 1, static_cast<size_t>(w)); hit != nullptr;) {
                const auto x = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - lineRow);
                hit = x + 1 < w ? std::memchr(lineRow + x + 1, 1, static_cast<size_t>(w - x - 1)) : nullptr;
                if (aboveRow[x] != 1) {
                    continue;
                }
                for (int32_t dy = bl.dy0; dy <= bl.dy1; ++dy) {
                    for (int32_t dx = bl.dx0; dx <= bl.dx1; ++dx) {
                        std::atomic_ref<uint8_t>(below[st.Offset(y + dy, x + dx)]).store(1, std::memory_order_relaxed);
                    }
                }
            }
        }
    });

    // Erosion by the same block adds the closing to LineMask.
    RunOdmlParts(h, [&](int32_t, int32_t first, int32_t last) ODML_LAMBDA {
        for (int32_t y = first; y < last; ++y) {
            // Only a row whose first block row holds a dilated pixel can gain marks.
            if (std::memchr(below + st.RowStart(y + bl.dy0), 1, static_cast<size_t>(w)) == nullptr) {
                continue;
            }
            for (int32_t x = 0; x < w; ++x) {
                const size_t q = static_cast<size_t>(y) * w + x;
                if (line[q] == 1) {
                    continue;
                }
                bool all = true;
                for (int32_t dy = bl.dy0; dy <= bl.dy1 && all; ++dy) {
                    for (int32_t dx = bl.dx0; dx <= bl.dx1 && all; ++dx) {
                        all = below[st.Offset(y + dy, x + dx)] == 1;
                    }
                }
                if (all) {
                    line[q] = 1;
                }
            }
        }
    });
}
