// The all-frames search of the methods 6 and 8: every frame of the first group held in memory, the
// chamfer corners filled, each frame and the mean of the frames tested, and for method 8 the bad
// rows and columns found by segment sums.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "generation/finddefect/FindDefectCoreState.h"
#include "generation/finddefect/GridFanOut.h"
#include "generation/finddefect/GridWorkers.h"
#include "generation/finddefect/StatisticsTests.h"
#include "generation/finddefect/WindowScan.h"

namespace finddefect {

// Pass 1 leaves groupSum_, gainMap_ and meanGain_ behind, and pass 2 cannot work without them.
// Each pass loads the frames anew, so pass 2 corrects raw values and not frames whose corners pass
// 1 has filled.
void FindDefectCore::AllFramesPass(int r)
{
    uint8_t* plane = MapPlane(r);
    const int32_t frames = cfg_.FramesPerDose[0];
    const int32_t chamfer = ChamferLength();
    for (int32_t f = 0; f < frames; ++f) {
        LoadFrames(LightFrame(f), DarkFrame(f), f + 1);
        if (r == 1) {
            AllFramesCorrect(LightFrame(f), DarkFrame(f));
        }
        // Filled after the correction, so the corners are made from corrected pixels; filling
        // first would send the fill values through the gain division as well.
        FillChamfers(LightFrame(f), chamfer);
        FillChamfers(DarkFrame(f), chamfer);
    }
    for (int32_t f = 0; f < frames; ++f) {
        // Pass 2 has no dark frame to cut, hence the null. A refused test returns -1, which
        // AddStep ignores. When several frames each mark more than w_ pixels, StepFrames keeps the
        // last of them.
        AddStep(StepHardCut + r * 12,
                HardCut(plane, LightFrame(f), r == 0 ? DarkFrame(f) : nullptr, passRect_[r], cfg_.HardCutMin[0][r],
                        cfg_.HardCutMax[0][r], false),
                f + 1);
    }
    if (r == 0) {
        AllFramesFirstPass(frames);
        return;
    }
    AllFramesSecondPass(frames);
    if (method_ == 8) {
        BadLinesBySegments(frames, chamfer);
    }
}

// The length is capped so that at least two columns stay between the left and right corners: w_
// 100 and a length of 80 give 49. The result goes back into the configuration, and the call in
// pass 2 then finds a length that needs no further capping.
int32_t FindDefectCore::ChamferLength()
{
    int32_t n = cfg_.Cfg_ChamferingLength;
    if (n > 0) {
        n = std::min(n, w_ / 2 - 1);
        if (h_ < n) {
            n = h_;
        }
        cfg_.Cfg_ChamferingLength = n;
        int32_t& L = cfg_.Cfg_ChamferingReplaceAreaLeft;
        int32_t& T = cfg_.Cfg_ChamferingReplaceAreaTop;
        int32_t& R = cfg_.Cfg_ChamferingReplaceAreaRight;
        int32_t& B = cfg_.Cfg_ChamferingReplaceAreaBottom;
        // The area bounds are inclusive. An invalid area is replaced by the strip between the top
        // corners: w_ 100 and n 10 give columns 10 to 89 and rows 0 to 10.
        if (!(0 <= L && L <= R && R < w_ && 0 <= T && T <= B && B < h_)) {
            L = n;
            R = w_ - 1 - n;
            T = 0;
            B = std::min(n, h_ - 1);
        }
    }
    return n;
}

void FindDefectCore::FillChamfers(uint16_t* frame, int32_t chamfer) const
{
    FillChamferCorners(w_, chamfer, cfg_.Cfg_ChamferingReplaceAreaLeft, cfg_.Cfg_ChamferingReplaceAreaTop,
                       cfg_.Cfg_ChamferingReplaceAreaRight, cfg_.Cfg_ChamferingReplaceAreaBottom, frame);
}

// With light 900, dark 100, gain 400 and mean gain 500 a pixel becomes 800 * 500 / 400 = 1000. A
// pixel with almost no gain becomes 0, which avoids dividing by zero.
void FindDefectCore::AllFramesCorrect(uint16_t* light, const uint16_t* dark) const
{
    const auto mean = static_cast<float>(meanGain_);
    for (size_t i = 0; i < pixels_; ++i) {
        if (std::fabs(gainMap_[i]) < 1e-5f) {
            light[i] = 0;
            continue;
        }
        const float v = std::roundf(static_cast<float>(light[i] - dark[i]) * mean / gainMap_[i]);
        light[i] = v <= 0.1f ? 0 : (v >= 65535.1f ? 65535 : static_cast<uint16_t>(v));
    }
}

// Takes rectangle and window from pass r, while the caller picks partition and limits. The two
// flags are set after GridParams so that each step can choose them for itself.
int64_t FindDefectCore::AllFramesGridTest(int r, const uint16_t* frame, int partition, float low, float high,
                                          bool exclude, bool skipZeros)
{
    uint8_t* plane = MapPlane(r);
    auto p = GridParams(plane, frame, passRect_[r], windowW_[r], windowH_[r], low, high);
    p.excludeMarked = exclude ? 1 : 0;
    p.skipZeros = skipZeros ? 1 : 0;
    return UniformityOfGrid(plane, frame, partition, p);
}

void FindDefectCore::AllFramesFirstPass(int32_t frames)
{
    uint8_t* plane = MapPlane(0);
    const Margins& rect = passRect_[0];
    for (int32_t f = 0; f < frames; ++f) {
        AddStep(StepLightBelowDark,
                MarkWhereLess(plane, LightFrame(f), DarkFrame(f), rect.left, rect.top, w_ - 1 - rect.right,
                              h_ - 1 - rect.bottom, w_, false, cfg_.LastFrameOnly),
                f + 1);
    }
    for (int32_t f = 0; f < frames; ++f) {
        // With exclude on, the marks of earlier steps are an input, so changing the order of the
        // steps can change both the map and the step a pixel is counted under.
        AddStep(StepDarkNoise, AllFramesGridTest(0, DarkFrame(f), 0, WeakMin(1, 0), WeakMax(1, 0), true, false), f + 1);
    }
    for (int32_t f = 0; f < frames; ++f) {
        AddStep(StepLightNoise, AllFramesGridTest(0, LightFrame(f), 0, WeakMin(2, 0), WeakMax(2, 0), true, false),
                f + 1);
    }
    // The offset-corrected frames, each tested and summed for the mean of pass 2.
    std::fill(groupSum_.begin(), groupSum_.end(), 0.0f);
    for (int32_t f = 0; f < frames; ++f) {
        uint16_t* slot = GroupAverage(f);
        const uint16_t* light = LightFrame(f);
        const uint16_t* dark = DarkFrame(f);
        for (size_t i = 0; i < pixels_; ++i) {
            const float v = static_cast<float>(light[i] - dark[i] + cfg_.Cfg_Base);
            // The slot is clamped but the sum is not, so the mean in pass 2 keeps negative values:
            // light 90, dark 110 and base 10 store 0 and add -10.
            slot[i] = ClampU16(v);
            groupSum_[i] += v;
        }
        AddStep(StepGroupAverage, AllFramesGridTest(0, slot, 0, WeakMin(3, 0), WeakMax(3, 0), true, false), f + 1);
    }
    // A trim below 0.1 clips nothing.
    const float trim = cfg_.WeakCutTrim[5][0] < 0.1f ? FLT_MAX : cfg_.WeakCutTrim[5][0];
    for (int32_t f = 0; f < frames; ++f) {
        int64_t found = 0;
        if (OverPartitions()) {
            uint32_t c = 0;
            // A false return is accepted when the partition is empty, since there is nothing to
            // search; otherwise it ends the run.
            Require(RunOverGridParts(&c, plane, DarkFrame(f), w_, Partition(0), WeakMin(6, 0), WeakMax(6, 0), trim,
                                     false, false, cfg_.Cfg_EnableOldStd) ||
                    Partition(0).Count == 0);
            found = c;
        } else {
            found =
                WindowScan(plane, DarkFrame(f), rect.left, rect.top, rect.right, rect.bottom, w_, h_, w_, windowW_[0],
                           windowH_[0], WeakMin(6, 0), WeakMax(6, 0), trim, 0, 0, false, false, cfg_.Cfg_EnableOldStd);
        }
        AddStep(StepWeakCut6, found, f + 1);
    }
    // The gain map: the mean light minus dark of the frames.
    std::fill(gainMap_.begin(), gainMap_.end(), 0.0f);
    double total = 0.0;
    for (int32_t f = 0; f < frames; ++f) {
        const uint16_t* light = LightFrame(f);
        const uint16_t* dark = DarkFrame(f);
        for (size_t i = 0; i < pixels_; ++i) {
            const auto diff = static_cast<float>(light[i] - dark[i]);
            // Each frame adds its share of the mean: differences of 100 and 300 over two frames
            // add 50 and 150, giving 200. The total is kept in double because a float would lose
            // small differences over a whole frame.
            gainMap_[i] += diff / static_cast<float>(frames);
            total += diff;
        }
    }
    if (cfg_.GainWorkFrame != nullptr) {
        for (size_t i = 0; i < pixels_; ++i) {
            // Written packed to w_ x h_; EndOfRun puts the splice lines in. Base2 100 and a gain
            // of 250.7 store 350.
            cfg_.GainWorkFrame[i] = ClampU16(std::trunc(static_cast<float>(cfg_.Base2) + gainMap_[i]));
        }
    }
    meanGain_ = total / (static_cast<double>(frames) * static_cast<double>(pixels_));
    // This entry holds the mean gain times 10000 and not a count: 1234.5678 is stored as 12345678.
    // It is assigned, so an earlier value is replaced.
    cfg_.StepCounts[StepMeanGain] = static_cast<int32_t>(std::clamp(meanGain_ * 10000.0, -2.0e9, 2.0e9));
}

void FindDefectCore::AllFramesSecondPass(int32_t frames)
{
    uint8_t* plane = MapPlane(1);
    const int32_t off = 12;
    // Slot 0: the rounded mean of the offset-corrected frames of pass 1.
    uint16_t* slot0 = GroupAverage(0);
    for (size_t i = 0; i < pixels_; ++i) {
        // Adding 0.5 before the cast rounds to nearest: a sum of 301 over 2 frames gives 150.5 +
        // 0.5, stored as 151. This overwrites the first frame's slot, which pass 1 has finished
        // with.
        const float v = groupSum_[i] / static_cast<float>(frames) + 0.5f;
        slot0[i] = v <= 0.1f ? 0 : (v >= 65535.1f ? 65535 : static_cast<uint16_t>(v));
    }
    // There is one mean frame, so the step is recorded once, as frame 1. Pass 2 uses partition 2
    // where pass 1 used partition 0.
    AddStep(StepDarkNoise + off, AllFramesGridTest(1, slot0, 2, WeakMin(1, 1), WeakMax(1, 1), false, true), 1);
    for (int32_t f = 0; f < frames; ++f) {
        AddStep(StepLightNoise + off,
                RobustWindows(1, plane, LightFrame(f), 2, WeakMin(2, 1), WeakMax(2, 1), 0, 0, true, false), f + 1);
    }
    for (int32_t f = 0; f < frames; ++f) {
        AddStep(StepGroupAverage + off,
                AllFramesGridTest(1, LightFrame(f), 2, WeakMin(3, 1), WeakMax(3, 1), true, false), f + 1);
    }
}

// Must stay the last stage of pass 2, because it replaces the corrected light frames in memory
// with raw ones. Its marks go into plane 1 with the others.
void FindDefectCore::BadLinesBySegments(int32_t frames, int32_t chamfer)
{
    uint8_t* plane = MapPlane(1);
    const int32_t index = StepWeakCut4 + 12;
    const int32_t segment = cfg_.HardCutMin[6][1];
    const float f1 = WeakMin(4, 1);
    for (int32_t f = 0; f < frames; ++f) {
        // The three searches share f1 and the segment setting but have separate last limits:
        // WeakMax for dark, WeakEdgeMax for corrected light and WeakEdgeMin for raw light. A
        // negative return counts as 0, so it cannot reduce the sum.
        const int64_t a = std::max(MarkBadLinesBySegments(plane, DarkFrame(f), w_, h_, f1, segment, WeakMax(4, 1)), 0);
        const int64_t b =
            std::max(MarkBadLinesBySegments(plane, LightFrame(f), w_, h_, f1, segment, WeakEdgeMax(4, 1)), 0);
        // The raw light frame, read again.
        LoadFrames(LightFrame(f), nullptr, f + 1);
        FillChamfers(LightFrame(f), chamfer);
        const int64_t c =
            std::max(MarkBadLinesBySegments(plane, LightFrame(f), w_, h_, f1, segment, WeakEdgeMin(4, 1)), 0);
        cfg_.StepCounts[index] += static_cast<int32_t>(a + b + c);
        // The sum of the three searches is compared, which separate AddStep calls would not do:
        // with w_ 1000, counts of 400, 400 and 300 record the frame although none alone exceeds
        // the width.
        if (a + b + c > w_) {
            cfg_.StepFrames[index] = f + 1;
        }
    }
}

} // namespace finddefect
