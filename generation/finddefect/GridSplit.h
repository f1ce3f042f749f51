#pragma once
// Equal cells over a region of a frame, for the grid statistics and the rectangle workers.
#include <cstdint>

#include "settings/GridPartition.h"

namespace finddefect {

// Resets the partition and lays cells of stepX x stepY over the region inside the four margins
// (columns left ... width - 1 - right, rows top ... height - 1 - bottom). With aligned the grid
// starts at the margin taken down to a multiple of the step, otherwise at the margin. A cell that
// would cross the region's edge is moved inside it (overlapping its neighbour); a region smaller
// than a step gives cells of the region's size. The cells, row by row, are divided into `parts`
// runs (0 counts as 1; one run when there are fewer cells). Bounds = the region, Tag 0.
// false, with the partition reset, for a step below 1, a negative margin, margins that leave no
// region, or a layout that cannot be allocated.
bool SplitIntoGridRects(CGridPartition& partition, int32_t width, int32_t height, int32_t left, int32_t top,
                        int32_t right, int32_t bottom, int32_t stepX, int32_t stepY, int32_t parts, bool aligned);

} // namespace finddefect
