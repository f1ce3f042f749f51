/*
 * Compares frame values with fixed cuts or with bounds built from means, medians and deviations,
 * and records the outliers in the defect map. The map is input as well as output: entries already
 * marked are not counted again by the pixel tests, and some tests also leave them out of their
 * statistics, so the order of calls can change the result. The line test works differently,
 * setting whole rows and columns whatever the map held before. The corner fill touches no map and
 * writes into the frame itself.
 */
#include "generation/finddefect/StatisticsTests.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "generation/finddefect/DefectMapCells.h"

namespace finddefect {

namespace {

// The corners are inclusive, so a rectangle one column wide or one row high is refused too. The
// far corner is not compared with the stride, and no height is known here; the caller must keep
// the rectangle inside the buffers.
bool RectRefused(const void* map, const void* values, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t stride)
{
    return map == nullptr || values == nullptr || x0 < 0 || y0 < 0 || x0 >= x1 || y0 >= y1 || stride < 2;
}

// Median of u16 values (reordered); an even count takes (a + b + roundUp) / 2 of the middle pair.
uint16_t IntegerMedian(std::vector<uint16_t>& v, bool roundUp)
{
    // For an even count this is the upper of the two middle values. The vector must not be empty,
    // because mid is dereferenced.
    const auto mid = v.begin() + static_cast<ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) {
        return *mid;
    }
    // After nth_element nothing before mid is larger than *mid, so the maximum of that part is the
    // lower middle value. The sum is taken in 32 bits so that it cannot wrap; 3 and 6 give 4, or 5
    // with roundUp.
    return static_cast<uint16_t>((uint32_t(*std::max_element(v.begin(), mid)) + *mid + (roundUp ? 1 : 0)) / 2);
}

// Selects like IntegerMedian but keeps the fraction: 3 and 6 give 4.5. It also reorders its input
// and needs at least one value.
float FloatMedian(std::vector<float>& v)
{
    const auto mid = v.begin() + static_cast<ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) {
        return *mid;
    }
    return (*std::max_element(v.begin(), mid) + *mid) * 0.5f;
}

// Values equal to a bound stay unmarked. If a bound is NaN, its comparison is false and marks
// nothing.
int32_t MarkRegionOutside(uint8_t* map, const uint16_t* frame, size_t stride, const Region& r, double lo, double hi)
{
    int32_t marked = 0;
    ForEachPixel(r, stride, [&](size_t i) {
        const double v = frame[i];
        if ((v < lo || v > hi) && Unmarked(map, i) && Mark(map, i)) {
            ++marked;
        }
    });
    return marked;
}

// Each column is reduced to its median first, so a few outlying pixels hardly move the bounds, and
// the deviation measures the spread between columns. Marked pixels take part in the medians, and
// there is a single pass. The two vectors are scratch space that the caller can reuse.
int32_t ColumnMedianRegion(uint8_t* map, const uint16_t* frame, size_t stride, const Region& r, float low, float high,
                           std::vector<float>& column, std::vector<float>& medians)
{
    // A single column would make the divisor of the deviation zero.
    if (r.Empty() || r.x1 == r.x0) {
        return 0;
    }
    medians.clear();
    for (int32_t x = r.x0; x <= r.x1; ++x) {
        column.clear();
        for (int32_t y = r.y0; y <= r.y1; ++y) {
            column.push_back(frame[size_t(y) * stride + size_t(x)]);
        }
        medians.push_back(FloatMedian(column));
    }
    double sum = 0;
    for (float m : medians) {
        sum += m;
    }
    const double mean = sum / double(medians.size());
    double squares = 0;
    for (float m : medians) {
        squares += (m - mean) * (m - mean);
    }
    // Column medians 10, 10, 10 and 14 have mean 11 and squares 12, so sd is 2; around their
    // median 10, factors of 1 give the bounds 8 and 12.
    const double sd = std::sqrt(squares / double(medians.size() - 1));
    const double median = FloatMedian(medians);
    return MarkRegionOutside(map, frame, stride, r, median - double(low) * sd, median + double(high) * sd);
}

} // namespace

int32_t MarkOutOfRange(uint8_t* map, const uint16_t* a, const uint16_t* b, int32_t x0, int32_t y0, int32_t x1,
                       int32_t y1, int32_t stride, uint16_t low, uint16_t high)
{
    // The map stands in for the values argument because either frame may be null and is then
    // skipped below.
    if (RectRefused(map, map, x0, y0, x1, y1, stride)) {
        return -1;
    }
    int32_t marked = 0;
    for (const uint16_t* frame : {a, b}) {
        if (frame == nullptr) {
            continue;
        }
        ForEachPixel(Region{x0, y0, x1, y1}, size_t(stride), [&](size_t i) {
            // The cuts are not symmetric: with low 0 and high 1000, the values 0 and 1001 are
            // marked but 1000 is not. A pixel outside in both frames is counted once, since the
            // second pass finds it marked.
            if ((frame[i] <= low || frame[i] > high) && Unmarked(map, i) && Mark(map, i)) {
                ++marked;
            }
        });
    }
    return marked;
}

int32_t MeanRatioTest(uint8_t* map, const float* values, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t stride,
                      float low, float high)
{
    if (RectRefused(map, values, x0, y0, x1, y1, stride)) {
        return -1;
    }
    const Region r{x0, y0, x1, y1};
    int32_t total = 0;
    // Each further pass follows at least one new mark, so the loop must end. Values 10, 10, 10, 20
    // with factors 0.5 and 1.5 have mean 12.5 and an upper bound of 18.75, which marks the 20; the
    // next pass has mean 10, marks nothing and ends with a total of 1.
    for (;;) {
        // The sum in double: a float running sum over a whole frame drifts by percents (2048 x 2048
        // values of 10 average 9.6). The mean, the bounds and the comparisons are in float.
        double sum = 0;
        size_t n = 0;
        ForEachPixel(r, size_t(stride), [&](size_t i) {
            if (Unmarked(map, i)) {
                sum += values[i];
                ++n;
            }
        });
        // With every pixel marked there is no mean to divide out.
        if (n == 0) {
            break;
        }
        const float mean = static_cast<float>(sum / double(n));
        const float lo = low * mean;
        const float hi = high * mean;
        int32_t marked = 0;
        ForEachPixel(r, size_t(stride), [&](size_t i) {
            if ((values[i] < lo || values[i] > hi) && Unmarked(map, i) && Mark(map, i)) {
                ++marked;
            }
        });
        total += marked;
        if (marked == 0) {
            break;
        }
    }
    return total;
}

int32_t ColumnMedianTest(uint8_t* map, const uint16_t* frame, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         int32_t width, int32_t height, float low, float high)
{
    if (map == nullptr || frame == nullptr || left < 0 || top < 0 || right < 0 || bottom < 0 || width < 2 ||
        height < 2) {
        return -1;
    }
    std::vector<float> column;
    std::vector<float> medians;
    // Margins become inclusive corners: width 100 with left 5 and right 10 covers columns 5 to 89.
    return ColumnMedianRegion(map, frame, size_t(width), Region{left, top, width - 1 - right, height - 1 - bottom}, low,
                              high, column, medians);
}

void ColumnMedianTestRects(int32_t* result, uint8_t* map, const uint16_t* frame, int32_t stride,
                           std::span<const CGridRect> rects, float low, float high)
{
    if (result == nullptr) {
        return;
    }
    int32_t total = 0;
    if (map != nullptr && frame != nullptr && stride > 0) {
        std::vector<float> column;
        std::vector<float> medians;
        // The cells share one map, so a pixel lying in two cells is counted only by the first that
        // marks it.
        for (const CGridRect& cell : rects) {
            total +=
                ColumnMedianRegion(map, frame, size_t(stride), CellRegion(cell, stride), low, high, column, medians);
        }
    }
    *result = total;
}

int32_t CheckDividerColumns(uint8_t* map, const uint16_t* frame, int32_t width, int32_t height, float low, float high,
                            bool populationDeviation, bool twelveOnly)
{
    if (map == nullptr || frame == nullptr || width < 2 || height < 2) {
        return -1;
    }
    const int32_t dividers = twelveOnly ? 12 : 18;
    auto divider = [](int32_t k) { return 62 + 126 * k; };
    const size_t stride = size_t(width);
    std::vector<uint16_t> values;
    int32_t total = 0;
    for (int32_t k = 0; k < dividers && divider(k) < width; ++k) {
        const int32_t c = divider(k);
        // The window runs from just after the previous divider to two columns before the next, cut
        // at the frame's edge. The first divider has nothing on its left and the last nothing on
        // its right. In a wide enough frame k = 0 (column 62) takes columns 63 to 186, and k = 1
        // (column 188) takes 63 to 312.
        const int32_t from = (k == 0 ? c : divider(k - 1)) + 1;
        const int32_t to = std::min(k + 1 == dividers ? c - 2 : divider(k + 1) - 2, width - 1);
        values.clear();
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = from; x <= to; ++x) {
                const size_t i = size_t(y) * stride + size_t(x);
                // The divider must not be judged by its own values. Zeros are kept out of the
                // statistics only; the marking below still tests them.
                if (x != c && frame[i] != 0 && Unmarked(map, i)) {
                    values.push_back(frame[i]);
                }
            }
        }
        const size_t n = values.size();
        // The divisor n - 1 needs at least two values; a divider with fewer is passed over.
        if (n <= 1) {
            continue;
        }
        double sum = 0;
        for (uint16_t v : values) {
            sum += v;
        }
        const double mean = sum / double(n);
        double squares = 0;
        for (uint16_t v : values) {
            squares += (v - mean) * (v - mean);
        }
        const double sd = std::sqrt(squares / double(populationDeviation ? n : n - 1));
        const double median = IntegerMedian(values, false);
        // No window contains another divider, so the marks set here do not change the statistics
        // of the next one.
        total += MarkRegionOutside(map, frame, stride, Region{c, 0, c, height - 1}, median - double(low) * sd,
                                   median + double(high) * sd);
    }
    return total;
}

int32_t MarkBadLinesBySegments(uint8_t* map, const uint16_t* frame, int32_t width, int32_t height, float factor,
                               int32_t segment, float segmentFactor)
{
    if (map == nullptr || frame == nullptr || width < 2 || height < 2 || segment < 1) {
        return -1;
    }
    const size_t w = size_t(width);
    std::vector<uint16_t> line(w);
    std::vector<uint16_t> rowMedians;
    for (int32_t y = 0; y < height; ++y) {
        // The median reorders its input, so each row is copied out of the frame first.
        std::copy(frame + size_t(y) * w, frame + size_t(y + 1) * w, line.begin());
        rowMedians.push_back(IntegerMedian(line, false));
    }
    const double m = IntegerMedian(rowMedians, false);
    // The bounds as u16 values; a factor above 1 would make the lower one negative.
    const uint16_t lo = static_cast<uint16_t>(std::clamp((1.0f - factor) * float(m), 0.0f, 65535.0f));
    const uint16_t hi = static_cast<uint16_t>(std::clamp((1.0f + factor) * float(m), 0.0f, 65535.0f));
    auto clipped = [&](size_t i) -> double { return frame[i] >= lo && frame[i] <= hi ? frame[i] : m; };
    double sum = 0;
    for (size_t i = 0; i < w * size_t(height); ++i) {
        sum += clipped(i);
    }
    const double mean = sum / (double(width) * double(height));

    // One axis: lines of `length` pixels, the pixel of line a at position b at index(a, b).
    auto badLines = [&](int32_t lines, int32_t length, auto index) {
        const int32_t seg = std::min(segment, length);
        const double sLo = (1.0 - double(segmentFactor)) * mean * seg;
        const double sHi = (1.0 + double(segmentFactor)) * mean * seg;
        std::vector<int32_t> bad;
        for (int32_t a = 0; a < lines; ++a) {
            const int32_t segments = (length + seg - 1) / seg;
            for (int32_t j = 0; j < segments; ++j) {
                // The last segment is shifted back to full length and may overlap the one before,
                // so the same sum limits fit all segments. Length 10 with segments of 4 gives 0 to
                // 3, 4 to 7 and 6 to 9.
                const int32_t e = std::min((j + 1) * seg, length);
                double s = 0;
                for (int32_t b = e - seg; b < e; ++b) {
                    s += clipped(index(a, b));
                }
                if (s < sLo || s > sHi) {
                    // One bad segment condemns the line; leaving the loop lists it only once,
                    // which the returned count relies on.
                    bad.push_back(a);
                    break;
                }
            }
        }
        return bad;
    };
    const auto rowIndex = [&](int32_t y, int32_t x) { return size_t(y) * w + size_t(x); };
    const auto columnIndex = [&](int32_t x, int32_t y) { return size_t(y) * w + size_t(x); };
    const std::vector<int32_t> badRows = badLines(height, width, rowIndex);
    const std::vector<int32_t> badColumns = badLines(width, height, columnIndex);
    for (int32_t y : badRows) {
        std::fill(map + size_t(y) * w, map + size_t(y + 1) * w, kMarked);
    }
    for (int32_t x : badColumns) {
        for (int32_t y = 0; y < height; ++y) {
            map[columnIndex(x, y)] = kMarked;
        }
    }
    // This counts by lines, not by newly set entries: a crossing of a bad row and a bad column
    // counts twice, and earlier marks count as well.
    return width * int32_t(badRows.size()) + height * int32_t(badColumns.size());
}

void FillChamferCorners(int32_t width, int32_t n, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t* frame)
{
    // The frame's height is not passed, so the caller must ensure that row y1 and the first n rows
    // exist.
    if (frame == nullptr || n <= 0 || n > width || x0 < 0 || y0 < 0 || x0 > x1 || y0 > y1 || x1 >= width) {
        return;
    }
    const size_t w = size_t(width);
    std::vector<uint16_t> row;
    std::vector<uint16_t> rowMedians;
    for (int32_t y = y0; y <= y1; ++y) {
        row.assign(frame + size_t(y) * w + size_t(x0), frame + size_t(y) * w + size_t(x1) + 1);
        rowMedians.push_back(IntegerMedian(row, true));
    }
    const uint16_t v = IntegerMedian(rowMedians, true);
    // Filling starts only after the median is known, as the measured region may overlap the
    // corners. With n = 3 the rows get 3, 2 and 1 pixels on each side.
    for (int32_t i = 0; i < n; ++i) {
        uint16_t* r = frame + size_t(i) * w;
        std::fill(r, r + (n - i), v);
        std::fill(r + (width - n + i), r + width, v);
    }
}

} // namespace finddefect
