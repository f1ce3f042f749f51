/*
 * Walks windows over the frame inside its margins and sums the pixels that a statistic marks in
 * each. Three entry points pack their arguments into a ScanLayout, have Refused check it, and let
 * ForEachWindow produce the windows. Each passes a lambda that calls its own per-region procedure,
 * so the layout rules live in one place. ForEachWindow also hands out an edge band for windows at
 * the border, which one scan ignores and the other two use on request.
 */
#include "generation/finddefect/WindowScan.h"

#include <algorithm>
#include <vector>

#include "generation/finddefect/RegionStatistics.h"

namespace finddefect {

namespace {

// Filled by position in all three scans, so the order of the fields must match their initialisers.
// The last two default to 0, which switches them off.
struct ScanLayout {
    int32_t left, top, right, bottom, width, height, windowWidth, windowHeight;
    int32_t firstWindowWidth = 0;
    int32_t lastWindowMargin = 0;
};

// Sizes of at least 2 also guarantee that the steps in ForEachWindow are positive and its loops
// end.
bool Refused(const void* map, const void* frame, const ScanLayout& l)
{
    return map == nullptr || frame == nullptr || l.left < 0 || l.top < 0 || l.right < 0 || l.bottom < 0 ||
           l.width < 2 || l.height < 2 || l.windowWidth < 2 || l.windowHeight < 2;
}

// Calls visit(window, band) for every window in scan order; band is the window's edge band (empty
// for an inner window).
template <class Visit>
void ForEachWindow(const ScanLayout& l, Visit&& visit)
{
    // A bottom margin as large as the height makes this 0 or less, the row loop never runs and the
    // scan returns 0.
    const int32_t rowLimit = l.height - l.bottom;
    const int32_t colLimit = l.width - l.right;
    const int32_t stepY = std::min(l.height, l.windowHeight);
    const int32_t stepX = std::min(l.width, l.windowWidth);
    for (int32_t y = 0; y < rowLimit; y += stepY) {
        // With height 100, bottom 10 and windowHeight 40 the limit is 90 and the bands are 0 to
        // 40, 40 to 80 and 80 to 90; the last is the one whose full step would reach 90. The first
        // loses its top margin as well.
        const bool lastBand = y + stepY >= rowLimit;
        int32_t rowStart = y;
        int32_t rowEnd = y + stepY;
        if (y == 0) {
            rowStart = l.top;
            rowEnd = std::min(stepY, rowLimit);
        } else if (lastBand) {
            rowStart = std::max(y, l.top);
            rowEnd = rowLimit;
        }
        const bool edgeRows = y == 0 || lastBand;
        // In the first and last band the edge band ignores the margins: in the example above it
        // covers rows 0 to 40 and 80 to 100, while the windows stop at 90.
        const int32_t bandRowStart = edgeRows ? y : rowStart;
        const int32_t bandRowEnd = edgeRows ? (lastBand ? l.height : stepY) : rowEnd;
        for (int32_t x = 0; x < colLimit; x += stepX) {
            int32_t colEnd = x + stepX;
            bool lastInBand = false;
            if (l.firstWindowWidth > 0 && x == 0) {
                colEnd = l.firstWindowWidth;
            }
            // Compared with the full width: for width 1000, lastWindowMargin 150 and step 100, the
            // window at 800 is still ordinary and the one at 900 runs to the right margin.
            if (l.lastWindowMargin > 0 && x >= l.width - l.lastWindowMargin) {
                colEnd = colLimit;
                lastInBand = true;
            }
            // Decided before colEnd is cut to the limit, so a window that ends exactly at the
            // limit also counts as the last column.
            const bool lastColumn = colEnd >= colLimit;
            int32_t colStart = x;
            if (x == 0) {
                colStart = l.left;
                colEnd = std::min(colEnd, colLimit);
            } else if (lastColumn) {
                colStart = std::max(x, l.left);
                colEnd = colLimit;
            }
            // An inner window keeps the empty Region, which tells the visitor that there is no
            // band.
            const bool edgeColumns = x == 0 || lastColumn;
            Region band{};
            if (edgeRows || edgeColumns) {
                const int32_t bandColStart = edgeColumns ? x : colStart;
                // With width 1000, right 20 and step 100 the last window covers columns 900 to 980
                // and its band 900 to 1000.
                const int32_t bandColEnd = edgeColumns ? (lastColumn ? l.width : stepX) : colEnd;
                if (bandRowStart < bandRowEnd) {
                    band = WindowRegion(bandColStart, bandRowStart, bandColEnd, bandRowEnd);
                }
            }
            visit(WindowRegion(colStart, rowStart, colEnd, rowEnd), band);
            // Further starts may still lie below colLimit, and they would repeat columns this
            // window already covers.
            if (lastInBand) {
                break;
            }
        }
    }
}

} // namespace

int32_t WindowScan(uint8_t* map, const uint16_t* frame, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t width, int32_t height, int32_t stride, int32_t windowWidth, int32_t windowHeight,
                   float lowFactor, float highFactor, float clipDistance, int32_t firstWindowWidth,
                   int32_t lastWindowMargin, bool skipMarked, bool repeat, bool populationStd)
{
    const ScanLayout l{left,   top,         right,        bottom,           width,
                       height, windowWidth, windowHeight, firstWindowWidth, lastWindowMargin};
    if (Refused(map, frame, l)) {
        return -1;
    }
    const RobustOptions o{lowFactor, highFactor, clipDistance, skipMarked, repeat, populationStd};
    std::vector<double> values;
    uint32_t total = 0;
    // The band is left unnamed because this scan judges windows alone.
    ForEachWindow(l, [&](const Region& window, const Region&) {
        total += RobustRegion(map, frame, size_t(stride), window, o, values);
    });
    return static_cast<int32_t>(total);
}

int32_t WindowScanWithEdgeBand(uint8_t* map, const uint16_t* frame, int32_t left, int32_t top, int32_t right,
                               int32_t bottom, int32_t width, int32_t height, int32_t stride, int32_t windowWidth,
                               int32_t windowHeight, float lowFactor, float highFactor, float bandLowFactor,
                               float bandHighFactor, bool edgeBand, uint32_t /*reserved*/, int32_t firstWindowWidth,
                               int32_t lastWindowMargin, bool populationStd)
{
    const ScanLayout l{left,   top,         right,        bottom,           width,
                       height, windowWidth, windowHeight, firstWindowWidth, lastWindowMargin};
    if (Refused(map, frame, l)) {
        return -1;
    }
    std::vector<uint16_t> values;
    uint32_t total = 0;
    ForEachWindow(l, [&](const Region& window, const Region& band) {
        // With edgeBand off, each window gets the same empty Region as an inner window, so the
        // region procedure needs no separate switch.
        const SecondRegion second{edgeBand ? band : Region{}, bandLowFactor, bandHighFactor};
        total += MedianDeviationRegion(map, frame, size_t(stride), window, lowFactor, highFactor, second, populationStd,
                                       values);
    });
    return static_cast<int32_t>(total);
}

int32_t WindowScanByMean(uint8_t* map, const float* frame, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         int32_t width, int32_t height, int32_t windowWidth, int32_t windowHeight, float lowRatio,
                         float highRatio, float bandLowRatio, float bandHighRatio, bool edgeBand)
{
    // The first and last window settings stay 0, so columns follow the plain step. There is no
    // stride parameter, and width serves as the row stride below.
    const ScanLayout l{left, top, right, bottom, width, height, windowWidth, windowHeight};
    if (Refused(map, frame, l)) {
        return -1;
    }
    uint32_t total = 0;
    ForEachWindow(l, [&](const Region& window, const Region& band) {
        const SecondRegion second{edgeBand ? band : Region{}, bandLowRatio, bandHighRatio};
        total += MeanRatioRegion(map, frame, size_t(width), window, lowRatio, highRatio, second);
    });
    return static_cast<int32_t>(total);
}

} // namespace finddefect
