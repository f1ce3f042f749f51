#pragma once
// Spreads the lines of a stage over the lanes of the set-up.
#include <cstdint>

#include "engine/kernels/Lanes.h"
#include "filters/gridremoval/GridRemovalState.h"

namespace gridremoval {

// Runs fn(lane, first, count) for every lane of the state, lane l over lines
// l * lineCount / lanes .. (l + 1) * lineCount / lanes - 1, on the pool of the set-up, and returns
// when all are done. Each lane works in s.Lanes[lane]. Fewer lines than lanes run on the calling
// thread as lane 0; a pool that fails leaves its lanes to the calling thread (RunLaneSlices).
template <typename Fn>
void ForEachLane(GridRemovalState& s, int32_t lineCount, Fn&& fn)
{
    if (lineCount < 1)
        return;
    const int32_t lanes = s.LaneCount < lineCount ? s.LaneCount : 1;
    if (lanes == 1) {
        fn(0, 0, lineCount);
        return;
    }
    auto range = [&](int32_t lane) {
        const int32_t from = static_cast<int32_t>(int64_t{lane} * lineCount / lanes);
        const int32_t to = static_cast<int32_t>(int64_t{lane + 1} * lineCount / lanes);
        fn(lane, from, to - from);
    };
    // RunLaneSlices cuts lineCount into slices of lineCount / lanes (the last takes the rest); a
    // slice, or the rest that a failing pool leaves, stands for the lanes it starts.
    const int32_t slice = lineCount / lanes;
    kernels::RunLaneSlices(false, lanes, lineCount, s.LaneSettings.PoolKey, [&](int32_t start, int32_t count) {
        const int32_t last = start + count >= lineCount ? lanes : (start + count) / slice;
        for (int32_t lane = start / slice; lane < last; ++lane)
            range(lane);
    });
}

} // namespace gridremoval
