// Parameter defaults, the window cuts to the mirror margin, and the mirrored index tables.
#include <algorithm>

#include "filters/odml/OdmlState.h"

namespace {

template <typename T>
void Default(T& field, T value)
{
    if (field == 0) {
        field = value;
    }
}

// Largest byte value v <= field with reach(v) <= margin; reach grows with v and reach(0) fits.
template <typename Reach>
void Cut(uint8_t& field, int32_t margin, Reach reach)
{
    while (field > 0 && reach(field) > margin) {
        --field;
    }
}

// Half-windows of one fit: two-dimensional windows step two columns per tap.
void CutFit(uint8_t& a, uint8_t& b, int32_t mx, int32_t my)
{
    const bool twoDimensional = a > 0 && b > 0;
    Cut(a, mx, [&](int32_t v) { return twoDimensional ? 2 * v : v; });
    Cut(b, my, [](int32_t v) { return v; });
}

} // namespace

void SetOdmlParams(const OdmlParams& params)
{
    OdmlParams& p = Odml().Params;
    p = params;
    for (int k = 0; k < 4; ++k) {
        if (p.PA[k] == 0 && p.PB[k] == 0) {
            // Fit 3 is horizontal, the others vertical, each of three taps.
            p.PA[k] = k == 2 ? 1 : 0;
            p.PB[k] = k == 2 ? 0 : 1;
        }
        Default(p.PK[k], 65535);
        Default(p.PF[k], uint8_t{128});
        Default(p.PG[k], uint8_t{98});
    }
    Default(p.PPA, uint8_t{1});
    Default(p.PPB, uint8_t{2});
    if (p.PS == 0) {
        p.PS = 7;
    } else {
        p.PS = std::clamp<uint8_t>(p.PS, 3, 31);
    }
    p.WD = 0;
    Default(p.WB, uint8_t{16});
    Default(p.WC, uint8_t{64});
    Default(p.WK, 4000);
    Default(p.WL, 65535);
    Default(p.WPA, uint8_t{1});
    Default(p.WPB, uint8_t{16});
    Default(p.WPK, 65535);
    if (p.EnableControlTrailing) {
        p.WPC = p.WPC2 == 0 ? 5 : p.WPC2;
        p.WPD = p.WPD2 == 0 ? 5 : p.WPD2;
    } else {
        Default(p.WPC, uint8_t{10});
        Default(p.WPD, uint8_t{10});
    }
}

void ClampOdmlWindows(OdmlParams& p, int32_t width, int32_t height)
{
    const int32_t mx = width / 2;
    const int32_t my = height / 2;
    const int32_t step = p.IsDual ? 2 : 1;
    for (int k = 0; k < 4; ++k) {
        CutFit(p.PA[k], p.PB[k], mx, my);
    }
    CutFit(p.WA, p.WB, mx, my);
    CutFit(p.WPA, p.WPB, mx, my);

    // Line windows. Plain: columns x + L/2 + 1 - L .. x + L/2. Parity-keeping: L' = 2 * (L/2), the odd
    // window of the last even step x reaching x + L' + 1.
    const int32_t lastEven = (width - 1) & ~1;
    for (int k = 0; k < 3; ++k) {
        if (p.IsDual) {
            Cut(p.PF[k], mx, [&](int32_t v) {
                const int32_t lp = 2 * (v / 2);
                return std::max(lastEven + lp + 1 - (width - 1), lp - 2);
            });
        } else {
            Cut(p.PF[k], mx, [](int32_t v) { return v / 2; });
        }
    }

    // Line block and cluster window: offsets -(n - 1 - n/2) .. n/2 for the cluster window,
    // -((n - 1)/2) .. (n - 1) - (n - 1)/2 for the block.
    Cut(p.PPA, my, [](int32_t v) { return (v - 1) - (v - 1) / 2; });
    Cut(p.PPB, mx, [](int32_t v) { return (v - 1) - (v - 1) / 2; });
    const bool plainClosing = p.WPG != 0 && !p.IsDual;
    const auto clusterReach = [&](int32_t v, int32_t s) {
        // The plain closing also dilates from positions up to v - 1 - v/2 outside the region.
        return plainClosing ? std::max(2 * (v - 1 - v / 2), v - 1) : s * std::max(v / 2, v - 1 - v / 2);
    };
    Cut(p.WPC, mx, [&](int32_t v) { return clusterReach(v, step); });
    Cut(p.WPD, my, [&](int32_t v) { return clusterReach(v, 1); });

    // Residual statistics: WC taps each side, two columns apart in the parity-keeping mode.
    Cut(p.WC, mx, [&](int32_t v) { return step * v; });
}

bool FillOdmlMirror(OdmlState& st)
{
    const int32_t w = st.Width;
    const int32_t h = st.Height;
    for (int32_t py = 0; py < st.PaddedHeight; ++py) {
        const int32_t y = py - st.HalfHeight;
        const int32_t sy = y < 0 ? -y : (y < h ? y : 2 * h - 2 - y);
        if (sy < 0 || sy >= h) {
            return false;
        }
        st.RowOffset[py] = sy * w;
    }
    for (int32_t px = 0; px < st.PaddedWidth; ++px) {
        const int32_t x = px - st.HalfWidth;
        const int32_t odd = x & 1; // x mod 2, also for negative x
        int32_t sx = x;
        if (x < 0) {
            sx = st.Params.IsDual && odd ? 2 - x : -x;
        } else if (x >= w) {
            sx = st.Params.IsDual ? 2 * w - 4 - x + 2 * odd : 2 * w - 2 - x;
        }
        if (sx < 0 || sx >= w) {
            return false;
        }
        st.ColumnIndex[px] = sx;
    }
    return true;
}
