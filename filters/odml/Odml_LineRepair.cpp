// Line repair: a line is an offset added to a stretch of one row. Each line pixel loses the median,
// over a short window along the row, of the difference between the pixel and the vertical
// interpolation of its neighbours, so the row keeps its own texture.
#include <algorithm>
#include <cstring>

#include "filters/odml/OdmlState.h"

namespace {

constexpr int kMaxWindow = 31;

// The running window: n differences with their columns, sorted ascending by value.
class MedianWindow {
public:
    MedianWindow(int n) : n_(n) {}

    void Set(int i, int32_t value, int32_t column) { e_[i] = {value, column}; }

    // Selection sort that takes the first smallest remaining entry for each position.
    void Sort()
    {
        for (int i = 0; i < n_; ++i) {
            int best = i;
            for (int j = i + 1; j < n_; ++j) {
                if (e_[j].value < e_[best].value) {
                    best = j;
                }
            }
            std::swap(e_[i], e_[best]);
        }
    }

    // Replaces the entry of column `old` and moves it until the window is sorted again.
    void Replace(int32_t old, int32_t value, int32_t column)
    {
        int i = 0;
        while (e_[i].column != old) {
            ++i;
        }
        e_[i] = {value, column};
        while (i + 1 < n_ && e_[i + 1].value < e_[i].value) {
            std::swap(e_[i], e_[i + 1]);
            ++i;
        }
        while (i > 0 && e_[i - 1].value > e_[i].value) {
            std::swap(e_[i], e_[i - 1]);
            --i;
        }
    }

    // The value of entry n/2: for even n the upper of the two middle values.
    int32_t Median() const { return e_[n_ / 2].value; }

private:
    struct Entry {
        int32_t value;
        int32_t column;
    };
    int n_;
    Entry e_[kMaxWindow] = {};
};

struct RowView {
    uint16_t* f;        // frame row y
    const uint16_t* up; // work rows y - 1, y, y + 1
    const uint16_t* wk;
    const uint16_t* dn;
    const uint8_t* m; // LineMask row y

    int32_t Difference(int32_t c) const
    {
        return static_cast<int32_t>(f[c]) - ((static_cast<int32_t>(up[c]) + static_cast<int32_t>(dn[c])) >> 1);
    }
    bool Masked(int32_t c) const { return m[c] == 1; }
    void Interpolate(int32_t c)
    {
        if (Masked(c)) {
            f[c] = wk[c];
        }
    }
    void Correct(int32_t c, int32_t median)
    {
        if (Masked(c)) {
            f[c] = static_cast<uint16_t>(std::clamp(static_cast<int32_t>(f[c]) - median, 0, 65535));
        }
    }
};

// One row, or one parity of a row: columns first, first + step, ... below w. The window holds n
// columns `step` apart; the centre is half = n/2 of them right of the window's first column.
void RepairRun(RowView& r, int32_t w, int32_t first, int32_t step, int32_t n)
{
    const int32_t half = n / 2;
    const int32_t span = step * (n - 1); // last window column minus first
    // The first line pixel of the run's parity whose window fits (memchr scans in wide steps).
    int32_t x0 = -1;
    for (int32_t c = first; c + span < w;) {
        const void* hit = std::memchr(r.m + c, 1, static_cast<size_t>(w - span - c));
        if (hit == nullptr) {
            break;
        }
        const auto found = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - r.m);
        if ((found - first) % step == 0) {
            x0 = found;
            break;
        }
        c = found + 1;
    }
    if (x0 < 0) {
        return;
    }
    MedianWindow win(n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = x0 + step * i;
        win.Set(i, r.Difference(c), c);
    }
    win.Sort();
    r.Correct(x0 + step * half, win.Median());
    for (int32_t c = x0; c < x0 + step * half; c += step) {
        r.Interpolate(c);
    }
    for (int32_t x = x0 + step; x + step * half < w - step * half; x += step) {
        const int32_t in = x + span;
        win.Replace(x - step, r.Masked(in) ? r.Difference(in) : 0, in);
        r.Correct(x + step * half, win.Median());
    }
    for (int32_t c = std::max(0, w - step * half); c < w; ++c) {
        if ((c - first) % step == 0) {
            r.Interpolate(c);
        }
    }
}

} // namespace

void RepairMaskedPixels(uint16_t* frame, const uint16_t* work, unsigned PS, bool dual)
{
    const OdmlState& st = Odml();
    const int32_t w = st.Width;
    const int32_t h = st.Height;
    const auto n = static_cast<int32_t>(std::clamp(PS, 3u, static_cast<unsigned>(kMaxWindow)));
    const auto row = [&](int32_t y) {
        const size_t o = static_cast<size_t>(y) * w;
        return RowView{frame + o, work + o - (y > 0 ? w : 0), work + o, work + o + (y + 1 < h ? w : 0),
                       st.LineMask.data() + o};
    };
    // Rows are independent: a row reads only itself in the frame and WorkFrame around it.
    RunOdmlParts(h, [&](int32_t, int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y) {
            RowView r = row(y);
            if (y == 0 || y == h - 1) {
                // First and last row: the interpolated values.
                for (int32_t c = 0; c < w; ++c) {
                    r.Interpolate(c);
                }
            } else if (dual) {
                RepairRun(r, w, 0, 2, n);
                RepairRun(r, w, 1, 2, n);
            } else {
                RepairRun(r, w, 0, 1, n);
            }
        }
    });
}
