#pragma once
// Repair of whole bad rows and columns flagged in per-row and per-column byte arrays.
#include <cstdint>

#include "engine/defect/FrameArea.h"

namespace defect {

// Methods of the bad-line repair; any other value selects kNeighbourLines.
enum BadLineMethod : int32_t {
    kBadLineNeighbourLines = 0,  // mean of the lines two away
    kBadLineSixPixels = 1,       // adjacent lines at the outer positions, six pixels two lines away inside
    kBadLinePeriodFive = 2,      // lines 3 and 5 away inside
    kBadLineAdaptiveOnePass = 3, // period 5 with a dispersion test, one-pass statistics
    kBadLineAdaptiveTwoPass = 4, // the same with two-pass statistics
    kBadLinePeriodThree = 5,     // lines 3 away, rounded
};

// Repairs every flagged row (rowFlags[y] != 0, in increasing order) and then every flagged column
// (colFlags[x] != 0) that lies inside the area, only inside the area, in place; a line repaired
// earlier is used with its new values. A null flag array leaves its direction alone; nothing happens
// for a null frame. The inner positions of kBadLinePeriodFive read the lines 3 and 5 away wherever
// they lie inside the frame, margins included, and leave out those outside it (a side without any
// takes the other side's). The other rules read only lines inside the area: one whose lines lie
// outside it uses the lines of the opposite side or leaves the pixel.
void BadLineKernel(uint16_t* frame, const uint8_t* rowFlags, const uint8_t* colFlags, int32_t width, int32_t height,
                   uint8_t bitDepth, const MarginRect& margins, int32_t method);

} // namespace defect
