// The pass of every method but 6 and 8: the frames of each group are read one at a time and tested,
// then the group's noise and (last group of pass 1) the gain map; after the groups the method-5
// sweeps, the group-average tests and the column tests.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "generation/finddefect/FindDefectCoreState.h"

namespace finddefect {

// Frames are numbered from 1 straight through the groups, so with groups of 1, 1 and 4 frames the
// last group starts at number 3. Each frame is tested first and then summed, because
// AccumulateFrame uses the buffers FrameTests has filled.
void FindDefectCore::GenericPass(int r)
{
    const bool quadrants = QuadrantsAllowed(r);
    const int32_t groups = cfg_.DoseCount;
    int32_t number = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t count = cfg_.FramesPerDose[g];
        const bool lastGroup = g == groups - 1;
        // The sums belong to one group, so they must be zero before its first frame is added.
        ClearGroupPlanes();
        const int32_t firstOfGroup = number + 1;
        for (int32_t f = 0; f < count; ++f) {
            ++number;
            FrameTests(r, number, lastGroup, f == count - 1);
            AccumulateFrame(r, lastGroup, f, count);
        }
        StoreGroupAverage(r, g, count, lastGroup);
        if (NoiseMethod(method_) && count >= 2) {
            GroupNoiseTests(r, g, firstOfGroup, count);
        }
        // GainMap divides the accumulated sums in place, so it may run just once, after the last
        // frame of the group.
        if (r == 0 && lastGroup) {
            GainMap(count);
        }
    }

    const int32_t frames = number;
    if (method_ == 5 && r == 0) {
        Method5Sweeps(frames, quadrants);
    }
    if (method_ == 5 && r == 1) {
        Method5CorrectedSweep(frames, quadrants);
    }
    GroupAverageTests(r, quadrants);
    if ((method_ == 4 || method_ == 7) && r == 0) {
        ColumnTests(frames);
    }
}

void FindDefectCore::ClearGroupPlanes()
{
    std::fill(groupSum_.begin(), groupSum_.end(), 0.0f);
    if (NoiseMethod(method_)) {
        for (auto* p : {&lightMean_, &lightDeviation_, &darkMean_, &darkDeviation_}) {
            std::fill(p->begin(), p->end(), 0.0f);
        }
    }
}

void FindDefectCore::AccumulateFrame(int r, bool lastGroup, int32_t f, int32_t count)
{
    const uint16_t* light = LightFrame();
    const uint16_t* dark = DarkFrame();
    const uint16_t* ref = cfg_.OffsetFrame != nullptr ? cfg_.OffsetFrame : dark;
    const bool lastFrame = f == count - 1;
    // With two planes the last frame goes to the second gain plane instead, and GainMap divides by
    // one frame less to match. The difference is summed as a signed value, so pixels darker than
    // the reference lower the mean.
    if (r == 0 && lastGroup && !(lastFrame && twoPlanes_)) {
        for (size_t i = 0; i < pixels_; ++i) {
            gainMap_[i] += static_cast<float>(light[i] - ref[i]);
        }
    }
    if (NoiseMethod(method_) && count >= 2) {
        for (size_t i = 0; i < pixels_; ++i) {
            lightMean_[i] += light[i];
            darkMean_[i] += dark[i];
        }
    }
    if (r == 0) {
        for (size_t i = 0; i < pixels_; ++i) {
            // The base is added before clamping, so small negative differences survive: light 100,
            // reference 150 and base 100 add 50.
            groupSum_[i] += ClampU16(double(light[i]) - ref[i] + cfg_.Cfg_Base);
        }
    } else if (!lastGroup || f == (cfg_.LastFrameOnly ? count - 1 : 0)) {
        // The last group of pass 2 keeps its start frame alone.
        for (size_t i = 0; i < pixels_; ++i) {
            groupSum_[i] += light[i];
        }
    }
}

void FindDefectCore::StoreGroupAverage(int r, int32_t g, int32_t count, bool lastGroup)
{
    // The divisor must match what AccumulateFrame summed: one frame for the last group of pass 2,
    // count frames otherwise.
    const float d = (r == 1 && lastGroup) ? 1.0f : static_cast<float>(count);
    uint16_t* average = GroupAverage(g);
    for (size_t i = 0; i < pixels_; ++i) {
        average[i] = ClampU16(std::roundf(groupSum_[i] / d));
    }
}

void FindDefectCore::GroupAverageTests(int r, bool quadrants)
{
    // The averages of all groups are kept until here, so this test also runs after the method-5
    // sweeps have marked the plane. The recorded number is the group, not a frame.
    for (int32_t g = 0; g < cfg_.DoseCount; ++g) {
        AddStep(StepGroupAverage + r * 12, GroupAverageTest(MapPlane(r), GroupAverage(g), r, quadrants), g + 1);
    }
}

} // namespace finddefect
