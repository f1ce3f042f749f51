// Frames, selections and templates of an open generation, handed to its generator.
#include <cstring>
#include <stdexcept>

#include "portable/PortableCalibration.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

// Carries frames, selections and the template request from the facade to the open generator;
// without one, these calls answer not ready. Frames are measured against one part of the current
// geometry and post-processed once the generator has had them. Standard exceptions leave as
// runtime_error with only their message, unless the generator had already returned a failure code.
uint64_t PortableCalibration::PartBytes()
{
    const RecordSet& set = Current();
    // The largest value makes every 32-bit byte count too short, so callers need no separate test
    // for a missing geometry or cache.
    if (set.geometry == nullptr || set.cache == nullptr)
        return UINT64_MAX;
    return uint64_t{set.geometry->GetWidth()} * set.geometry->GetHeight() * set.cache->pixelFormat.bytesPerPixel;
}

PortableResult PortableCalibration::ProcessImage(void** out, void* image, uint32_t bytes, PortableImageResult* result,
                                                 const PortableImageInfo* info)
{
    if (generator_ == nullptr || generation_.cache == nullptr)
        return kPortableNotReady;
    const InnerCacheParams& cache = *generation_.cache;
    const uint64_t partBytes = PartBytes();
    const uint32_t energy = info != nullptr ? info->energyIndex : 0;
    if (image == nullptr || bytes < partBytes || energy > kMaxEnergyIndex)
        return kPortableInvalidArgument;
    if (out != nullptr && generation_.buffer.empty())
        return kPortableNotReady;
    // Bounds the memcpy below, which copies all the bytes given and not just one part.
    if (out != nullptr && bytes > generation_.buffer.size())
        return kPortableInvalidArgument;

    FramePartContext context;
    context.energyIndex = energy;
    // Without frame information the part is 0 and the cache's energy mapping is not consulted.
    context.part = info != nullptr ? cache.PartOfEnergy(energy) : 0;
    void* frame = image;
    if (out != nullptr) {
        // The generator works on this copy, which lives in the generation's buffer and is gone
        // after EndGeneration.
        frame = generation_.buffer.data();
        std::memcpy(frame, image, bytes);
    }
    PortableResult r = kPortableOk;
    try {
        r = generator_->ProcessImage(frame, bytes, result, info, &context);
        if (out != nullptr)
            *out = frame;
        // Runs whatever code the generator returned.
        PostProcessImage(result, frame);
    } catch (const std::exception& e) {
        // r is still kPortableOk when the generator itself threw. Another value means
        // post-processing threw after a refusal, and the refusal is what the caller gets.
        if (r != kPortableOk)
            return r;
        throw std::runtime_error(e.what());
    }
    return r;
}

PortableResult PortableCalibration::SelectLastImage(uint32_t group, uint32_t index)
{
    if (generator_ == nullptr)
        return kPortableNotReady;
    try {
        return generator_->SelectLastImage(group, index);
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

PortableResult PortableCalibration::UnselectImageGroup(uint32_t group, bool first, bool second)
{
    if (generator_ == nullptr)
        return kPortableNotReady;
    try {
        return generator_->UnselectImageGroup(group, first, second);
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

PortableResult PortableCalibration::LoadExistImageFile(void* image, uint32_t bytes, uint32_t index,
                                                       PortableImageResult* result)
{
    if (generator_ == nullptr)
        return kPortableNotReady;
    PortableResult r = kPortableOk;
    try {
        r = generator_->LoadExistImageFile(image, bytes, index, result);
        // A shorter image still goes to the generator but skips post-processing, which works on a
        // frame of full output size.
        if (bytes >= PartBytes())
            PostProcessImage(result, image);
    } catch (const std::exception& e) {
        if (r != kPortableOk)
            return r;
        throw std::runtime_error(e.what());
    }
    return r;
}

PortableResult PortableCalibration::GenerateTemplate(uint32_t code)
{
    if (generator_ == nullptr)
        return kPortableNotReady;
    try {
        // The generation stays open whatever the code, so the getters keep serving its set until
        // EndGeneration.
        return generator_->GenerateTemplate(code);
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

} // namespace vexa_calib_portable
