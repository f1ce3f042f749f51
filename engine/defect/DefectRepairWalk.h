#pragma once
// Neighbour selection of the defect repair, shared by the direct repair and the list builder so that
// both pick the same pixels in the same order. The walkers decide from the defect map alone and hand
// every repair to a sink:
//   bool Mean(uint32_t target, const uint32_t* sources, int n)   ceiling mean of n pixels (n >= 1)
//   bool Weighted(uint32_t target, bool rowPair, bool formulaB, const uint32_t* s)
//        line-pair formula on five pixels, s in the order of the formula
//        A: 0.5 s0 - 0.3 s1 + 0.5 s2 + 0.5 s3 - 0.2 s4
//        B: 0.5 s0 - 0.2 s1 + 0.5 s2 + 0.5 s3 - 0.3 s4
//   bool Room(uint32_t n)   whether n more repairs fit
// A sink returning false stops the walk, and the walker returns false.
//
// Two walks differ only at the ends of the outer lines (RepairWalkRules): the engine's repairs the
// end pixels of the outer rows with the rows and again with the columns, taking the whole inward run
// of three at a column's ends; the portable worker's leaves them to the columns and takes only the
// diagonal inward pixel there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/defect/Chamfer.h"
#include "engine/defect/DefectRepair.h"

namespace defect {

namespace defect_detail {

// The area of one repair in inclusive coordinates.
struct PixelArea {
    uint32_t w = 0;
    int32_t x0 = 0;  // first column
    int32_t xe = -1; // last column (W-1)
    int32_t top = 0; // first row, chamfer band included
    int32_t y0 = 0;  // first row of the rectangle (top + C)
    int32_t ye = -1; // last row (H-1)
    int32_t c = 0;   // effective chamfer length

    uint32_t At(int32_t y, int32_t x) const { return static_cast<uint32_t>(y) * w + static_cast<uint32_t>(x); }
    bool Empty() const { return xe < x0 || ye < top; }
};

inline bool ValidGeometry(const RepairGeometry& g)
{
    return g.width >= 1 && g.width <= 65535 && g.height >= 1 && g.height <= 65535;
}

inline PixelArea MakePixelArea(const RepairGeometry& g)
{
    const FrameArea fa = FrameArea::Of(g.width, g.height, g.margins);
    PixelArea a;
    a.w = static_cast<uint32_t>(g.width);
    if (fa.Empty()) {
        return a;
    }
    a.x0 = fa.x0;
    a.xe = fa.x1 - 1;
    a.top = fa.y0;
    a.ye = fa.y1 - 1;
    a.c = ChamferCorners::ClampLength(fa, g.chamfer);
    a.y0 = a.top + a.c;
    return a;
}

// First column in [from, to] whose map byte is non-zero, or to + 1. Skips good runs eight bytes at a
// time: most of a defect map is zero.
inline int32_t NextMarked(const uint8_t* row, int32_t from, int32_t to)
{
    int32_t x = from;
    for (; x + 8 <= to + 1; x += 8) {
        uint64_t word;
        std::memcpy(&word, row + x, sizeof word);
        if (word != 0) {
            break;
        }
    }
    while (x <= to && row[x] == 0) {
        ++x;
    }
    return x;
}

template <class Sink>
bool WalkPixelRepair(const uint8_t* map, const PixelArea& a, Sink& sink, const RepairWalkRules& rules = {})
{
    if (a.Empty()) {
        return true;
    }
    auto good = [&](int32_t y, int32_t x) { return map[a.At(y, x)] == 0; };
    auto bad = [&](int32_t y, int32_t x) { return map[a.At(y, x)] != 0; };
    const int32_t X0 = a.x0, XE = a.xe, Y0 = a.y0, YE = a.ye;
    uint32_t src[16];
    int n = 0;
    auto add = [&](int32_t y, int32_t x) { src[n++] = a.At(y, x); };
    auto addIfGood = [&](int32_t y, int32_t x) {
        if (good(y, x)) {
            add(y, x);
        }
    };

    // Interior: rows Y0+1 .. YE-1, columns X0+1 .. XE-1.
    if (YE - Y0 >= 2 && XE - X0 >= 2) {
        // Step 1: first interior pixel, from its good neighbours or the first ring with a good pixel.
        const int32_t y1 = Y0 + 1;
        if (bad(y1, X0 + 1)) {
            n = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    if (dy != 0 || dx != 0) {
                        addIfGood(y1 + dy, X0 + 1 + dx);
                    }
                }
            }
            for (int32_t r = 2; n == 0 && r <= 6; ++r) {
                const int32_t xc = X0 + 1 + r;
                const int32_t yr = Y0 + 1 + r;
                if (xc <= XE) {
                    for (int32_t yy = Y0; yy <= std::min(yr, YE); ++yy) {
                        addIfGood(yy, xc);
                    }
                }
                if (yr <= YE) {
                    for (int32_t xx = X0; xx <= std::min(X0 + r, XE); ++xx) {
                        addIfGood(yr, xx);
                    }
                }
            }
            if (n > 0 && !sink.Mean(a.At(y1, X0 + 1), src, n)) {
                return false;
            }
        }
        // Steps 2 and 3: the rest of the first interior row, then the remaining interior rows, each
        // pixel from its eight neighbours. Those above and to the left count always where they are
        // interior pixels (already repaired), the others only when good.
        auto interiorRow = [&](auto aboveTag, int32_t y, int32_t from) {
            constexpr bool aboveInterior = decltype(aboveTag)::value;
            const uint8_t* row = map + a.At(y, 0);
            for (int32_t x = NextMarked(row, from, XE - 1); x <= XE - 1; x = NextMarked(row, x + 1, XE - 1)) {
                n = 0;
                const bool leftInterior = x > X0 + 1;
                const bool rightInterior = x < XE - 1;
                aboveInterior&& leftInterior ? add(y - 1, x - 1) : addIfGood(y - 1, x - 1);
                aboveInterior ? add(y - 1, x) : addIfGood(y - 1, x);
                aboveInterior&& rightInterior ? add(y - 1, x + 1) : addIfGood(y - 1, x + 1);
                leftInterior ? add(y, x - 1) : addIfGood(y, x - 1);
                addIfGood(y, x + 1);
                addIfGood(y + 1, x - 1);
                addIfGood(y + 1, x);
                addIfGood(y + 1, x + 1);
                if (!sink.Mean(a.At(y, x), src, n)) {
                    return false;
                }
            }
            return true;
        };
        if (!interiorRow(std::false_type{}, y1, X0 + 2)) { // step 1 took the first pixel
            return false;
        }
        for (int32_t y = Y0 + 2; y <= YE - 1; ++y) {
            if (!interiorRow(std::true_type{}, y, X0 + 1)) {
                return false;
            }
        }
    }

    // Steps 4 and 5: the outer rows, then the outer columns, each from its neighbours along the line
    // (weight 1) and the line inward (weight 2). Pixels of the inward line count always when they
    // are interior (already repaired), else only when good. A line is a row (rows set: positions
    // are columns) or a column (positions are rows).
    auto outerLine = [&](auto rowsTag, int32_t line, int32_t d) {
        constexpr bool rows = decltype(rowsTag)::value;
        auto at = [&](int32_t l, int32_t q) { return rows ? a.At(l, q) : a.At(q, l); };
        auto addIfGoodAt = [&](int32_t l, int32_t q) {
            if (map[at(l, q)] == 0) {
                src[n++] = at(l, q);
            }
        };
        const int32_t Q0 = rows ? X0 : Y0, QE = rows ? XE : YE; // positions along the line
        const int32_t L0 = rows ? Y0 : X0, LE = rows ? YE : XE; // lines of this orientation
        const int32_t li = line + d;
        const bool lineInside = li >= L0 && li <= LE;
        const bool lineInterior = li > L0 && li < LE;
        // Positions repaired on this line: a row leaves its ends to the columns unless the rules say so.
        const int32_t first = rows && !rules.outerRowEnds ? Q0 + 1 : Q0;
        const int32_t last = rows && !rules.outerRowEnds ? QE - 1 : QE;
        const int32_t diagonalWeight = rows ? 0 : rules.columnEndDiagonalWeight;
        // First position in [from, QE] to repair, or QE + 1.
        auto nextBad = [&](int32_t from) {
            if constexpr (rows) {
                return NextMarked(map + a.At(line, 0), from, last);
            } else {
                int32_t q = from;
                while (q <= last && map[at(line, q)] == 0) {
                    ++q;
                }
                return q;
            }
        };
        for (int32_t q = nextBad(first); q <= last; q = nextBad(q + 1)) {
            n = 0;
            if (q - 1 >= Q0) {
                addIfGoodAt(line, q - 1);
            }
            if (q + 1 <= QE) {
                addIfGoodAt(line, q + 1);
            }
            if (diagonalWeight > 0 && (q == Q0 || q == QE)) {
                // End row of a column: the diagonal inward pixel alone, unless it is the other end.
                const int32_t qi = q == Q0 ? q + 1 : q - 1;
                if (lineInside && qi > Q0 && qi < QE) {
                    for (int32_t k = 0; k < diagonalWeight && k < 2; ++k) {
                        src[n++] = at(li, qi);
                    }
                }
            } else if (lineInside) {
                for (int32_t cq = std::max(q - 1, Q0); cq <= std::min(q + 1, QE); ++cq) {
                    if ((lineInterior && cq > Q0 && cq < QE) || map[at(li, cq)] == 0) {
                        src[n++] = at(li, cq);
                        src[n++] = at(li, cq);
                    }
                }
            }
            if (n > 0 && !sink.Mean(at(line, q), src, n)) {
                return false;
            }
        }
        return true;
    };
    if (!outerLine(std::true_type{}, Y0, +1) || (YE != Y0 && !outerLine(std::true_type{}, YE, -1))) {
        return false;
    }
    if (!outerLine(std::false_type{}, X0, +1) || (XE != X0 && !outerLine(std::false_type{}, XE, -1))) {
        return false;
    }

    // Step 6: the chamfered band, upward from the rectangle; row Y0-k keeps columns X0+k .. XE-k.
    for (int32_t k = 1; k <= a.c; ++k) {
        const int32_t y = Y0 - k;
        const int32_t xa = X0 + k;
        const int32_t xb = XE - k;
        for (int32_t x = xa; x <= xb; ++x) {
            if (!bad(y, x)) {
                continue;
            }
            n = 0;
            if (k < a.c) {
                for (int32_t cx = std::max(x - 1, xa + 1); cx <= std::min(x + 1, xb - 1); ++cx) {
                    addIfGood(y - 1, cx);
                }
            }
            if (x > xa) {
                add(y, x - 1);
            }
            if (x < xb) {
                addIfGood(y, x + 1);
            }
            add(y + 1, x - 1);
            add(y + 1, x);
            add(y + 1, x + 1);
            if (!sink.Mean(a.At(y, x), src, n)) {
                return false;
            }
        }
    }

    // Step 7: the chamfer corners, every pixel, from the pixel below and the inner neighbour.
    for (int32_t k = 1; k <= a.c; ++k) {
        const int32_t y = Y0 - k;
        for (int32_t x = X0 + k - 1; x >= X0; --x) {
            const uint32_t s[2] = {a.At(y + 1, x), a.At(y, x + 1)};
            if (!sink.Mean(a.At(y, x), s, 2)) {
                return false;
            }
        }
        for (int32_t x = XE - k + 1; x <= XE; ++x) {
            const uint32_t s[2] = {a.At(y + 1, x), a.At(y, x - 1)};
            if (!sink.Mean(a.At(y, x), s, 2)) {
                return false;
            }
        }
    }
    return true;
}

// Lines of one orientation: a line is a column (column pairs) or a row (row pairs); a position is
// the place along the line.
struct LineGrid {
    uint32_t w = 0;
    bool rows = false;
    int32_t lineLo = 0, lineHi = -1; // first and last line of the area
    int32_t posLo = 0, posHi = -1;   // first and last position of the area

    uint32_t At(int32_t line, int32_t pos) const
    {
        return rows ? static_cast<uint32_t>(line) * w + static_cast<uint32_t>(pos)
                    : static_cast<uint32_t>(pos) * w + static_cast<uint32_t>(line);
    }
};

// Line count of a pair's orientation that the pair repair needs, and positions along the lines.
inline constexpr int32_t kMinPairLines = 4;
inline constexpr int32_t kMinPairPositions = 2;

template <class Sink>
bool WalkLinePairs(const LinePairEntry* pairs, uint32_t count, const PixelArea& a, Sink& sink)
{
    if (pairs == nullptr || count == 0 || a.Empty()) {
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const LinePairEntry& e = pairs[i];
        if (e.valid == 0) {
            continue;
        }
        LineGrid g;
        g.w = a.w;
        g.rows = e.orientation != 0;
        if (g.rows) {
            g.lineLo = a.top, g.lineHi = a.ye, g.posLo = a.x0, g.posHi = a.xe;
        } else {
            g.lineLo = a.x0, g.lineHi = a.xe, g.posLo = a.top, g.posHi = a.ye;
        }
        const int64_t first = e.first;
        if (first < g.lineLo || first + 1 > g.lineHi || g.lineHi - g.lineLo + 1 < kMinPairLines ||
            g.posHi - g.posLo + 1 < kMinPairPositions) {
            continue; // the pair does not lie inside an area large enough to repair it
        }
        const int32_t c = static_cast<int32_t>(first);
        const int32_t P0 = g.posLo, P1 = g.posHi;
        const uint32_t span = static_cast<uint32_t>(P1 - P0 + 1);
        const bool general = c > g.lineLo + 1 && c < g.lineHi - 2;
        if (!sink.Room(general ? 2 * (span - 2) : 2 * span)) {
            return false;
        }

        // Line t from line s: 2-means at the outer positions, then 3-means inside.
        auto fromLine = [&](int32_t t, int32_t s) {
            uint32_t v[3] = {g.At(s, P0), g.At(s, P0 + 1), 0};
            if (!sink.Mean(g.At(t, P0), v, 2)) {
                return false;
            }
            v[0] = g.At(s, P1), v[1] = g.At(s, P1 - 1);
            if (!sink.Mean(g.At(t, P1), v, 2)) {
                return false;
            }
            for (int32_t p = P0 + 1; p <= P1 - 1; ++p) {
                v[0] = g.At(s, p - 1), v[1] = g.At(s, p), v[2] = g.At(s, p + 1);
                if (!sink.Mean(g.At(t, p), v, 3)) {
                    return false;
                }
            }
            return true;
        };
        // Line t from the lines t-1 and t+1 on both sides.
        auto fromBothSides = [&](int32_t t) {
            const int32_t s1 = t - 1, s2 = t + 1;
            uint32_t v[6] = {g.At(s1, P0), g.At(s1, P0 + 1), g.At(s2, P0), g.At(s2, P0 + 1), 0, 0};
            if (!sink.Mean(g.At(t, P0), v, 4)) {
                return false;
            }
            v[0] = g.At(s1, P1), v[1] = g.At(s1, P1 - 1), v[2] = g.At(s2, P1), v[3] = g.At(s2, P1 - 1);
            if (!sink.Mean(g.At(t, P1), v, 4)) {
                return false;
            }
            for (int32_t p = P0 + 1; p <= P1 - 1; ++p) {
                v[0] = g.At(s1, p - 1), v[1] = g.At(s1, p), v[2] = g.At(s1, p + 1);
                v[3] = g.At(s2, p - 1), v[4] = g.At(s2, p), v[5] = g.At(s2, p + 1);
                if (!sink.Mean(g.At(t, p), v, 6)) {
                    return false;
                }
            }
            return true;
        };

        bool ok = true;
        if (c == g.lineLo) {
            ok = fromLine(c + 1, c + 2) && fromLine(c, c + 1);
        } else if (c == g.lineLo + 1) {
            ok = fromLine(c + 1, c + 2) && fromBothSides(c);
        } else if (c == g.lineHi - 2) {
            ok = fromLine(c, c - 1) && fromBothSides(c + 1);
        } else if (c == g.lineHi - 1) {
            ok = fromLine(c, c - 1) && fromLine(c + 1, c);
        } else {
            for (int32_t p = P0 + 1; ok && p <= P1 - 1; ++p) {
                const uint32_t sa[5] = {g.At(c - 1, p - 1), g.At(c - 2, p), g.At(c - 1, p + 1), g.At(c + 2, p),
                                        g.At(c + 3, p)};
                const uint32_t sb[5] = {g.At(c - 1, p), g.At(c - 2, p), g.At(c + 2, p - 1), g.At(c + 2, p + 1),
                                        g.At(c + 3, p)};
                ok = sink.Weighted(g.At(c, p), g.rows, false, sa) && sink.Weighted(g.At(c + 1, p), g.rows, true, sb);
            }
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace defect_detail

} // namespace defect
