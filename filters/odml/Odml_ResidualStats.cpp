// Row-stripe removal: the residual of the vertical fit is smoothed along each row with the same
// edge-preserving local fit, and the smoothed residual is subtracted from the frame.
#include <cmath>

#include "filters/odml/OdmlState.h"

namespace {

enum class Write { All, OutsideClusters, InsideClusters };

struct Window {
    int32_t step;  // 1, or 2 in the parity-keeping mode
    int32_t reach; // step * WC columns on each side
    double nd;     // taps
    double e;      // WL * n^2
};

// Window sums of one padded row p (column c at p[c + reach]) for every x, one running sum per
// parity: S1 into s1[x], and into s2[x] the sum of squares when Squares, of q otherwise. The sums
// are stored, and the arithmetic on them runs afterwards as plain loops.
template <bool Squares>
ODML_INLINE void SlideRow(const double* p, const double* q, int32_t w, const Window& win, double* s1Out, double* s2Out)
{
    const int32_t step = win.step;
    const int32_t span = 2 * win.reach;
    const auto tap = [&](int32_t t) ODML_LAMBDA { return Squares ? p[t] * p[t] : q[t]; };
    const auto slide = [&](int32_t x, double& s1, double& s2) ODML_LAMBDA {
        const double vi = p[x + span];
        const double vo = p[x - step];
        s1 += vi - vo;
        s2 += Squares ? (vi + vo) * (vi - vo) : q[x + span] - q[x - step];
        s1Out[x] = s1;
        s2Out[x] = s2;
    };
    if (step == 2 && w >= 2) {
        // Both parities in one walk: two independent chains of sums, each in its own order.
        double e1 = 0.0;
        double e2 = 0.0;
        double o1 = 0.0;
        double o2 = 0.0;
        for (int32_t t = 0; t <= span; t += 2) {
            e1 += p[t];
            e2 += tap(t);
            o1 += p[t + 1];
            o2 += tap(t + 1);
        }
        s1Out[0] = e1;
        s2Out[0] = e2;
        s1Out[1] = o1;
        s2Out[1] = o2;
        int32_t x = 2;
        for (; x + 1 < w; x += 2) {
            slide(x, e1, e2);
            slide(x + 1, o1, o2);
        }
        if (x < w) {
            slide(x, e1, e2);
        }
        return;
    }
    for (int32_t first = 0; first < step && first < w; ++first) {
        double s1 = 0.0;
        double s2 = 0.0;
        for (int32_t t = first; t <= first + span; t += step) {
            s1 += p[t];
            s2 += tap(t);
        }
        s1Out[first] = s1;
        s2Out[first] = s2;
        for (int32_t x = first + step; x < w; x += step) {
            slide(x, s1, s2);
        }
    }
}

// One pass over row y: statistics with cluster pixels counted as 0 when exclude is set, then the
// correction of the pixels `which` selects.
ODML_INLINE void StatsRow(uint16_t* frame, int32_t y, const Window& win, bool exclude, Write which, int32_t part)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    const size_t row = static_cast<size_t>(y) * w;
    const int32_t* columns = st.Columns();
    const double* r = st.ResidualPlane.data() + row;
    const uint8_t* cluster = st.ClusterMask.data() + row;
    // Padded rows (column c at index c + reach): r', a and b; then the sums of a and b.
    double* rp = st.PartRow(part, 0);
    double* ap = st.PartRow(part, 1);
    double* bp = st.PartRow(part, 2);
    double* sa = st.PartRow(part, 3);
    double* sb = st.PartRow(part, 4);
    const int32_t reach = win.reach;
    const int32_t len = w + 2 * reach;
    const auto mirrorBorder = [&](double* padded) ODML_LAMBDA {
        for (int32_t i = 0; i < reach; ++i) {
            padded[i] = padded[columns[i - reach] + reach];
        }
        for (int32_t i = w + reach; i < len; ++i) {
            padded[i] = padded[columns[i - reach] + reach];
        }
    };

    for (int32_t x = 0; x < w; ++x) {
        rp[x + reach] = exclude && cluster[x] != 0 ? 0.0 : r[x];
    }
    mirrorBorder(rp);
    double* a = ap + reach;
    double* b = bp + reach;
    SlideRow<true>(rp, nullptr, w, win, a, b);
    for (int32_t x = 0; x < w; ++x) {
        const double s1 = a[x];
        const double d = win.nd * b[x] - s1 * s1;
        a[x] = d / (win.e + d);
        b[x] = (win.e / (win.e + d)) * s1 / win.nd;
    }
    mirrorBorder(ap);
    mirrorBorder(bp);
    SlideRow<false>(ap, bp, w, win, sa, sb);
    uint16_t* f = frame + row;
    const double* own = rp + reach;
    for (int32_t x = 0; x < w; ++x) {
        const bool write = which == Write::All || (which == Write::OutsideClusters) == (cluster[x] == 0);
        const double v = (static_cast<double>(f[x]) + 0.5) - (own[x] * sa[x]) / win.nd - sb[x] / win.nd;
        const uint16_t corrected = StoreCorrectedValue(v, f[x]);
        f[x] = write ? corrected : f[x];
    }
}

} // namespace

uint16_t StoreCorrectedValue(double v, uint16_t old)
{
    if (!std::isfinite(v)) {
        return old;
    }
    if (v < 1e-7) {
        return 0;
    }
    if (v > 65534.9999999) {
        return 65535;
    }
    return static_cast<uint16_t>(v);
}

void RunResidualStats(uint16_t* frame, unsigned WC, unsigned WD, int WL, unsigned WP, bool dual)
{
    if (WC == 0 || WD != 0) {
        return;
    }
    const OdmlState& st = Odml();
    Window win{};
    win.step = dual ? 2 : 1;
    win.reach = win.step * static_cast<int32_t>(WC);
    const int64_t n = 2 * static_cast<int64_t>(WC) + 1;
    win.nd = static_cast<double>(n);
    win.e = static_cast<double>(WL) * static_cast<double>(n * n);
    RunOdmlParts(st.Height, [&](int32_t part, int32_t first, int32_t last) ODML_LAMBDA {
        for (int32_t y = first; y < last; ++y) {
            if (WP == 1) {
                StatsRow(frame, y, win, true, Write::OutsideClusters, part);
                StatsRow(frame, y, win, false, Write::InsideClusters, part);
            } else if (WP == 2) {
                StatsRow(frame, y, win, false, Write::All, part);
            } else {
                StatsRow(frame, y, win, true, Write::All, part);
            }
        }
    });
}
