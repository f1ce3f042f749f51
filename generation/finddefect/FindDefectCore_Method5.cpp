// The sweeps of method 5 after the groups: in pass 1 every dark frame and then every light frame
// with the weak-cut-4 window test; in pass 2 every corrected light frame with the weak-cut-5 test
// into plane 2, ORed into plane 1. Each runs on four quadrant threads where the tiling allows.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "generation/finddefect/FindDefectCoreState.h"
#include "generation/finddefect/UniformityTests.h"

namespace finddefect {

void FindDefectCore::Method5Sweeps(int32_t frames, bool quadrants)
{
    uint8_t* plane = MapPlane(0);
    const Margins& rect = passRect_[0];
    for (int light = 0; light < 2; ++light) {
        for (int32_t n = 1; n <= frames; ++n) {
            uint16_t* frame = light ? LightFrame() : DarkFrame();
            LoadFrames(light ? frame : nullptr, light ? nullptr : frame, n);
            int64_t found = 0;
            if (quadrants) {
                found = OverQuadrants(plane, frame, [&](uint8_t* qm, const uint16_t* qf, int32_t qw, int32_t qh) {
                    int32_t c = 0;
                    FDP_Params_UniformityOfGrid_2A p =
                        GridParams(qm, qf, Margins{}, windowW_[0], windowH_[0], WeakMin(4, 0), WeakMax(4, 0));
                    p.width = qw;
                    p.height = qh;
                    p.excludeMarked = 1;
                    p.repeatWhileMarking = 1;
                    p.result = &c;
                    UniformityOfGrid2A(p);
                    return c;
                });
            } else {
                auto p = GridParams(plane, frame, rect, windowW_[0], windowH_[0], WeakMin(4, 0), WeakMax(4, 0));
                p.gridEdgeLeft = edgeL_[0];
                p.gridEdgeRight = edgeR_[0];
                p.excludeMarked = 1;
                p.repeatWhileMarking = 1;
                found = UniformityOfGrid(plane, frame, 0, p);
            }
            AddStep(light ? StepWeakCut5 : StepWeakCut4, found, n);
        }
    }
}

void FindDefectCore::Method5CorrectedSweep(int32_t frames, bool quadrants)
{
    uint8_t* plane = MapPlane(1);
    uint8_t* third = MapPlane(2);
    std::memset(third, 0, planeBytes_);
    for (int32_t n = 1; n <= frames; ++n) {
        LoadFrames(LightFrame(), DarkFrame(), n);
        FlatFieldCorrect(LightFrame(), DarkFrame(), nullptr);
        AddStep(StepWeakCut5 + 12,
                RobustWindows(1, third, LightFrame(), 4, WeakMin(5, 0), WeakMax(5, 0), edgeL_[1], edgeR_[1], false,
                              quadrants),
                n);
    }
    for (size_t i = 0; i < planeBytes_; ++i) {
        plane[i] |= third[i];
    }
}

} // namespace finddefect
