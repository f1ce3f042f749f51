/*
 * Judges one region of a frame and marks its outliers in the defect map. Each of the three judges
 * gathers values, derives a lower and an upper limit from them and lets MarkOutside set and count
 * the pixels beyond. Marked pixels drop out of the next pass, except in RobustRegion without
 * skipMarked, so limits tighten as outliers go. The loops end because each further pass requires a
 * newly marked pixel.
 */
#include "generation/finddefect/RegionStatistics.h"

#include <algorithm>
#include <cmath>

namespace finddefect {

namespace {

// Shared by MedianDeviationRegion and MeanRatioRegion; RobustRegion is content with 2 values.
constexpr size_t kMinimumValues = 17;

// Marks the unmarked pixels of r whose value lies below lo or above hi.
template <class Pixel>
uint32_t MarkOutside(uint8_t* map, const Pixel* frame, size_t stride, const Region& r, double lo, double hi)
{
    uint32_t marked = 0;
    ForEachPixel(r, stride, [&](size_t i) {
        const double v = frame[i];
        // A value equal to a limit is kept. Pixels marked earlier are not counted again, which is
        // what lets the repeating callers come to a stop.
        if ((v < lo || v > hi) && Unmarked(map, i) && Mark(map, i)) {
            ++marked;
        }
    });
    return marked;
}

} // namespace

// Needs at least one value and reorders v. For an even count the other middle value is the largest
// of the lower half: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double MedianOf(std::vector<double>& v)
{
    const auto mid = v.begin() + static_cast<ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) {
        return *mid;
    }
    return (*std::max_element(v.begin(), mid) + *mid) / 2.0;
}

uint32_t RobustRegion(uint8_t* map, const uint16_t* frame, size_t stride, const Region& region, const RobustOptions& o,
                      std::vector<double>& values)
{
    uint32_t total = 0;
    for (;;) {
        values.clear();
        ForEachPixel(region, stride, [&](size_t i) {
            if (!o.skipMarked || Unmarked(map, i)) {
                values.push_back(frame[i]);
            }
        });
        const size_t n = values.size();
        // Also keeps the divisor n - 1 below from becoming 0.
        if (n < 2) {
            break;
        }
        const double median = MedianOf(values);
        double sum = 0;
        for (double& v : values) {
            // Clipped values still count in n. With 10, 10, 12, 100 and a clipDistance of 20, the
            // median is 11, 100 becomes 11 and the mean is 10.75. MarkOutside reads the frame
            // again, so the 100 itself can still be marked.
            v = std::fabs(v - median) > o.clipDistance ? median : v;
            sum += v;
        }
        const double mean = sum / double(n);
        double squares = 0;
        for (double v : values) {
            squares += (v - mean) * (v - mean);
        }
        const double dev = std::sqrt(squares / double(o.populationStd ? n : n - 1));
        const uint32_t marked =
            MarkOutside(map, frame, stride, region, median - double(o.low) * dev, median + double(o.high) * dev);
        total += marked;
        // With repeat but without skipMarked, the second pass finds the same limits, marks nothing
        // and ends the loop.
        if (marked == 0 || !o.repeat) {
            break;
        }
    }
    return total;
}

uint32_t MedianDeviationRegion(uint8_t* map, const uint16_t* frame, size_t stride, const Region& region, float low,
                               float high, const SecondRegion& second, bool populationStd,
                               std::vector<uint16_t>& values)
{
    uint32_t total = 0;
    for (;;) {
        values.clear();
        ForEachPixel(region, stride, [&](size_t i) {
            if (Unmarked(map, i)) {
                values.push_back(frame[i]);
            }
        });
        const size_t n = values.size();
        // Reached on a later pass too, once marking has thinned out the cell; the marks made so
        // far stay and are returned.
        if (n < kMinimumValues) {
            break;
        }
        uint64_t sum = 0;
        for (uint16_t v : values) {
            sum += v;
        }
        const auto mid = values.begin() + static_cast<ptrdiff_t>(n / 2);
        std::nth_element(values.begin(), mid, values.end());
        float median = *mid;
        if (n % 2 == 0) {
            // The sum of two 16-bit values is at most 131070, so neither the int32_t nor the float
            // loses anything.
            const int32_t pairSum = int32_t(*std::max_element(values.begin(), mid)) + int32_t(*mid);
            median = float(pairSum) * 0.5f;
        }
        const double mean = double(sum) / double(n);
        double squares = 0;
        for (uint16_t v : values) {
            squares += (v - mean) * (v - mean);
        }
        const double dev = std::sqrt(squares / double(populationStd ? n : n - 1));
        uint32_t marked =
            MarkOutside(map, frame, stride, region, median - double(low) * dev, median + double(high) * dev);
        // Uses the median and deviation of the inner region, taken before this pass marked
        // anything. Marks set here alone also lead to another pass.
        marked += MarkOutside(map, frame, stride, second.region, median - double(second.low) * dev,
                              median + double(second.high) * dev);
        total += marked;
        if (marked == 0) {
            break;
        }
    }
    return total;
}

uint32_t MeanRatioRegion(uint8_t* map, const float* frame, size_t stride, const Region& region, float low, float high,
                         const SecondRegion& second)
{
    uint32_t total = 0;
    for (;;) {
        double sum = 0;
        size_t n = 0;
        ForEachPixel(region, stride, [&](size_t i) {
            if (Unmarked(map, i)) {
                sum += frame[i];
                ++n;
            }
        });
        if (n < kMinimumValues) {
            break;
        }
        const double mean = sum / double(n);
        // The limits scale with the mean: for a mean of 100 and factors 0.8 and 1.2, values below
        // 80 or above 120 are marked.
        uint32_t marked = MarkOutside(map, frame, stride, region, double(low) * mean, double(high) * mean);
        marked += MarkOutside(map, frame, stride, second.region, double(second.low) * mean, double(second.high) * mean);
        total += marked;
        if (marked == 0) {
            break;
        }
    }
    return total;
}

} // namespace finddefect
