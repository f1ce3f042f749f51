// Bad-line repair kernel: every method is written for a row; a column is the same repair on the
// transposed view.
#include "engine/defect/BadLineKernel.h"
#include "engine/kernels/Kernels.h"

#include <cmath>
#include <cstddef>
#include <limits>

using kernels::BitDepthMaximum;

namespace defect {

namespace {

// Lines of one direction of the frame inside the area: rows (positions are columns) or columns
// (positions are rows).
struct LineView {
    uint16_t* f = nullptr;
    size_t lineStride = 0;
    size_t posStride = 0;
    int32_t lo = 0, hi = -1;   // first and last line of the area
    int32_t plo = 0, phi = -1; // first and last position of the area
    int32_t lines = 0;         // lines of the frame

    uint16_t& P(int32_t line, int32_t pos) const
    {
        return f[static_cast<size_t>(line) * lineStride + static_cast<size_t>(pos) * posStride];
    }
    bool Has(int32_t line) const { return line >= lo && line <= hi; }
    bool InFrame(int32_t line) const { return line >= 0 && line < lines; }
};

enum class Band { Top, Middle, Bottom };

// Band of line y for rules that treat the first and last `width` lines of the area apart.
Band BandOf(const LineView& v, int32_t y, int32_t width)
{
    if (y - v.lo < width) {
        return Band::Top;
    }
    if (v.hi - y < width) {
        return Band::Bottom;
    }
    return Band::Middle;
}

// Copies line y+d into line y at position p; line y-d when y+d lies outside the area; nothing when
// both do.
void CopyNear(const LineView& v, int32_t y, int32_t p, int32_t d)
{
    if (v.Has(y + d)) {
        v.P(y, p) = v.P(y + d, p);
    } else if (v.Has(y - d)) {
        v.P(y, p) = v.P(y - d, p);
    }
}

// Mean (rounded down) of the pixels at position p of those lines y + offsets[i] that lie inside the
// frame, margins included; false when none does.
bool MeanOfLines(const LineView& v, int32_t y, int32_t p, const int32_t* offsets, int count, uint16_t& out)
{
    uint32_t sum = 0;
    uint32_t n = 0;
    for (int i = 0; i < count; ++i) {
        if (v.InFrame(y + offsets[i])) {
            sum += v.P(y + offsets[i], p);
            ++n;
        }
    }
    if (n == 0) {
        return false;
    }
    out = static_cast<uint16_t>(sum / n);
    return true;
}

// Mean (rounded down) of three pixels p-1, p, p+1 of line y+d, else of line y-d.
void ThreeWideNear(const LineView& v, int32_t y, int32_t p, int32_t d)
{
    if (!v.Has(y + d) && !v.Has(y - d)) {
        return;
    }
    const int32_t s = v.Has(y + d) ? y + d : y - d;
    v.P(y, p) = static_cast<uint16_t>((v.P(s, p - 1) + v.P(s, p) + v.P(s, p + 1)) / 3u);
}

void MethodNeighbourLines(const LineView& v, int32_t y)
{
    const Band band = BandOf(v, y, 2);
    for (int32_t p = v.plo; p <= v.phi; ++p) {
        if (band == Band::Top) {
            CopyNear(v, y, p, +2);
        } else if (band == Band::Bottom) {
            CopyNear(v, y, p, -2);
        } else {
            v.P(y, p) = static_cast<uint16_t>((v.P(y - 2, p) + v.P(y + 2, p)) / 2u);
        }
    }
}

// Outer positions of methods 1 and 2: the adjacent lines.
void OuterFromAdjacent(const LineView& v, int32_t y, int32_t p, Band band)
{
    if (band == Band::Top) {
        CopyNear(v, y, p, +1);
    } else if (band == Band::Bottom) {
        CopyNear(v, y, p, -1);
    } else {
        v.P(y, p) = static_cast<uint16_t>((v.P(y - 1, p) + v.P(y + 1, p)) / 2u);
    }
}

void MethodSixPixels(const LineView& v, int32_t y)
{
    const Band band = BandOf(v, y, 2);
    for (int32_t p = v.plo; p <= v.phi; ++p) {
        if (p == v.plo || p == v.phi) {
            OuterFromAdjacent(v, y, p, band);
        } else if (band == Band::Top) {
            ThreeWideNear(v, y, p, +2);
        } else if (band == Band::Bottom) {
            ThreeWideNear(v, y, p, -2);
        } else {
            const uint32_t sum = v.P(y - 2, p - 1) + v.P(y - 2, p) + v.P(y - 2, p + 1) + v.P(y + 2, p - 1) +
                                 v.P(y + 2, p) + v.P(y + 2, p + 1);
            v.P(y, p) = static_cast<uint16_t>(sum / 6u);
        }
    }
}

void MethodPeriodFive(const LineView& v, int32_t y)
{
    static constexpr int32_t kBelow[2] = {3, 5};
    static constexpr int32_t kAbove[2] = {-5, -3};
    static constexpr int32_t kBoth[4] = {-5, -3, 3, 5};
    const Band band = BandOf(v, y, 2);
    for (int32_t p = v.plo; p <= v.phi; ++p) {
        if (p == v.plo || p == v.phi) {
            OuterFromAdjacent(v, y, p, band);
            continue;
        }
        uint16_t value = 0;
        bool ok = false;
        if (band == Band::Top) {
            ok = MeanOfLines(v, y, p, kBelow, 2, value) || MeanOfLines(v, y, p, kAbove, 2, value);
        } else if (band == Band::Bottom) {
            ok = MeanOfLines(v, y, p, kAbove, 2, value) || MeanOfLines(v, y, p, kBelow, 2, value);
        } else {
            ok = MeanOfLines(v, y, p, kBoth, 4, value); // lines outside the frame are left out
        }
        if (ok) {
            v.P(y, p) = value;
        }
    }
}

void MethodPeriodThree(const LineView& v, int32_t y)
{
    const Band band = BandOf(v, y, 3);
    for (int32_t p = v.plo; p <= v.phi; ++p) {
        if (band == Band::Top) {
            CopyNear(v, y, p, +3);
        } else if (band == Band::Bottom) {
            CopyNear(v, y, p, -3);
        } else {
            const float mean = static_cast<float>(v.P(y - 3, p) + v.P(y + 3, p)) * 0.5f;
            v.P(y, p) = static_cast<uint16_t>(std::lround(mean));
        }
    }
}

// Variance-to-mean ratio of the 11-pixel windows p-5 .. p+5 of the given lines; NaN for a zero sum.
double Dispersion(const LineView& v, int32_t y, int32_t p, const int32_t* offsets, int lines, bool twoPass)
{
    const double n = 11.0 * lines;
    double sum = 0.0;
    double squares = 0.0;
    for (int i = 0; i < lines; ++i) {
        for (int32_t c = p - 5; c <= p + 5; ++c) {
            const double value = v.P(y + offsets[i], c);
            sum += value;
            squares += value * value;
        }
    }
    if (sum == 0.0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (!twoPass) {
        return (n * squares - sum * sum) / ((n - 1.0) * sum);
    }
    const double mean = sum / n;
    double deviation = 0.0;
    for (int i = 0; i < lines; ++i) {
        for (int32_t c = p - 5; c <= p + 5; ++c) {
            const double d = v.P(y + offsets[i], c) - mean;
            deviation += d * d;
        }
    }
    return deviation / ((n - 1.0) * mean);
}

void MethodAdaptive(const LineView& v, int32_t y, uint16_t maximum, bool twoPass)
{
    static constexpr int32_t kGroupA[3] = {-6, -1, 4};
    static constexpr int32_t kGroupB[3] = {-4, 1, 6};
    static constexpr int32_t kAboveA[2] = {-6, -1};
    static constexpr int32_t kAboveB[2] = {-4, 1};
    static constexpr int32_t kBelowA[2] = {4, -1};
    static constexpr int32_t kBelowB[2] = {6, 1};
    const Band band = BandOf(v, y, 6);
    for (int32_t p = v.plo; p <= v.phi; ++p) {
        if (band == Band::Top) {
            CopyNear(v, y, p, +5);
            continue;
        }
        if (band == Band::Bottom) {
            CopyNear(v, y, p, -5);
            continue;
        }
        const uint16_t mean = static_cast<uint16_t>((v.P(y - 5, p) + v.P(y + 5, p) + 1u) / 2u);
        if (p < v.plo + 6 || p > v.phi - 6) {
            v.P(y, p) = mean;
            continue;
        }
        if (!(Dispersion(v, y, p, kGroupA, 3, twoPass) >= 3.0 || Dispersion(v, y, p, kGroupB, 3, twoPass) >= 3.0)) {
            v.P(y, p) = mean;
            continue;
        }
        int64_t d = 0;
        if (!(Dispersion(v, y, p, kAboveA, 2, twoPass) >= 20.0 || Dispersion(v, y, p, kAboveB, 2, twoPass) >= 20.0)) {
            for (int32_t c = p - 5; c <= p + 5; ++c) {
                d += (v.P(y - 6, c) - v.P(y - 5, c)) + (v.P(y - 4, c) - v.P(y - 5, c));
            }
        } else if (!(Dispersion(v, y, p, kBelowA, 2, twoPass) >= 20.0 ||
                     Dispersion(v, y, p, kBelowB, 2, twoPass) >= 20.0)) {
            for (int32_t c = p - 5; c <= p + 5; ++c) {
                d += (v.P(y + 4, c) - v.P(y + 5, c)) + (v.P(y + 6, c) - v.P(y + 5, c));
            }
        } else {
            continue; // no quiet side: the pixel stays
        }
        const double value = v.P(y, p) - static_cast<double>(d) / 22.0 + 0.5;
        v.P(y, p) = value <= 0.5 ? 0 : value >= maximum - 0.5 ? maximum : static_cast<uint16_t>(value);
    }
}

void RepairLine(const LineView& v, int32_t y, int32_t method, uint16_t maximum)
{
    switch (method) {
    case kBadLineSixPixels: MethodSixPixels(v, y); break;
    case kBadLinePeriodFive: MethodPeriodFive(v, y); break;
    case kBadLineAdaptiveOnePass: MethodAdaptive(v, y, maximum, false); break;
    case kBadLineAdaptiveTwoPass: MethodAdaptive(v, y, maximum, true); break;
    case kBadLinePeriodThree: MethodPeriodThree(v, y); break;
    default: MethodNeighbourLines(v, y); break;
    }
}

} // namespace

void BadLineKernel(uint16_t* frame, const uint8_t* rowFlags, const uint8_t* colFlags, int32_t width, int32_t height,
                   uint8_t bitDepth, const MarginRect& margins, int32_t method)
{
    if (frame == nullptr) {
        return;
    }
    const FrameArea area = FrameArea::Of(width, height, margins);
    if (area.Empty()) {
        return;
    }
    const uint16_t maximum = BitDepthMaximum(bitDepth);
    if (rowFlags != nullptr) {
        LineView rows{frame, static_cast<size_t>(width), 1, area.y0, area.y1 - 1, area.x0, area.x1 - 1, height};
        for (int32_t y = rows.lo; y <= rows.hi; ++y) {
            if (rowFlags[y] != 0) {
                RepairLine(rows, y, method, maximum);
            }
        }
    }
    if (colFlags != nullptr) {
        LineView columns{frame, 1, static_cast<size_t>(width), area.x0, area.x1 - 1, area.y0, area.y1 - 1, width};
        for (int32_t x = columns.lo; x <= columns.hi; ++x) {
            if (colFlags[x] != 0) {
                RepairLine(columns, x, method, maximum);
            }
        }
    }
}

} // namespace defect
