// The column tests of pass 1 after the groups: every light frame with the column-median test
// (method 4) or the divider-column test (method 7).
#include <cstdint>

#include "generation/finddefect/FindDefectCoreState.h"
#include "generation/finddefect/StatisticsTests.h"

namespace finddefect {

void FindDefectCore::ColumnTests(int32_t frames)
{
    uint8_t* plane = MapPlane(0);
    const Margins& rect = passRect_[0];
    for (int32_t n = 1; n <= frames; ++n) {
        LoadFrames(LightFrame(), DarkFrame(), n);
        int64_t found = 0;
        if (method_ == 7) {
            found = CheckDividerColumns(plane, LightFrame(), w_, h_, WeakMin(4, 0), WeakMax(4, 0),
                                        cfg_.Cfg_EnableOldStd, cfg_.ProductIs104);
        } else if (OverPartitions()) {
            int32_t c = 0;
            ColumnMedianTestRects(&c, plane, LightFrame(), w_, Partition(0).Rects, WeakMin(4, 0), WeakMax(4, 0));
            found = c;
        } else {
            found = ColumnMedianTest(plane, LightFrame(), rect.left, rect.top, rect.right, rect.bottom, w_, h_,
                                     WeakMin(4, 0), WeakMax(4, 0));
        }
        AddStep(StepWeakCut4, found, n);
    }
}

} // namespace finddefect
