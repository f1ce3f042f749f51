// The noise tests of a group of two frames or more (methods 0, 2, 4, 7 and 9): the per-pixel means
// of its light and dark frames, a second read of the group for their standard deviations, then the
// dark-noise and the light-noise test.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "generation/finddefect/FindDefectCoreState.h"
#include "generation/finddefect/GridFanOut.h"
#include "generation/finddefect/StatisticsTests.h"
#include "generation/finddefect/WindowScan.h"

namespace finddefect {

// On entry lightMean_ and darkMean_ hold the sums from AccumulateFrame and the deviation planes
// are zero. The caller guarantees count >= 2, which the division by n - 1 needs. The second read
// overwrites the frame buffers.
void FindDefectCore::GroupNoiseTests(int r, int32_t g, int32_t firstOfGroup, int32_t count)
{
    uint8_t* plane = MapPlane(r);
    const int32_t off = r * 12;
    const Margins& rect = passRect_[r];
    const auto n = static_cast<float>(count);
    for (size_t i = 0; i < pixels_; ++i) {
        lightMean_[i] /= n;
        darkMean_[i] /= n;
    }
    for (int32_t f = 0; f < count; ++f) {
        uint16_t* light = LightFrame();
        uint16_t* dark = DarkFrame();
        LoadFrames(light, dark, firstOfGroup + f);
        // The pass 2 sums were built from corrected light frames, so each frame needs the same
        // correction again before its distance from the mean is taken.
        if (r == 1) {
            FlatFieldCorrect(light, dark, MapPlane(1));
        }
        for (size_t i = 0; i < pixels_; ++i) {
            const float dl = light[i] - lightMean_[i];
            const float dd = dark[i] - darkMean_[i];
            lightDeviation_[i] += dl * dl;
            darkDeviation_[i] += dd * dd;
        }
    }
    for (size_t i = 0; i < pixels_; ++i) {
        // Sample standard deviation: two frames of 10 and 14 have mean 12 and squares 4 + 4 = 8,
        // and sqrt(8 / 1) is about 2.83.
        lightDeviation_[i] = std::sqrt(lightDeviation_[i] / (n - 1));
        darkDeviation_[i] = std::sqrt(darkDeviation_[i] / (n - 1));
    }
    AddStep(StepDarkNoise + off,
            MeanRatioTest(plane, darkDeviation_.data(), rect.left, rect.top, w_ - 1 - rect.right, h_ - 1 - rect.bottom,
                          w_, WeakMin(1, r), WeakMax(1, r)),
            g + 1);
    const bool ff = cfg_.Cfg_EnableFullField;
    int64_t found = 0;
    if (OverPartitions()) {
        uint32_t c = 0;
        // Each pass has two partitions, the normal one and then the full-field one, so pass 2 with
        // full field takes index 3.
        const CGridPartition& partition = Partition(r * 2 + (ff ? 1 : 0));
        // A partition without rectangles is accepted as a result of zero; a failure with
        // rectangles present goes to Require.
        Require(RunOverGridParts(&c, plane, lightDeviation_.data(), w_, partition, WeakMin(2, r), WeakMax(2, r), ff,
                                 WeakEdgeMin(2, r), WeakEdgeMax(2, r)) ||
                partition.Count == 0);
        found = c;
    } else {
        const Margins& m = ff ? fullFieldRect_ : rect;
        found = WindowScanByMean(plane, lightDeviation_.data(), m.left, m.top, m.right, m.bottom, w_, h_, windowW_[r],
                                 windowH_[r], WeakMin(2, r), WeakMax(2, r), WeakEdgeMin(2, r), WeakEdgeMax(2, r), ff);
    }
    AddStep(StepLightNoise + off, found, g + 1);
}

} // namespace finddefect
