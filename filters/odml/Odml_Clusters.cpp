// Cluster detection: a pixel is a cluster pixel when some window that contains it lies wholly above,
// or wholly below, the threshold of the fit before it.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "filters/odml/OdmlState.h"

namespace {

// Windows up to this many columns wide are tested column by column rather than by a running count.
constexpr int32_t kAndColumns = 32;

// Window around (y, x): rows y + dy for dy in [dy0, dy1], columns x + step * dx for dx in [dx0, dx1].
struct ClusterWindow {
    int32_t dy0, dy1, dx0, dx1, step;
};

ClusterWindow MakeWindow(unsigned a, unsigned b, bool dual)
{
    const auto ai = static_cast<int32_t>(a);
    const auto bi = static_cast<int32_t>(b);
    return {bi / 2 - bi + 1, bi / 2, ai / 2 - ai + 1, ai / 2, dual ? 2 : 1};
}

// Calls hit(y, x, previous) for every pixel of rows [first, last) whose whole window is 1 in `one` or,
// when given, in `other`; previous tells that the same held at x - step. Separable: a column count of
// ones over the window rows, then a count along the row of the columns that are all ones (both
// through the mirror), so every pixel costs the same.
template <typename Hit>
ODML_INLINE void WholeWindows(OdmlState& st, const uint8_t* one, const uint8_t* other, const ClusterWindow& win,
                              int32_t worker, int32_t first, int32_t last, Hit&& hit)
{
    const int32_t w = st.Width;
    const int32_t mx = st.HalfWidth;
    const int32_t* columns = st.Columns();
    const int32_t rows = win.dy1 - win.dy0 + 1;
    const int32_t cols = win.dx1 - win.dx0 + 1;
    const int32_t step = win.step;
    // The columns the windows of the row's pixels reach on either side.
    const int32_t left = std::min(mx, -step * win.dx0);
    const int32_t right = std::min(mx, step * win.dx1);
    const uint8_t* masks[2] = {one, other};
    const int count = other != nullptr ? 2 : 1;
    uint8_t* columnCount[2] = {st.PartByteRow(worker, 0), st.PartByteRow(worker, 1)};
    uint8_t* full[2] = {st.PartByteRow(worker, 2) + mx, st.PartByteRow(worker, 3) + mx}; // [-W/2, W + W/2)
    uint8_t* whole = st.PartByteRow(worker, 4);
    uint8_t* all = st.PartByteRow(worker, 5);
    for (int m = 0; m < count; ++m) {
        std::memset(columnCount[m], 0, static_cast<size_t>(w));
        for (int32_t d = win.dy0; d <= win.dy1; ++d) {
            const uint8_t* row = masks[m] + st.RowStart(first + d);
            for (int32_t c = 0; c < w; ++c) {
                columnCount[m][c] = static_cast<uint8_t>(columnCount[m][c] + row[c]);
            }
        }
    }
    for (int32_t y = first; y < last; ++y) {
        std::memset(whole, 0, static_cast<size_t>(w));
        for (int m = 0; m < count; ++m) {
            uint8_t* cc = columnCount[m];
            if (y > first) {
                const uint8_t* in = masks[m] + st.RowStart(y + win.dy1);
                const uint8_t* out = masks[m] + st.RowStart(y - 1 + win.dy0);
                // Plain contiguous loops over the row.
                for (int32_t c = 0; c < w; ++c) {
                    cc[c] = static_cast<uint8_t>(cc[c] + in[c] - out[c]);
                }
            }
            uint8_t* f = full[m];
            for (int32_t c = 0; c < w; ++c) {
                f[c] = cc[c] == rows ? 1 : 0;
            }
            for (int32_t x = -left; x < 0; ++x) {
                f[x] = f[columns[x]];
            }
            for (int32_t x = w; x < w + right; ++x) {
                f[x] = f[columns[x]];
            }
            if (cols <= kAndColumns) {
                // The window of x is whole when every one of its columns is: the AND of the rows
                // f shifted by each window column, in plain loops over the row.
                const uint8_t* leftmost = f + step * win.dx0;
                for (int32_t x = 0; x < w; ++x) {
                    all[x] = leftmost[x];
                }
                for (int32_t dx = win.dx0 + 1; dx <= win.dx1; ++dx) {
                    const uint8_t* g = f + step * dx;
                    for (int32_t x = 0; x < w; ++x) {
                        all[x] = static_cast<uint8_t>(all[x] & g[x]);
                    }
                }
                for (int32_t x = 0; x < w; ++x) {
                    whole[x] = static_cast<uint8_t>(whole[x] | all[x]);
                }
                continue;
            }
            // Window columns of x: x + step * dx, one running count per parity.
            for (int32_t x0 = 0; x0 < step && x0 < w; ++x0) {
                int32_t r = 0;
                for (int32_t dx = win.dx0; dx <= win.dx1; ++dx) {
                    r += f[x0 + step * dx];
                }
                whole[x0] = static_cast<uint8_t>(whole[x0] | (r == cols ? 1 : 0));
                for (int32_t x = x0 + step; x < w; x += step) {
                    r += f[x + step * win.dx1] - f[x - step + step * win.dx0];
                    whole[x] = static_cast<uint8_t>(whole[x] | (r == cols ? 1 : 0));
                }
            }
        }
        // Jumps from one whole window to the next.
        for (const void* at = std::memchr(whole, 1, static_cast<size_t>(w)); at != nullptr;) {
            const auto x = static_cast<int32_t>(static_cast<const uint8_t*>(at) - whole);
            at = x + 1 < w ? std::memchr(whole + x + 1, 1, static_cast<size_t>(w - x - 1)) : nullptr;
            hit(y, x, x >= step && whole[x - step] != 0);
        }
    }
}

// Calls set(p) for the window pixels around (y, x). When the window of (y, x - step) was set just
// before (`continues`), only the window's last column is new: the others are that window's.
template <typename Set>
ODML_INLINE void ForWindow(const OdmlState& st, const ClusterWindow& win, int32_t y, int32_t x, bool continues,
                           Set&& set)
{
    const int32_t dxFrom = continues ? win.dx1 : win.dx0;
    for (int32_t dy = win.dy0; dy <= win.dy1; ++dy) {
        const int32_t row = st.RowStart(y + dy);
        const int32_t* columns = st.Columns() + x;
        for (int32_t dx = dxFrom; dx <= win.dx1; ++dx) {
            set(row + columns[win.step * dx]);
        }
    }
}

} // namespace

void RunClusterDetect(unsigned a, unsigned b, bool close, bool pair, bool dual)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    const int32_t h = st.Height;
    const auto pixels = static_cast<size_t>(st.PixelCount);
    uint8_t* cluster = st.ClusterMask.data();
    uint8_t* below = st.BelowMask.data();
    const uint8_t* above = st.AboveMask.data();
    const ClusterWindow win = MakeWindow(a, b, dual);

    const auto clear = [&](uint8_t* mask) ODML_LAMBDA {
        RunOdmlParts(h, [&](int32_t, int32_t first, int32_t last) ODML_LAMBDA {
            std::memset(mask + static_cast<size_t>(first) * w, 0, static_cast<size_t>(last - first) * w);
        });
    };
    // Windows of neighbouring parts overlap: the mask is cleared whole first, and marks are relaxed
    // atomic stores of 1, so their order does not matter.
    const auto mark = [](uint8_t* mask) ODML_LAMBDA {
        return [mask](int32_t p) ODML_LAMBDA { std::atomic_ref<uint8_t>(mask[p]).store(1, std::memory_order_relaxed); };
    };
    clear(cluster);
    RunOdmlParts(h, [&](int32_t part, int32_t first, int32_t last) ODML_LAMBDA {
        WholeWindows(st, above, below, win, part, first, last, [&](int32_t y, int32_t x, bool previous) ODML_LAMBDA {
            ForWindow(st, win, y, x, previous, mark(cluster));
        });
    });

    if (close) {
        clear(below);
        // Dilation. The plain mode also dilates from positions outside the region by the negative
        // window offsets, read through the mirror.
        const int32_t ry = dual ? 0 : -win.dy0;
        const int32_t rx = dual ? 0 : -win.dx0;
        RunOdmlParts(h + 2 * ry, [&](int32_t, int32_t first, int32_t last) ODML_LAMBDA {
            for (int32_t y = first - ry; y < last - ry; ++y) {
                bool previous[2] = {false, false}; // position x - step dilated
                for (int32_t x = -rx; x < w + rx; ++x) {
                    const int32_t par = win.step == 2 ? (x & 1) : 0;
                    const bool marked = cluster[st.Offset(y, x)] == 1;
                    if (marked) {
                        ForWindow(st, win, y, x, previous[par], mark(below));
                    }
                    previous[par] = marked;
                }
            }
        });
        RunOdmlParts(h, [&](int32_t part, int32_t first, int32_t last) ODML_LAMBDA {
            std::memset(cluster + static_cast<size_t>(first) * w, 0, static_cast<size_t>(last - first) * w);
            WholeWindows(st, below, nullptr, win, part, first, last,
                         [&](int32_t y, int32_t x, bool) ODML_LAMBDA { cluster[static_cast<size_t>(y) * w + x] = 1; });
        });
    }

    if (pair) {
        // Pairs (i, i + 1) for even i; a part takes whole pairs.
        RunOdmlParts(static_cast<int32_t>(pixels / 2), [&](int32_t, int32_t first, int32_t last) ODML_LAMBDA {
            for (size_t i = 2 * static_cast<size_t>(first); i < 2 * static_cast<size_t>(last); i += 2) {
                if (cluster[i] != 0 || cluster[i + 1] != 0) {
                    cluster[i] = 1;
                    cluster[i + 1] = 1;
                }
            }
        });
    }
}
