// The gain map after the last group of pass 1: the mean light-minus-reference per pixel, its copy
// into the first plane of GainWorkFrame, and the mean gain over GainArea (none: no second pass).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "generation/finddefect/FindDefectCoreState.h"

namespace finddefect {

void FindDefectCore::GainMap(int32_t count)
{
    const uint8_t* plane = MapPlane(0);
    const int32_t frames = count - (twoPlanes_ ? 1 : 0);
    const auto n = static_cast<float>(frames);
    for (size_t i = 0; i < pixels_; ++i) {
        gainMap_[i] /= n;
    }
    if (cfg_.GainWorkFrame != nullptr) {
        for (size_t i = 0; i < pixels_; ++i) {
            cfg_.GainWorkFrame[i] = ClampU16(std::trunc(static_cast<float>(cfg_.Base2) + gainMap_[i]));
        }
    }
    // The configured area, clipped to the working frame.
    const int32_t x0 = std::max(cfg_.GainArea[0], 0), y0 = std::max(cfg_.GainArea[1], 0);
    const int32_t x1 = std::min(cfg_.GainArea[2], w_ - 1), y1 = std::min(cfg_.GainArea[3], h_ - 1);
    double sum = 0.0;
    int64_t cells = 0;
    bool allMarked = true;
    for (int32_t y = y0; y <= y1 && x0 <= x1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const size_t i = static_cast<size_t>(y) * w_ + x;
            sum += gainMap_[i];
            ++cells;
            allMarked = allMarked && plane[i] == 255;
        }
    }
    if (cells == 0 || allMarked) {
        meanGain_ = 0.0;
        noSecondPass_ = true;
    } else {
        meanGain_ = sum / static_cast<double>(cells);
    }
}

} // namespace finddefect
