// Clipping driver of the correction methods.
#include <algorithm>
#include <cstdint>

#include "EngineTypes.h"
#include "engine/methods/CCalibrationMethods.h"
#include "engine/kernels/Kernels.h"
#include "engine/kernels/Lanes.h"
#include "portable/corrections/DigitalGainCorrection.h"

using kernels::ClipKernel;
using kernels::kCacheChunk;
using kernels::LowClipKernel;
using kernels::RunLaneSlices;

int32_t CCalibrationMethods::ApplyClipping(uint16_t* frame, uint16_t value, int32_t explicitLimit)
{
    return ApplyClipping(frame, value, explicitLimit, ClippingFinish{});
}

int64_t CCalibrationMethods::TakeClippingLimit(uint16_t value, int32_t explicitLimit)
{
    if (explicitLimit >= 1)
        return explicitLimit;
    if (value != 0)
        ClipValue = value;
    // ClipValue counts as signed: the unset value (-1) clips nothing.
    return static_cast<int32_t>(ClipValue);
}

int32_t CCalibrationMethods::ApplyClipping(uint16_t* frame, uint16_t value, int32_t explicitLimit,
                                           const ClippingFinish& finish)
{
    const int64_t limit = TakeClippingLimit(value, explicitLimit);
    const bool clips = limit >= 1;
    if (!clips && finish.floor == 0 && finish.digitalGain == nullptr)
        return ErrOk;
    const int32_t n = PixelCount();
    if (frame == nullptr || n < 1)
        return ErrOk;
    // Limits above 16 bits clip at the bit-depth maximum, as the kernel does with 65535.
    const struct {
        uint16_t* frame;
        vexa_calib_portable::DigitalGainCorrection* digitalGain;
        uint16_t clip;
        uint16_t floor;
        uint8_t depth;
        bool clips;
    } a{frame,        finish.digitalGain, static_cast<uint16_t>(std::clamp<int64_t>(limit, 0, 0xFFFF)),
        finish.floor, DepthArg(),         clips};
    const ParallelLanesPair& lanes = Config_->ParallelLanes.Clipping;
    // The lane body captures one reference, so handing it to the lanes allocates nothing.
    if (a.floor == 0 && a.digitalGain == nullptr) {
        RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a](int32_t start, int32_t count) {
            ClipKernel(a.frame + start, a.frame + start, a.depth, a.clip, count);
        });
        return ErrOk;
    }
    RunLaneSlices(lanes.Auto, lanes.Lanes, n, PoolKey, [&a](int32_t start, int32_t count) {
        // Chunk by chunk, so the later steps read the clipped pixels from the cache.
        for (int32_t done = 0; done < count; done += kCacheChunk) {
            uint16_t* p = a.frame + start + done;
            const int32_t c = std::min(kCacheChunk, count - done);
            if (a.clips)
                ClipKernel(p, p, a.depth, a.clip, c);
            if (a.floor != 0)
                LowClipKernel(p, a.floor, c);
            if (a.digitalGain != nullptr)
                a.digitalGain->Apply(p, static_cast<uint64_t>(c));
        }
    });
    return ErrOk;
}
