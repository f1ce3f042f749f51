/*
 * Corrects one part with a factory multi-point gain followed by a two-plane shading gain, or with
 * the inherited gain while factory planes are absent. LoadFactoryGain must come first: it sizes
 * the zeroed plane and target buffers that CopyFactoryGainData and SetFactoryGainTarget then fill.
 * Apply gathers these, the inherited shading planes and the parameters into one block for the
 * kernel.
 */
#include "portable/corrections/DoGainFactoryAndShadingData.h"

#include <cstring>

#include "portable/corrections/GainKernels.h"

namespace vexa_calib_portable {

void DoGainFactoryAndShadingData::Apply(void* frame, uint32_t method, double base, double clip, bool addHardwareThreads,
                                        uint32_t lanes)
{
    if (factoryPlanes_.empty() || factoryPlaneCount_ == 0) {
        DoGainData::Apply(frame, method, base, clip, addHardwareThreads, lanes);
        return;
    }
    // The kernel reads frame, factory and shading planes as one pixel type with one stride, and
    // shading plane 1 lies a stride past plane 0, so a mismatch or a single shading plane leaves
    // the frame unchanged.
    if (frame == nullptr || format_ == nullptr || planeCount_ < 2 || factoryPixelCount_ != pixelCount_ ||
        factoryPixelType_ != format_->type)
        return;
    ApplyGainFactoryAndShading_Params p;
    p.frame = frame;
    p.pixelType = format_->type;
    p.pixelCount = pixelCount_;
    p.planeStride = pixelCount_;
    p.factoryPlaneCount = factoryPlaneCount_;
    p.factoryPlanes = factoryPlanes_.data();
    p.factoryTargets = factoryTargets_.data();
    p.shadingPlanes = planes_.data();
    p.shadingTargets = targets_.data();
    p.factor = factor_;
    p.threshold = threshold_;
    p.base = base;
    p.clip = ClippingValue(clip);
    ApplyGainFactoryAndShading(&p, 0, pixelCount_, addHardwareThreads, lanes, &lanes_);
}

void DoGainFactoryAndShadingData::LoadFactoryGain(const PixelTypeInfo* format, uint64_t pixelCount, uint32_t planeCount)
{
    if (format == nullptr)
        return;
    if (!factoryPlanes_.empty() && factoryPixelType_ == format->type && factoryBitDepth_ == format->bitDepth &&
        factoryPixelCount_ == pixelCount && factoryPlaneCount_ == planeCount)
        return;
    ReleaseFactoryGain();
    // Set before the type test, so with an unsupported type the count is held while the buffers
    // stay empty; Apply and both fill methods therefore test the buffers too.
    factoryPlaneCount_ = planeCount;
    if (!IsGainPixelType(format->type))
        return;
    factoryPixelType_ = format->type;
    factoryBitDepth_ = format->bitDepth;
    factoryPixelCount_ = pixelCount;
    factoryBytes_ = format->bytesPerPixel;
    factoryPlanes_.assign(uint64_t{planeCount} * pixelCount * factoryBytes_, 0);
    factoryTargets_.assign(uint64_t{planeCount} * factoryBytes_, 0);
}

void DoGainFactoryAndShadingData::ReleaseFactoryGain()
{
    // Type and bit depth keep their old values; LoadFactoryGain tests for empty planes first, so
    // they cannot cause a false match.
    factoryPlanes_ = {};
    factoryTargets_ = {};
    factoryPlaneCount_ = 0;
    factoryPixelCount_ = 0;
    factoryBytes_ = 0;
}

void DoGainFactoryAndShadingData::SetShadingParams(double factor, double threshold)
{
    factor_ = factor;
    threshold_ = threshold;
}

void DoGainFactoryAndShadingData::CopyFactoryGainData(const void* planes, uint64_t rowWidth, uint64_t offset,
                                                      uint64_t sourceStride, uint64_t sourcePlaneSize)
{
    if (planes == nullptr || factoryPlanes_.empty())
        return;
    CopyPlanes(factoryPlanes_.data(), planes, factoryPlaneCount_, factoryPixelCount_, factoryBytes_, rowWidth, offset,
               sourceStride, sourcePlaneSize);
}

void DoGainFactoryAndShadingData::SetFactoryGainTarget(const uint32_t* value, uint32_t index)
{
    if (value == nullptr || index >= factoryPlaneCount_ || factoryTargets_.empty())
        return;
    // A u16 target of 70000 is stored as 70000 - 65536 = 4464.
    if (factoryBytes_ == 2) {
        const auto v = static_cast<uint16_t>(*value);
        std::memcpy(factoryTargets_.data() + index * 2, &v, 2);
    } else {
        std::memcpy(factoryTargets_.data() + index * 4, value, 4);
    }
}

} // namespace vexa_calib_portable
