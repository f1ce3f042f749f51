// Local residual fit: at each pixel q = a*I + b from the window statistics (a = variance /
// (variance + K), b = (1 - a) * mean), a and b averaged over the same window, r = I - q.
#include <algorithm>
#include <type_traits>

#include "filters/odml/OdmlState.h"

namespace {

__extension__ typedef __int128 Int128;

// Below this many taps of 16-bit values, n*S2 and S1^2 stay under 2^53: D is exact in doubles.
constexpr int64_t kExactDoubleTaps = 1448;

// a and b of one window from its sums. Wide forms D exactly in 128 bits (16-bit sums of many taps).
// Where E + D is not positive (K <= 0) the window has no finite coefficient: a = 0, b = the mean.
template <bool Wide>
inline void Coefficients(double s1, double s2, int64_t n, double nd, double e, double& a, double& b)
{
    double d;
    if constexpr (Wide) {
        const auto i1 = static_cast<int64_t>(s1);
        d = static_cast<double>(Int128(n) * static_cast<int64_t>(s2) - Int128(i1) * i1);
    } else {
        (void)n;
        d = nd * s2 - s1 * s1;
    }
    const double den = e + d;
    const bool finite = den > 0.0;
    a = finite ? d / den : 0.0;
    b = finite ? (e / den) * s1 / nd : s1 / nd;
}

struct Shape {
    int32_t A;
    int32_t B;
    int64_t n;
    double nd;
    double e; // K * n^2
};

Shape MakeShape(unsigned A, unsigned B, int K)
{
    Shape s{static_cast<int32_t>(A), static_cast<int32_t>(B), 0, 0.0, 0.0};
    s.n = (2 * static_cast<int64_t>(A) + 1) * (2 * static_cast<int64_t>(B) + 1);
    s.nd = static_cast<double>(s.n);
    s.e = static_cast<double>(K) * static_cast<double>(s.n * s.n);
    return s;
}

// Calls f(c, j) for every column c of [c0, c1) and every tap column c + 2k, k = -A..A, with j its
// source column (through the mirror outside the region). Vertical windows have A = 0.
template <typename F>
inline void ForEachTap(const OdmlState& st, int32_t c0, int32_t c1, int32_t A, F&& f)
{
    const int32_t* columns = st.Columns();
    for (int32_t k = -A; k <= A; ++k) {
        const int32_t off = 2 * k;
        const int32_t lo = std::clamp(-off, c0, c1);
        const int32_t hi = std::clamp(st.Width - off, lo, c1);
        for (int32_t c = c0; c < lo; ++c) {
            f(c, columns[c + off]);
        }
        // The in-region stretch: a plain contiguous loop that the compiler vectorises.
        for (int32_t c = lo; c < hi; ++c) {
            f(c, c + off);
        }
        for (int32_t c = hi; c < c1; ++c) {
            f(c, columns[c + off]);
        }
    }
}

// Phase 1 of the column-split shapes (vertical, two-dimensional) on columns [c0, c1): window sums
// running down each column, coefficients into SlopePlane and OffsetPlane.
template <typename T, bool Wide>
void ColumnCoefficients(const T* src, const Shape& sh, int32_t c0, int32_t c1)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    double* s1 = st.ColumnSums.data();
    double* s2 = s1 + w;
    std::fill(s1 + c0, s1 + c1, 0.0);
    std::fill(s2 + c0, s2 + c1, 0.0);
    for (int32_t d = -sh.B; d <= sh.B; ++d) {
        const T* row = src + st.RowStart(d);
        ForEachTap(st, c0, c1, sh.A, [&](int32_t c, int32_t j) {
            const double v = static_cast<double>(row[j]);
            s1[c] += v;
            s2[c] += v * v;
        });
    }
    for (int32_t y = 0; y < st.Height; ++y) {
        if (y > 0) {
            const T* in = src + st.RowStart(y + sh.B);
            const T* out = src + st.RowStart(y - sh.B - 1);
            ForEachTap(st, c0, c1, sh.A, [&](int32_t c, int32_t j) {
                const double vi = static_cast<double>(in[j]);
                const double vo = static_cast<double>(out[j]);
                s1[c] += vi - vo;
                s2[c] += (vi + vo) * (vi - vo);
            });
        }
        double* a = st.SlopePlane.data() + static_cast<size_t>(y) * w;
        double* b = st.OffsetPlane.data() + static_cast<size_t>(y) * w;
        for (int32_t c = c0; c < c1; ++c) {
            Coefficients<Wide>(s1[c], s2[c], sh.n, sh.nd, sh.e, a[c], b[c]);
        }
    }
}

// Residual of pixel value I from the window sums of a and b; writes the plane or the two masks.
inline void StoreResidual(OdmlState& st, size_t p, double I, double sa, double sb, double nd, int mode, double T)
{
    const double r = I - (I * sa + sb) / nd;
    if (mode == 0) {
        st.ResidualPlane[p] = r;
    } else {
        st.AboveMask[p] = r > T ? 1 : 0;
        st.BelowMask[p] = r < T ? 1 : 0;
    }
}

// Phase 2 of the column-split shapes on columns [c0, c1); src may be ResidualPlane itself (each
// pixel is read before its residual is written).
template <typename T>
void ColumnResidual(const T* src, const Shape& sh, int32_t c0, int32_t c1, int mode, double T_)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    double* sa = st.ColumnCoefSums.data();
    double* sb = sa + w;
    const double* aPlane = st.SlopePlane.data();
    const double* bPlane = st.OffsetPlane.data();
    std::fill(sa + c0, sa + c1, 0.0);
    std::fill(sb + c0, sb + c1, 0.0);
    for (int32_t d = -sh.B; d <= sh.B; ++d) {
        const double* ar = aPlane + st.RowStart(d);
        const double* br = bPlane + st.RowStart(d);
        ForEachTap(st, c0, c1, sh.A, [&](int32_t c, int32_t j) {
            sa[c] += ar[j];
            sb[c] += br[j];
        });
    }
    for (int32_t y = 0; y < st.Height; ++y) {
        if (y > 0) {
            const double* ai = aPlane + st.RowStart(y + sh.B);
            const double* ao = aPlane + st.RowStart(y - sh.B - 1);
            const double* bi = bPlane + st.RowStart(y + sh.B);
            const double* bo = bPlane + st.RowStart(y - sh.B - 1);
            ForEachTap(st, c0, c1, sh.A, [&](int32_t c, int32_t j) {
                sa[c] += ai[j] - ao[j];
                sb[c] += bi[j] - bo[j];
            });
        }
        const size_t row = static_cast<size_t>(y) * w;
        const T* in = src + row;
        if (mode == 0) {
            double* r = st.ResidualPlane.data() + row;
            for (int32_t c = c0; c < c1; ++c) {
                const double I = static_cast<double>(in[c]);
                r[c] = I - (I * sa[c] + sb[c]) / sh.nd;
            }
        } else {
            for (int32_t c = c0; c < c1; ++c) {
                StoreResidual(st, row + c, static_cast<double>(in[c]), sa[c], sb[c], sh.nd, mode, T_);
            }
        }
    }
}

// The horizontal shape on rows [r0, r1): both phases row by row, sums running along the row.
template <typename T>
void RowFit(const T* src, const Shape& sh, int32_t r0, int32_t r1, int mode, double T_)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    const int32_t A = sh.A;
    const int32_t* columns = st.Columns();
    for (int32_t y = r0; y < r1; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        const T* in = src + row;
        double* a = st.SlopePlane.data() + row;
        double* b = st.OffsetPlane.data() + row;
        double s1 = 0.0;
        double s2 = 0.0;
        for (int32_t d = -A; d <= A; ++d) {
            const double v = static_cast<double>(in[columns[d]]);
            s1 += v;
            s2 += v * v;
        }
        for (int32_t x = 0; x < w; ++x) {
            if (x > 0) {
                const double vi = static_cast<double>(in[columns[x + A]]);
                const double vo = static_cast<double>(in[columns[x - A - 1]]);
                s1 += vi - vo;
                s2 += (vi + vo) * (vi - vo);
            }
            Coefficients<false>(s1, s2, sh.n, sh.nd, sh.e, a[x], b[x]);
        }
        double sa = 0.0;
        double sb = 0.0;
        for (int32_t d = -A; d <= A; ++d) {
            sa += a[columns[d]];
            sb += b[columns[d]];
        }
        for (int32_t x = 0; x < w; ++x) {
            if (x > 0) {
                sa += a[columns[x + A]] - a[columns[x - A - 1]];
                sb += b[columns[x + A]] - b[columns[x - A - 1]];
            }
            StoreResidual(st, row + x, static_cast<double>(in[x]), sa, sb, sh.nd, mode, T_);
        }
    }
}

template <typename T>
void Fit(const T* src, unsigned A, unsigned B, int K, int mode, double T_)
{
    if (A == 0 && B == 0) {
        return;
    }
    const OdmlState& st = Odml();
    const Shape sh = MakeShape(A, B, K);
    if (B == 0) {
        RunOdmlParts(st.Height, 2,
                     [&](int32_t, int32_t first, int32_t last) { RowFit(src, sh, first, last, mode, T_); });
        return;
    }
    // Two fan-outs: near the seam a two-dimensional window reads coefficients of the other half,
    // and in place its source values, so both halves finish phase 1 before phase 2 starts.
    RunOdmlParts(st.Width, 2, [&](int32_t, int32_t first, int32_t last) {
        if constexpr (std::is_same_v<T, uint16_t>) {
            if (sh.n >= kExactDoubleTaps) {
                ColumnCoefficients<T, true>(src, sh, first, last);
                return;
            }
        }
        ColumnCoefficients<T, false>(src, sh, first, last);
    });
    RunOdmlParts(st.Width, 2,
                 [&](int32_t, int32_t first, int32_t last) { ColumnResidual(src, sh, first, last, mode, T_); });
}

} // namespace

void RunLocalResidual(const uint16_t* src, unsigned A, unsigned B, int K, int mode, double T)
{
    Fit(src, A, B, K, mode, T);
}

void RunLocalResidualF64(unsigned A, unsigned B, int K)
{
    Fit<double>(Odml().ResidualPlane.data(), A, B, K, 0, 0.0);
}
