// The offset template generator.
#include "portable/generators/TemplateGenerationOfOffset.h"

#include "portable/core/InnerCacheParams.h"
#include "portable/core/PortableResult.h"
#include "portable/files/OffsetTemplateWriter.h"
#include "portable/files/SaveDescriptors.h"

namespace vexa_calib_portable {

// Averages incoming frames into an offset template without any selection by the host: each
// completed frame is filed by its arrival number. The first dawn_image_count frames go to
// dawnImages_ as single images, the later ones into one running sum per group, and
// GenerateTemplate passes both stores to the writer. frameCount_ drives this routing, so frames
// must arrive in group order. offsetConfig_ marks an initialised generator; Release clears it, and
// Init refuses to run while it is set.
TemplateGenerationOfOffset::~TemplateGenerationOfOffset()
{
    TemplateGenerationOfOffset::Release();
}

uint32_t TemplateGenerationOfOffset::Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source,
                                          GenerationParams* request, InnerCacheParams* cache)
{
    if (offsetConfig_ != nullptr)
        return kPortableNotReady;
    if (request == nullptr)
        return kPortableInvalidArgument;
    const uint32_t groups = request->group_count_of_data;
    const uint32_t dawn = request->dawn_image_count;
    // Several groups need one group value each, while a single group may go without. The dawn
    // frames must leave at least one frame over, which keeps framesPerGroup_ above zero for the
    // division in ProcessImage.
    if (request->image_count_of_group == 0 || groups == 0 || (groups > 1 && request->group_values.size() != groups) ||
        (dawn > 0 && request->image_count_of_group <= dawn))
        return kPortableInvalidArgument;
    wantsLightFrame_ = true;
    if (const uint32_t base = TemplateGeneration::Init(fpd, geometry, source, request, cache); base != kPortableOk)
        return base;
    offsetConfig_ = std::make_unique<OffsetApplyConfig>();
    ReadOffsetApplyConfig(offsetConfig_.get(), source);
    // 10 images with 2 dawn frames leave 8 per group.
    framesPerGroup_ = request->image_count_of_group - dawn;
    accumulators_ = std::make_unique<ImageAccumulatorGroupArray>();
    // The sums hold at most ImageAccumulatorGroup::Capacity frames per group: a longer series is refused.
    bool stores = accumulators_->Init(pixelFormat_.get(), groups, static_cast<uint32_t>(framesPerGroup_),
                                      cache->pixelCount, cache->partCount, false);
    frameCount_ = 0;
    // dawnImages_ exists only when dawn frames are requested; later code treats null as none.
    if (stores && dawn > 0) {
        dawnImages_ = std::make_unique<ImageGroup>();
        stores = dawnImages_->Init(pixelFormat_.get(), dawn, cache->pixelCount, cache->partCount, false);
    }
    // Undoes the partial setup, so that offsetConfig_ is null again and a new Init is possible.
    if (!stores) {
        Release();
        return kPortableInvalidArgument;
    }
    return kPortableOk;
}

void TemplateGenerationOfOffset::Release()
{
    offsetConfig_.reset();
    accumulators_.reset();
    dawnImages_.reset();
    TemplateGeneration::Release();
}

uint32_t TemplateGenerationOfOffset::ProcessImage(void* image, uint32_t bytes, PortableImageResult* result,
                                                  const PortableImageInfo* info, const FramePartContext* context)
{
    if (result != nullptr)
        result->withheld = 1; // offset frames are never passed on to the host
    if (offsetConfig_ == nullptr)
        return kPortableNotReady;
    const uint64_t total = uint64_t{GetTotalFrameCount(kTemplateOffset)};
    // Surplus frames are accepted but ignored. This limit also keeps the group index computed
    // below within the number of groups.
    if (frameCount_ >= total)
        return kPortableOk;
    if (const uint32_t base = TemplateGeneration::ProcessImage(image, bytes, result, info, context);
        base != kPortableOk)
        return base;
    // A frame counts only once lightFrame_ is filled; until then the call succeeds without
    // advancing frameCount_.
    if (lightFrame_ != nullptr && lightFrame_->IsFilled()) {
        const uint64_t dawn = request_->dawn_image_count;
        if (frameCount_ < dawn)
            dawnImages_->CopyFrameFromImage(static_cast<uint32_t>(frameCount_), lightFrame_.get(), false);
        else
            accumulators_->AccumulateImage(static_cast<uint32_t>((frameCount_ - dawn) / framesPerGroup_),
                                           lightFrame_.get(), false, false);
        ++frameCount_;
        // Cleared so that the next call cannot file the same frame a second time.
        lightFrame_->SetFilled(false);
    }
    return kPortableOk;
}

uint32_t TemplateGenerationOfOffset::GenerateTemplate(uint32_t)
{
    if (offsetConfig_ == nullptr)
        return kPortableNotReady;
    const bool exact = request_->must_whole_images_every_group != 0;
    if (!accumulators_->IsComplete(exact, true, true))
        return kPortableIncomplete;
    // Dawn frames, when requested, must pass the same completeness test as the sums.
    if (dawnImages_ != nullptr && !dawnImages_->HasFilledFrames(exact, true, true))
        return kPortableIncomplete;
    SaveOffsetData descriptor(dawnImages_.get(), accumulators_.get());
    return WriteOffsetTemplate(nullptr, &descriptor, fpd_, geometry_, source_, cache_, request_, pixelFormat_.get());
}

uint32_t TemplateGenerationOfOffset::GetValidFrameCount(TemplateKind kind)
{
    if (kind != kTemplateOffset || accumulators_ == nullptr)
        return 0;
    return accumulators_->GetCount(true, true) + (dawnImages_ != nullptr ? dawnImages_->CountFilled(true, true) : 0);
}

uint32_t TemplateGenerationOfOffset::GetTotalFrameCount(TemplateKind kind)
{
    if (kind != kTemplateOffset || request_ == nullptr)
        return 0;
    // Dawn frames are counted once for the whole series, not per group: 3 groups of 8 plus 2 make
    // 26. ProcessImage uses this total as its limit, and a larger value is capped at UINT32_MAX
    // instead of being truncated.
    const uint64_t total = framesPerGroup_ * request_->group_count_of_data + request_->dawn_image_count;
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

} // namespace vexa_calib_portable
