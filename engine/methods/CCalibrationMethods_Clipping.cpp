// Clipping driver of the correction methods.
#include <algorithm>
#include <cstdint>

#include "EngineTypes.h"
#include "engine/methods/CCalibrationMethods.h"
#include "engine/kernels/Kernels.h"
#include "engine/kernels/Lanes.h"

int32_t CCalibrationMethods::ApplyClipping(uint16_t* frame, uint16_t value, int32_t explicitLimit)
{
    int64_t limit = 0;
    if (explicitLimit >= 1) {
        limit = explicitLimit;
    } else {
        if (value != 0)
            ClipValue = value;
        // ClipValue counts as signed: the unset value (-1) clips nothing.
        limit = static_cast<int32_t>(ClipValue);
        if (limit < 1)
            return ErrOk;
    }
    const int32_t n = PixelCount();
    if (frame == nullptr || n < 1)
        return ErrOk;
    // Limits above 16 bits clip at the bit-depth maximum, as the kernel does with 65535.
    const auto clip = static_cast<uint16_t>(std::min<int64_t>(limit, 0xFFFF));
    const struct {
        uint16_t* frame;
        uint16_t clip;
        uint8_t depth;
    } a{frame, clip, DepthArg()};
    const ParallelLanesPair& lanes = Config_->ParallelLanes.Clipping;
    // The lane body captures one reference, so handing it to the lanes allocates nothing.
    RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a](int32_t start, int32_t count) {
        ClipKernel(a.frame + start, a.frame + start, a.depth, a.clip, count);
    });
    return ErrOk;
}
