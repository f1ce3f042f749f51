// The tests of one frame in the generic pass (F1 ... F8): load, correction in pass 2, the second
// gain plane, hard cut, light below dark, the window tests and weak cut 6.
#include <cstddef>
#include <cstdint>

#include "generation/finddefect/FindDefectCoreState.h"
#include "generation/finddefect/GridWorkers.h"

namespace finddefect {

// Pass r (0 or 1) marks into its own plane and records under step numbers shifted by 12 in the
// second pass, so the results of the two passes stay apart. The loaded frames remain in LightFrame
// and DarkFrame afterwards, and AccumulateFrame reads them there, so nothing may reload them in
// between.
void FindDefectCore::FrameTests(int r, int32_t number, bool lastGroup, bool lastFrame)
{
    uint8_t* plane = MapPlane(r);
    const int32_t off = r * 12;
    const Margins& rect = passRect_[r];
    uint16_t* light = LightFrame();
    uint16_t* dark = DarkFrame();
    LoadFrames(light, dark, number); // F1, F2
    // The correction has to come before the tests, which in pass 2 judge the corrected light
    // frame.
    if (r == 1) {                    // F3
        FlatFieldCorrect(light, dark, MapPlane(1));
        DumpCorrected(light, number);
    }
    // This is the frame that AccumulateFrame leaves out of the gain sum. It goes behind the first
    // fullPixels_ entries, which GainMap fills.
    if (r == 0 && lastGroup && lastFrame && twoPlanes_ && cfg_.GainWorkFrame != nullptr) { // F4
        const uint16_t* ref = cfg_.OffsetFrame != nullptr ? cfg_.OffsetFrame : dark;
        uint16_t* second = cfg_.GainWorkFrame + fullPixels_;
        for (size_t i = 0; i < pixels_; ++i) {
            second[i] = ClampU16(double(light[i]) - ref[i] + cfg_.Cfg_Base);
        }
    }
    // F5 hard cut
    const bool m5 = method_ == 5;
    AddStep(
        StepHardCut + off,
        HardCut(plane, light, (m5 && r == 1) ? nullptr : dark, rect, cfg_.HardCutMin[0][r], cfg_.HardCutMax[0][r], m5),
        number);
    // In pass 2 method 5 leaves the dark frame out of both the hard cut and this comparison.
    if (!(m5 && r == 1)) { // F6
        AddStep(StepLightBelowDark + off,
                MarkWhereLess(plane, light, dark, rect.left, rect.top, w_ - 1 - rect.right, h_ - 1 - rect.bottom, w_,
                              r == 1, cfg_.LastFrameOnly || m5),
                number);
    }
    if (WindowMethod(method_)) { // F7
        if (r == 0) {
            auto p = GridParams(plane, dark, rect, windowW_[0], windowH_[0], WeakMin(4, 0), WeakMax(4, 0));
            p.gridEdgeLeft = edgeL_[0];
            p.gridEdgeRight = edgeR_[0];
            p.excludeMarked = 1;
            p.repeatWhileMarking = 1;
            AddStep(StepWeakCut4, UniformityOfGrid(plane, dark, 0, p), number);
        } else {
            AddStep(StepWeakCut5 + off,
                    RobustWindows(1, plane, light, 4, WeakMin(5, 0), WeakMax(5, 0), edgeL_[1], edgeR_[1], false, false),
                    number);
        }
    }
    // Cfg_WeakCut6RoundNum counts from 1 and r from 0, so round 2 means r == 1. Round 3 never
    // matches here and is left to ThirdMapAndLineFilter.
    if (WeakCut6Method(method_) && cfg_.Cfg_WeakCut6RoundNum == r + 1) { // F8
        AddStep(StepWeakCut6 + off, WeakCut6(plane, dark), number);
    }
}

} // namespace finddefect
