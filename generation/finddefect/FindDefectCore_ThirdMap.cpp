// The third map of the methods 2, 3, 9 and 10 with weak cut 6 in round 3: weak cut 6 on every dark
// frame into plane 2, reduced to its bad lines, and the bad-line filter of the last group's dark
// frames.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "generation/finddefect/FindDefectCoreState.h"
#include "templates/TemplateFiles.h"

namespace finddefect {

// Plane 2 is rebuilt from zero, so earlier marks in it are lost. Planes 0 and 1 must already hold
// the results of their passes, because the line filter compares the bad rows of all three.
void FindDefectCore::ThirdMapAndLineFilter()
{
    uint8_t* third = MapPlane(2);
    std::memset(third, 0, planeBytes_);
    int32_t number = 0;
    for (int32_t g = 0; g < cfg_.DoseCount; ++g) {
        for (int32_t f = 0; f < cfg_.FramesPerDose[g]; ++f) {
            ++number;
            LoadFrames(LightFrame(), DarkFrame(), number);
            AddStep(StepWeakCut6, WeakCut6(third, DarkFrame()), number);
        }
    }
    const auto percent = static_cast<uint32_t>(std::max(cfg_.BadLinePercent, 0));
    // The flag arrays lie back to back in one buffer: h_ rows, w_ columns, another w_ columns when
    // the halves are split, then twice h_ rows. The buffer must hold 3 * h_ + 2 * w_ bytes in the
    // split case.
    uint8_t* rowsA = lineFlags_;
    uint8_t* columnsA = rowsA + h_;
    uint8_t* lowerColumns = columnsA + w_;
    uint8_t* rowsB = lowerColumns + (cfg_.SplitHalves ? w_ : 0);
    uint8_t* rowsC = rowsB + h_;
    AnalyseDefectMap(third, w_, h_, percent, cfg_.SplitHalves, true, true, nullptr, rowsA, columnsA,
                     cfg_.SplitHalves ? lowerColumns : nullptr);
    // Row 1 is compared with row 2 below, so at least three rows are needed.
    if (!cfg_.Cfg_FilterBadLinesByRound2 || h_ < 3) {
        return;
    }
    AnalyseDefectMap(MapPlane(0), w_, h_, percent, cfg_.SplitHalves, false, true, nullptr, rowsB, nullptr, nullptr);
    AnalyseDefectMap(MapPlane(1), w_, h_, percent, cfg_.SplitHalves, false, false, nullptr, rowsC, nullptr, nullptr);
    const auto rowMean = [&](const uint16_t* frame, int32_t y) {
        double sum = 0.0;
        for (int32_t x = 0; x < w_; ++x) {
            sum += frame[static_cast<size_t>(y) * w_ + x];
        }
        return sum / w_;
    };
    const int32_t last = cfg_.DoseCount - 1;
    // Frame numbers start at 1; groups of 1, 1 and 4 frames give 3 as the first of the last group.
    int32_t first = 1;
    for (int32_t g = 0; g < last; ++g) {
        first += cfg_.FramesPerDose[g];
    }
    for (int32_t f = 0; f < cfg_.FramesPerDose[last]; ++f) {
        LoadFrames(nullptr, DarkFrame(), first + f);
        const uint16_t* dark = DarkFrame();
        for (int32_t y = 1; y < h_; ++y) {
            // Only rows that are bad in plane 2 or plane 0 but not in plane 1 can be cleared.
            if (!(rowsA[y] || rowsB[y]) || rowsC[y]) {
                continue;
            }
            const double c = rowMean(dark, y);
            const double b = rowMean(dark, y - 1);
            // Row 1 has no row two above it and takes row 2 as its reference instead.
            const double a = rowMean(dark, y == 1 ? 2 : y - 2);
            // The row above must be at least 500 brighter than the reference, and this row at
            // least 100 darker. Means of 1500, 1000 and 900 just meet both, and the row's marks
            // are removed.
            if (b >= a + 500.0 && a >= c + 100.0) {
                std::memset(MapPlane(0) + static_cast<size_t>(y) * w_, 0, static_cast<size_t>(w_));
                std::memset(third + static_cast<size_t>(y) * w_, 0, static_cast<size_t>(w_));
            }
        }
    }
}

} // namespace finddefect
