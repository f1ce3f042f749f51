/*
 * Marks the pixels of one region that lie too far from the region's median, measured against its
 * spread. One test scales the distances by the standard deviation and bounds them by multiples of
 * their own median; the other sets its bounds in multiples of the standard deviation and spares
 * gated rows and columns. Both gather values, derive bounds and mark, and with repeat they start
 * over until a pass marks nothing. The gate is turned into masks or sorted lists beforehand, so
 * that the marking loop only has to look lines up.
 */
#include "generation/finddefect/UniformityRegion.h"

#include <algorithm>
#include <cmath>

#include "generation/finddefect/RegionStatistics.h"

namespace finddefect {

// In mask form only the pointer is kept, so the mask memory must outlive this object; lists are
// copied. A null gate stores nothing.
GateLookup::GateLookup(const LineSet* gate)
{
    if (gate == nullptr) {
        return;
    }
    auto take = [&](int32_t count, const uint8_t* mask, const int32_t* list, const uint8_t*& maskOut,
                    std::vector<int32_t>& listOut) {
        if (count <= 0) {
            return;
        }
        if (gate->IsMask) {
            maskOut = mask;
            return;
        }
        const int32_t n = std::min(count, LineSet::kMaxListEntries);
        listOut.assign(list, list + n);
        // Gated uses a binary search, which needs ascending order; sorting the copy leaves the
        // caller's list alone.
        std::sort(listOut.begin(), listOut.end());
    };
    take(gate->RowCount, gate->RowMask(), gate->Rows, rowMask_, rows_);
    take(gate->ColumnCount, gate->ColumnMask(), gate->Columns, columnMask_, columns_);
}

// A mask takes precedence over a list. Lines outside the mask's range count as not gated.
bool GateLookup::Gated(const uint8_t* mask, const std::vector<int32_t>& list, int32_t line)
{
    if (mask != nullptr) {
        return line >= 0 && line < LineSet::kMaxMaskEntries && mask[line] != 0;
    }
    return !list.empty() && std::binary_search(list.begin(), list.end(), line);
}

uint32_t RobustUniformityRegion(uint8_t* map, const uint16_t* frame, size_t stride, const Region& region,
                                int cornerFactor, const RobustUniformityOptions& o, std::vector<double>& values,
                                std::vector<double>& z)
{
    const double k = cornerFactor;
    uint32_t total = 0;
    for (;;) {
        values.clear();
        ForEachPixel(region, stride, [&](size_t i) {
            // This choice affects the statistics only; a marked pixel is never marked or counted
            // again below.
            if (!o.excludeMarked || Unmarked(map, i)) {
                values.push_back(frame[i]);
            }
        });
        const size_t n = values.size();
        if (n < 2) {
            break;
        }
        double sum = 0;
        for (double v : values) {
            sum += v;
        }
        const double mean = sum / double(n);
        double squares = 0;
        for (double v : values) {
            squares += (v - mean) * (v - mean);
        }
        const double sd = std::sqrt(squares / double(o.populationDeviation ? n : n - 1));
        // A flat region has no spread to measure against: nothing in it stands out.
        if (!(sd > 0) || !std::isfinite(sd)) {
            break;
        }
        const double median = MedianOf(values);
        // The z values of the gathered pixels, so that their count and the median's position agree.
        z.resize(n);
        // MedianOf has reordered the values, so z no longer follows pixel order; the marking loop
        // therefore computes each distance anew from the frame, this time with its sign.
        std::transform(values.begin(), values.end(), z.begin(), [&](double v) { return std::fabs(v - median) / sd; });
        const double zMedian = MedianOf(z);
        // The values 10, 12, 14, 16 and 40 have median 14 and distances 4, 2, 0, 2 and 26, whose
        // median is 2. With cornerFactor 1 and both factors 3, a pixel may lie 6 from the median,
        // so 40 is marked. If zMedian is 0, whatever differs from the median is marked.
        const double lo = -k * double(o.low) * zMedian;
        const double hi = double(float(k) * o.high) * zMedian;
        uint32_t marked = 0;
        ForEachPixel(region, stride, [&](size_t i) {
            const double d = (double(frame[i]) - median) / sd;
            if ((d < lo || d > hi) && Unmarked(map, i) && Mark(map, i)) {
                ++marked;
            }
        });
        total += marked;
        // Without excludeMarked the statistics are the same in each pass, so a second pass finds
        // nothing new and ends the loop.
        if (marked == 0 || !o.repeat) {
            break;
        }
    }
    return total;
}

uint32_t Uniformity2Region(uint8_t* map, const uint16_t* frame, size_t stride, const Region& region,
                           const Uniformity2Options& o, const GateLookup& gate, std::vector<uint16_t>& values)
{
    // Trimming needs a distance of at least 0.1 and applies only when neither marked pixels nor
    // zeros are left out.
    const bool trimmed = !o.excludeMarked && !o.skipZeros && o.trim >= 0.1f;
    const bool unmarkedVariance = o.excludeMarked || o.varianceMode == 1;
    uint32_t total = 0;
    for (;;) {
        values.clear();
        ForEachPixel(region, stride, [&](size_t i) {
            const uint16_t v = frame[i];
            // excludeMarked overrides skipZeros: unmarked zeros are then gathered.
            if (o.excludeMarked ? Unmarked(map, i) : (!o.skipZeros || v != 0)) {
                values.push_back(v);
            }
        });
        const size_t n = values.size();
        if (n < 2) {
            break;
        }
        // The sums do not depend on the order, so they are taken before the partial sort.
        const auto mid = values.begin() + static_cast<ptrdiff_t>(n / 2);
        std::nth_element(values.begin(), mid, values.end());
        int32_t median = *mid;
        if (n % 2 == 0) {
            median = (int32_t(*std::max_element(values.begin(), mid)) + median) / 2;
        }
        auto counted = [&](uint16_t v) -> double {
            // Far values are replaced, not dropped, so n stays the same. With median 100 and trim
            // 20, 130 counts as 100 while 120 counts as itself.
            return trimmed && std::fabs(double(v) - median) > double(o.trim) ? double(median) : double(v);
        };
        double sum = 0;
        for (uint16_t v : values) {
            sum += counted(v);
        }
        const double mean = sum / double(n);
        double squares = 0;
        if (unmarkedVariance) {
            ForEachPixel(region, stride, [&](size_t i) {
                if (Unmarked(map, i)) {
                    squares += (frame[i] - mean) * (frame[i] - mean);
                }
            });
        } else {
            for (uint16_t v : values) {
                squares += (counted(v) - mean) * (counted(v) - mean);
            }
        }
        const double sd = std::sqrt(squares / double(o.populationDeviation ? n : n - 1));
        const double lo = median - double(o.low) * sd;
        const double hi = median + double(o.high) * sd;
        uint32_t marked = 0;
        for (int32_t y = region.y0; y <= region.y1; ++y) {
            // Gating only prevents marking; the pixels of gated rows and columns still entered the
            // statistics above.
            if (gate.RowGated(y)) {
                continue;
            }
            const size_t row = size_t(y) * stride;
            for (int32_t x = region.x0; x <= region.x1; ++x) {
                const size_t i = row + size_t(x);
                const double v = frame[i];
                // The column lookup comes after the bounds test, so it runs only for outliers.
                if ((v < lo || v > hi) && !(gate.HasColumns() && gate.ColumnGated(x)) && Unmarked(map, i) &&
                    Mark(map, i)) {
                    ++marked;
                }
            }
        }
        total += marked;
        if (marked == 0 || !o.repeat) {
            break;
        }
    }
    return total;
}

} // namespace finddefect
