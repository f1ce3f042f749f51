// Local residual fit: at each pixel q = a*I + b from the window statistics (a = variance /
// (variance + K), b = (1 - a) * mean), a and b averaged over the same window, r = I - q.
#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "filters/odml/OdmlState.h"

namespace {

__extension__ typedef __int128 Int128;

// Below this many taps of 16-bit values, n*S2 and S1^2 stay under 2^53: D is exact in doubles.
constexpr int64_t kExactDoubleTaps = 1448;

// a and b of one window from its sums. Wide forms D exactly in 128 bits (16-bit sums of many taps).
// Where E + D is not positive (K <= 0) the window has no finite coefficient: a = 0, b = the mean.
template <bool Wide>
ODML_INLINE void Coefficients(double s1, double s2, int64_t n, double nd, double e, double& a, double& b)
{
    double d;
    if constexpr (Wide) {
        const auto i1 = static_cast<int64_t>(s1);
        d = static_cast<double>(Int128(n) * static_cast<int64_t>(s2) - Int128(i1) * i1);
    } else {
        (void)n;
        d = nd * s2 - s1 * s1;
    }
    // Both quotients are formed unconditionally and then selected, so the loop vectorises.
    const double den = e + d;
    const bool finite = den > 0.0;
    const double slope = d / den;
    const double ratio = e / den;
    a = finite ? slope : 0.0;
    b = (finite ? ratio : 1.0) * s1 / nd;
}

// Rows ahead of the walk whose stretch of a column-split part is fetched into the cache: the part
// reads a short stretch of each row, which the hardware does not fetch ahead across rows.
constexpr int32_t kFetchAhead = 8;

// Writes n doubles of a row computed in the part's scratch into a plane, without first reading the
// plane's cache lines (the next stage reads the plane from memory either way). StreamDone orders
// the stores before the part is reported done.
ODML_INLINE void StreamStretch(double* dst, const double* src, int32_t n)
{
#if defined(__x86_64__)
    int32_t i = 0;
    if (n > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        dst[0] = src[0];
        i = 1;
    }
    for (; i + 1 < n; i += 2) {
        _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
    }
    if (i < n) {
        dst[i] = src[i];
    }
#else
    std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
#endif
}

ODML_INLINE void StreamDone()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

// Fetches elements [from, to) of a row into the cache, for reading or (Write) writing.
template <int Write, typename T>
ODML_INLINE void FetchStretch(const T* row, int32_t from, int32_t to)
{
    const auto* p = reinterpret_cast<const char*>(row + from);
    const auto* end = reinterpret_cast<const char*>(row + to);
    for (; p < end; p += 64) {
        __builtin_prefetch(p, Write, 3);
    }
}

// A column-split part's column data starts on this many entries (128 bytes, a pair of cache lines)
// and ends at least as far from the next part's: the parts write their sums at every row, and a
// line of one part's sums that the next part's core fetches with its neighbour would move between
// the two cores at every row.
constexpr int32_t kColumnDataAlign = 16;

struct Shape {
    int32_t A;
    int32_t B;
    int64_t n;
    double nd;
    double e;      // K * n^2
    int32_t slack; // columns a column-split part may read beyond its own, with room for the mirror
                   // and the space between the parts' column data
};

Shape MakeShape(unsigned A, unsigned B, int K)
{
    Shape s{static_cast<int32_t>(A),
            static_cast<int32_t>(B),
            0,
            0.0,
            0.0,
            4 * static_cast<int32_t>(A) + 12 + 2 * kColumnDataAlign};
    s.n = (2 * static_cast<int64_t>(A) + 1) * (2 * static_cast<int64_t>(B) + 1);
    s.nd = static_cast<double>(s.n);
    s.e = static_cast<double>(K) * static_cast<double>(s.n * s.n);
    return s;
}

// Calls f(c, j) for every column c of [c0, c1) and every tap column c + 2k, k = -A..A, with j its
// source column (through the mirror outside the region). Vertical windows have A = 0.
template <typename F>
ODML_INLINE void ForEachTap(const OdmlState& st, int32_t c0, int32_t c1, int32_t A, F&& f)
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

// Where a fit writes: mode 0 the residual into `plane`, other modes the two masks against T; with
// `hits` (column-split shapes only) the line hits of the residual against T instead.
struct Output {
    double* plane;
    int mode;
    double T;
    uint8_t* hits = nullptr;
};

// The threshold masks of columns [c0, c1) of one row from its residuals r[c].
ODML_INLINE void StoreHits(const double* up, const double* own, const double* down, uint8_t* out, int32_t c0,
                           int32_t c1, double T)
{
    for (int32_t c = c0; c < c1; ++c) {
        out[c] = LineHit(up[c], own[c], down[c], T) ? 1 : 0;
    }
}

ODML_INLINE void StoreMasks(OdmlState& st, const double* r, size_t row, int32_t c0, int32_t c1, double T)
{
    uint8_t* above = st.AboveMask.data() + row;
    uint8_t* below = st.BelowMask.data() + row;
    for (int32_t c = c0; c < c1; ++c) {
        above[c] = r[c] > T ? 1 : 0;
        below[c] = r[c] < T ? 1 : 0;
    }
}

// The column-split shapes (vertical, two-dimensional) on columns [c0, c1), both phases in one walk
// down the rows: phase 1 keeps the coefficients of the last 2B + 2 rows in the part's ring, and
// phase 2 of row y runs as soon as row y + B has them. The part also computes the coefficients of
// the columns its windows read beyond its own (the same values the neighbouring part computes), in
// column data of its own, so the parts never read each other's data.
template <typename T, bool Wide>
ODML_INLINE void ColumnFit(const T* src, const Shape& sh, const OdmlPart& part, const Output& out)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    const int32_t h = st.Height;
    const int32_t c0 = part.first;
    const int32_t c1 = part.last;
    const int32_t* columns = st.Columns();
    int32_t e0 = c0;
    int32_t e1 = c1;
    for (int32_t x = c0 - 2 * sh.A; x < c1 + 2 * sh.A; ++x) {
        e0 = std::min(e0, columns[x]);
        e1 = std::max(e1, columns[x] + 1);
    }
    // The part's column data: entries base .. base + (e1 - e0), addressed by source column.
    const size_t base = (static_cast<size_t>(c0) + static_cast<size_t>(part.index) * sh.slack + kColumnDataAlign - 1) /
                        kColumnDataAlign * kColumnDataAlign;
    const auto width = static_cast<size_t>(e1 - e0);
    const auto fitColumns = static_cast<size_t>(st.FitColumns);
    double* s1 = st.ColumnSums.data() + base - e0;
    double* s2 = s1 + fitColumns;
    double* sa = st.ColumnCoefSums.data() + base - e0;
    double* sb = sa + fitColumns;
    const int32_t ringRows = 2 * sh.B + 2;
    double* aRing = st.FitRing.data() + base * st.FitRingRows - e0;
    double* bRing = aRing + static_cast<size_t>(st.FitRingRows) * fitColumns;
    const auto slot = [&](int32_t sy) ODML_LAMBDA { return static_cast<size_t>(sy % ringRows) * width; };

    // Two-dimensional windows: the source columns [t0, t1) that the taps of columns [e0, e1) read,
    // and two scratch rows (indexed by source column) for the change of each from row to row.
    int32_t t0 = e0;
    int32_t t1 = e1;
    for (int32_t x = e0 - 2 * sh.A; x < e1 + 2 * sh.A && sh.A > 0; ++x) {
        t0 = std::min(t0, columns[x]);
        t1 = std::max(t1, columns[x] + 1);
    }
    double* d1 = st.PartRow(part.worker, 3);
    double* d2 = st.PartRow(part.worker, 4);

    std::fill(s1 + e0, s1 + e1, 0.0);
    std::fill(s2 + e0, s2 + e1, 0.0);
    for (int32_t d = -sh.B; d <= sh.B; ++d) {
        const T* row = src + st.RowStart(d);
        ForEachTap(st, e0, e1, sh.A, [&](int32_t c, int32_t j) ODML_LAMBDA {
            const double v = static_cast<double>(row[j]);
            s1[c] += v;
            s2[c] += v * v;
        });
    }
    int32_t ready = -1; // the last row whose coefficients are in the ring
    const auto coefficientsUpTo = [&](int32_t last) ODML_LAMBDA {
        while (ready < last) {
            const int32_t y = ++ready;
            if (y + sh.B + kFetchAhead < h + st.HalfHeight) {
                FetchStretch<0>(src + st.RowStart(y + sh.B + kFetchAhead), e0, e1);
            }
            if (y > 0) {
                const T* in = src + st.RowStart(y + sh.B);
                const T* outRow = src + st.RowStart(y - sh.B - 1);
                if (sh.A > 0) {
                    // Each source column's change once, then the taps add them in their order.
                    for (int32_t j = t0; j < t1; ++j) {
                        const double vi = static_cast<double>(in[j]);
                        const double vo = static_cast<double>(outRow[j]);
                        d1[j] = vi - vo;
                        d2[j] = (vi + vo) * (vi - vo);
                    }
                    ForEachTap(st, e0, e1, sh.A, [&](int32_t c, int32_t j) ODML_LAMBDA {
                        s1[c] += d1[j];
                        s2[c] += d2[j];
                    });
                } else {
                    ForEachTap(st, e0, e1, sh.A, [&](int32_t c, int32_t j) ODML_LAMBDA {
                        const double vi = static_cast<double>(in[j]);
                        const double vo = static_cast<double>(outRow[j]);
                        s1[c] += vi - vo;
                        s2[c] += (vi + vo) * (vi - vo);
                    });
                }
            }
            double* a = aRing + slot(y);
            double* b = bRing + slot(y);
            for (int32_t c = e0; c < e1; ++c) {
                Coefficients<Wide>(s1[c], s2[c], sh.n, sh.nd, sh.e, a[c], b[c]);
            }
        }
    };
    // Source row of window row y (through the mirror): its ring slot.
    const auto ringRow = [&](const double* ring, int32_t y) ODML_LAMBDA { return ring + slot(st.RowStart(y) / w); };

    coefficientsUpTo(std::min(h - 1, sh.B));
    std::fill(sa + c0, sa + c1, 0.0);
    std::fill(sb + c0, sb + c1, 0.0);
    for (int32_t d = -sh.B; d <= sh.B; ++d) {
        const double* ar = ringRow(aRing, d);
        const double* br = ringRow(bRing, d);
        ForEachTap(st, c0, c1, sh.A, [&](int32_t c, int32_t j) ODML_LAMBDA {
            sa[c] += ar[j];
            sb[c] += br[j];
        });
    }
    for (int32_t y = 0; y < h; ++y) {
        if (y > 0) {
            coefficientsUpTo(std::min(h - 1, y + sh.B));
            const double* ai = ringRow(aRing, y + sh.B);
            const double* ao = ringRow(aRing, y - sh.B - 1);
            const double* bi = ringRow(bRing, y + sh.B);
            const double* bo = ringRow(bRing, y - sh.B - 1);
            if (sh.A > 0) {
                for (int32_t j = e0; j < e1; ++j) {
                    d1[j] = ai[j] - ao[j];
                    d2[j] = bi[j] - bo[j];
                }
                ForEachTap(st, c0, c1, sh.A, [&](int32_t c, int32_t j) ODML_LAMBDA {
                    sa[c] += d1[j];
                    sb[c] += d2[j];
                });
            } else {
                ForEachTap(st, c0, c1, sh.A, [&](int32_t c, int32_t j) ODML_LAMBDA {
                    sa[c] += ai[j] - ao[j];
                    sb[c] += bi[j] - bo[j];
                });
            }
        }
        const size_t row = static_cast<size_t>(y) * w;
        const T* in = src + row;
        // With hits the residual rows go round three scratch rows: the hits of row y - 1 need rows
        // y - 2 .. y (row 1 above row 0, row H - 2 below row H - 1, as through the mirror).
        double* r = st.PartRow(part.worker, out.hits != nullptr ? y % 3 : 0);
        for (int32_t c = c0; c < c1; ++c) {
            const double I = static_cast<double>(in[c]);
            r[c] = I - (I * sa[c] + sb[c]) / sh.nd;
        }
        if (out.hits != nullptr) {
            const auto ring = [&](int32_t k) ODML_LAMBDA { return st.PartRow(part.worker, k % 3); };
            if (y > 0) {
                StoreHits(ring(y >= 2 ? y - 2 : y), ring(y - 1), r, out.hits + row - w, c0, c1, out.T);
            }
            if (y == h - 1) {
                StoreHits(ring(h - 2), r, ring(h - 2), out.hits + row, c0, c1, out.T);
            }
        } else if (out.mode == 0) {
            StreamStretch(out.plane + row + c0, r + c0, c1 - c0);
        } else {
            StoreMasks(st, r, row, c0, c1, out.T);
        }
    }
    StreamDone();
}

// Window sums along a padded row p (column c at p[c + A]) for every x: running sums (the entering
// tap minus the leaving one), stored; S2 of squares when Squares, of q otherwise.
template <bool Squares>
ODML_INLINE void SlideRow(const double* p, const double* q, int32_t w, int32_t A, double* s1Out, double* s2Out)
{
    double s1 = 0.0;
    double s2 = 0.0;
    for (int32_t t = 0; t <= 2 * A; ++t) {
        s1 += p[t];
        s2 += Squares ? p[t] * p[t] : q[t];
    }
    s1Out[0] = s1;
    s2Out[0] = s2;
    for (int32_t x = 1; x < w; ++x) {
        const double vi = p[x + 2 * A];
        const double vo = p[x - 1];
        s1 += vi - vo;
        s2 += Squares ? (vi + vo) * (vi - vo) : q[x + 2 * A] - q[x - 1];
        s1Out[x] = s1;
        s2Out[x] = s2;
    }
}

// Half-windows up to this take the window sums of 16-bit values tap by tap rather than running.
constexpr int32_t kDirectSumsHalfWindow = 4;

// The window sums of SlideRow<true> for values that are integers: every partial sum is an integer
// below 2^53, so summing the taps of each window directly gives the running sums' values exactly,
// in plain loops over the row instead of one chain of additions.
ODML_INLINE void IntegerWindowSums(const double* p, int32_t w, int32_t A, double* s1Out, double* s2Out)
{
    for (int32_t x = 0; x < w; ++x) {
        s1Out[x] = p[x];
        s2Out[x] = p[x] * p[x];
    }
    for (int32_t t = 1; t <= 2 * A; ++t) {
        const double* q = p + t;
        for (int32_t x = 0; x < w; ++x) {
            s1Out[x] += q[x];
            s2Out[x] += q[x] * q[x];
        }
    }
}

// The horizontal shape on rows [r0, r1), row by row: the row padded through the mirror, the
// running sums, then the arithmetic on them as plain loops. In place is safe: a row is read whole
// first.
template <typename T>
ODML_INLINE void RowFit(const T* src, const Shape& sh, int32_t part, int32_t r0, int32_t r1, const Output& out)
{
    OdmlState& st = Odml();
    const int32_t w = st.Width;
    const int32_t A = sh.A;
    const int32_t* columns = st.Columns();
    double* p = st.PartRow(part, 0); // padded source row, then the residual row
    double* ap = st.PartRow(part, 1);
    double* bp = st.PartRow(part, 2);
    double* sa = st.PartRow(part, 3);
    double* sb = st.PartRow(part, 4);
    double* a = ap + A;
    double* b = bp + A;
    const auto pad = [&](double* row) ODML_LAMBDA {
        for (int32_t i = 0; i < A; ++i) {
            row[i] = row[columns[i - A] + A];
        }
        for (int32_t i = w + A; i < w + 2 * A; ++i) {
            row[i] = row[columns[i - A] + A];
        }
    };
    for (int32_t y = r0; y < r1; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        const T* in = src + row;
        for (int32_t x = 0; x < w; ++x) {
            p[x + A] = static_cast<double>(in[x]);
        }
        pad(p);
        if (std::is_same_v<T, uint16_t> && A <= kDirectSumsHalfWindow) {
            IntegerWindowSums(p, w, A, a, b);
        } else {
            SlideRow<true>(p, nullptr, w, A, a, b);
        }
        for (int32_t x = 0; x < w; ++x) {
            Coefficients<false>(a[x], b[x], sh.n, sh.nd, sh.e, a[x], b[x]);
        }
        pad(ap);
        pad(bp);
        SlideRow<false>(ap, bp, w, A, sa, sb);
        for (int32_t x = 0; x < w; ++x) {
            const double I = static_cast<double>(in[x]);
            p[x] = I - (I * sa[x] + sb[x]) / sh.nd;
        }
        if (out.mode == 0) {
            StreamStretch(out.plane + row, p, w);
        } else {
            StoreMasks(st, p, row, 0, w, out.T);
        }
    }
    StreamDone();
}

int32_t ColumnParts(const OdmlState& st, const Shape& sh)
{
    const int32_t fit = std::max(1, (st.FitColumns - st.Width) / sh.slack);
    return std::min(fit, std::max(1, st.Workers) * kOdmlColumnPartsPerWorker);
}

// One part of a fit: columns of the column-split shapes (B > 0), rows of the horizontal one.
template <typename T>
ODML_INLINE void FitPart(const T* src, const Shape& sh, const OdmlPart& part, const Output& out)
{
    if (sh.B == 0) {
        RowFit(src, sh, part.worker, part.first, part.last, out);
        return;
    }
    if constexpr (std::is_same_v<T, uint16_t>) {
        if (sh.n >= kExactDoubleTaps) {
            ColumnFit<T, true>(src, sh, part, out);
            return;
        }
    }
    ColumnFit<T, false>(src, sh, part, out);
}

template <typename T>
void Fit(const T* src, unsigned A, unsigned B, int K, const Output& out)
{
    if (A == 0 && B == 0) {
        return;
    }
    const OdmlState& st = Odml();
    const Shape sh = MakeShape(A, B, K);
    if (B == 0) {
        RunOdmlParts(st.Height, [&](const OdmlPart& part) ODML_LAMBDA { FitPart(src, sh, part, out); });
        return;
    }
    RunOdmlColumnParts(ColumnParts(st, sh), [&](const OdmlPart& part) ODML_LAMBDA { FitPart(src, sh, part, out); });
}

Output OutputOf(const OdmlFit& fit, double* plane)
{
    return Output{plane, fit.mode, fit.T};
}

ODML_AVX2 void FitPartAvx2(const uint16_t* src, const Shape& sh, const OdmlPart& part, const Output& out)
{
    FitPart(src, sh, part, out);
}

void FitPartBaseline(const uint16_t* src, const Shape& sh, const OdmlPart& part, const Output& out)
{
    FitPart(src, sh, part, out);
}

} // namespace

bool IsColumnFit(const OdmlFit& fit)
{
    return fit.B > 0;
}

int32_t ColumnFitParts(const OdmlFit& fit)
{
    return ColumnParts(Odml(), MakeShape(fit.A, fit.B, fit.K));
}

void RunLocalResidualPart(const uint16_t* src, const OdmlFit& fit, double* plane, const OdmlPart& part)
{
    if (fit.A == 0 && fit.B == 0) {
        return;
    }
    const Shape sh = MakeShape(fit.A, fit.B, fit.K);
    if (OdmlUseAvx2()) {
        FitPartAvx2(src, sh, part, OutputOf(fit, plane));
    } else {
        FitPartBaseline(src, sh, part, OutputOf(fit, plane));
    }
}

void RunLocalHitsPart(const uint16_t* src, const OdmlFit& fit, double T, const OdmlPart& part)
{
    const Shape sh = MakeShape(fit.A, fit.B, fit.K);
    const Output out{nullptr, 0, T, Odml().HitPlane.data()};
    if (OdmlUseAvx2()) {
        FitPartAvx2(src, sh, part, out);
    } else {
        FitPartBaseline(src, sh, part, out);
    }
}

void RunLocalHits(const uint16_t* src, const OdmlFit& fit, double T)
{
    Fit(src, fit.A, fit.B, fit.K, Output{nullptr, 0, T, Odml().HitPlane.data()});
}

void RunLocalHitsF64(const OdmlFit& fit, double T)
{
    OdmlState& st = Odml();
    Fit<double>(st.ResidualPlane.data(), fit.A, fit.B, fit.K, Output{nullptr, 0, T, st.HitPlane.data()});
}

void RunLocalResidualPair(const uint16_t* src, const OdmlFit& first, const OdmlFit& second)
{
    OdmlState& st = Odml();
    const bool empty = (first.A == 0 && first.B == 0) || (second.A == 0 && second.B == 0);
    if (empty || !IsColumnFit(first) || !IsColumnFit(second)) {
        RunLocalResidual(src, first.A, first.B, first.K, first.mode, first.T);
        RunLocalResidual(src, second.A, second.B, second.K, second.mode, second.T);
        return;
    }
    Shape a = MakeShape(first.A, first.B, first.K);
    Shape b = MakeShape(second.A, second.B, second.K);
    // One layout of the parts' column data for both, so that no part's entries reach the next's.
    a.slack = std::max(a.slack, b.slack);
    b.slack = a.slack;
    double* plane = st.ResidualPlane.data();
    // The second fit of a part reads the part's strip of the source while the first has left it in
    // the cache; the two write different planes.
    RunOdmlColumnParts(std::min(ColumnParts(st, a), ColumnParts(st, b)), [&](const OdmlPart& part) ODML_LAMBDA {
        FitPart(src, a, part, OutputOf(first, plane));
        FitPart(src, b, part, OutputOf(second, plane));
    });
}

void RunLocalResidual(const uint16_t* src, unsigned A, unsigned B, int K, int mode, double T)
{
    Fit(src, A, B, K, Output{Odml().ResidualPlane.data(), mode, T});
}

void RunLocalResidualF64(unsigned A, unsigned B, int K)
{
    OdmlState& st = Odml();
    if (B == 0) {
        Fit<double>(st.ResidualPlane.data(), A, B, K, Output{st.ResidualPlane.data(), 0, 0.0});
        return;
    }
    // The column walk reads rows and columns after it has passed them: the residual goes into the
    // spare plane, which then takes the residual plane's place.
    Fit<double>(st.ResidualPlane.data(), A, B, K, Output{st.SparePlane.data(), 0, 0.0});
    st.ResidualPlane.swap(st.SparePlane);
}
