// Cluster detection: a pixel is a cluster pixel when some window that contains it lies wholly above,
// or wholly below, the threshold of the fit before it.
#include <atomic>
#include <cstring>

#include "filters/odml/OdmlState.h"

namespace {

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

// True when mask is 1 at every window pixel around (y, x); stops at the first that is not.
bool WholeWindow(const OdmlState& st, const uint8_t* mask, const ClusterWindow& win, int32_t y, int32_t x)
{
    for (int32_t dy = win.dy0; dy <= win.dy1; ++dy) {
        const int32_t row = st.RowStart(y + dy);
        const int32_t* columns = st.Columns() + x;
        for (int32_t dx = win.dx0; dx <= win.dx1; ++dx) {
            if (mask[row + columns[win.step * dx]] != 1) {
                return false;
            }
        }
    }
    return true;
}

template <typename Set>
void ForWindow(const OdmlState& st, const ClusterWindow& win, int32_t y, int32_t x, Set&& set)
{
    for (int32_t dy = win.dy0; dy <= win.dy1; ++dy) {
        const int32_t row = st.RowStart(y + dy);
        const int32_t* columns = st.Columns() + x;
        for (int32_t dx = win.dx0; dx <= win.dx1; ++dx) {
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

    std::memset(cluster, 0, pixels);
    // Windows of neighbouring parts overlap: marks are relaxed atomic stores of 1, so their order
    // does not matter.
    RunOdmlParts(h, 6, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                if (WholeWindow(st, above, win, y, x) || WholeWindow(st, below, win, y, x)) {
                    ForWindow(st, win, y, x, [&](int32_t p) {
                        std::atomic_ref<uint8_t>(cluster[p]).store(1, std::memory_order_relaxed);
                    });
                }
            }
        }
    });

    if (close) {
        std::memset(below, 0, pixels);
        // Dilation on this thread. The plain mode also dilates from positions outside the region by
        // the negative window offsets, read through the mirror.
        const int32_t ry = dual ? 0 : -win.dy0;
        const int32_t rx = dual ? 0 : -win.dx0;
        for (int32_t y = -ry; y < h + ry; ++y) {
            for (int32_t x = -rx; x < w + rx; ++x) {
                if (cluster[st.Offset(y, x)] == 1) {
                    ForWindow(st, win, y, x, [&](int32_t p) { below[p] = 1; });
                }
            }
        }
        RunOdmlParts(h, 2, [&](int32_t, int32_t first, int32_t last) {
            for (int32_t y = first; y < last; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    cluster[static_cast<size_t>(y) * w + x] = WholeWindow(st, below, win, y, x) ? 1 : 0;
                }
            }
        });
    }

    if (pair) {
        for (size_t i = 0; i + 1 < pixels; i += 2) {
            if (cluster[i] != 0 || cluster[i + 1] != 0) {
                cluster[i] = 1;
                cluster[i + 1] = 1;
            }
        }
    }
}
