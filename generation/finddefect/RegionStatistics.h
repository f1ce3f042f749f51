#pragma once
// The three per-region procedures of the find-defect workers. Each judges the pixels of one region
// against statistics of the region's values, marks outliers with 255 and repeats as its rule says;
// it returns the number of entries it set. The value buffer is the caller's, reused region after
// region, so a worker allocates once per call.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "generation/finddefect/DefectMapCells.h"

namespace finddefect {

// Median of at least one value (the values are reordered); an even count takes the mean of the
// two middle values. Only the middle is sorted.
double MedianOf(std::vector<double>& values);

// Median, clipped mean and deviation (at least 2 values): values farther than clipDistance from
// the median count as the median in the mean and the deviation; marks v < median - low x dev or
// v > median + high x dev. With skipMarked only unmarked pixels enter the statistics.
struct RobustOptions {
    float low = 0;
    float high = 0;
    float clipDistance = 0;
    bool skipMarked = false;
    bool repeat = false;
    bool populationStd = false;
};
uint32_t RobustRegion(uint8_t* map, const uint16_t* frame, size_t stride, const Region& region, const RobustOptions& o,
                      std::vector<double>& values);

// A second region judged by the statistics of the first with its own factors (an outer cell or an
// edge band); empty when there is none.
struct SecondRegion {
    Region region{};
    float low = 0;
    float high = 0;
};

// Median (single precision) and plain mean and deviation of the unmarked values, at least 17;
// marks the region and then the second region; repeats while either marked anything.
uint32_t MedianDeviationRegion(uint8_t* map, const uint16_t* frame, size_t stride, const Region& region, float low,
                               float high, const SecondRegion& second, bool populationStd,
                               std::vector<uint16_t>& values);

// Mean of the unmarked values (at least 17); marks v < low x mean or v > high x mean in the region
// and the second region (its factors times the same mean); repeats while either marked anything.
uint32_t MeanRatioRegion(uint8_t* map, const float* frame, size_t stride, const Region& region, float low, float high,
                         const SecondRegion& second);

} // namespace finddefect
