// The gain template generator.
#include "portable/generators/TemplateGenerationOfGain.h"

#include <string>

#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSetting.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"
#include "portable/files/GainFrameFiles.h"
#include "portable/generators/GainTemplateWriter.h"
#include "portable/files/SaveDescriptors.h"
#include "portable/files/TemplatePath.h"

namespace vexa_calib_portable {

namespace {

// Gathers light frames in groups and writes a gain template from them. ProcessImage only refreshes
// the latest light or dark frame; SelectLastImage then puts the light one into a group, and
// GenerateTemplate checks the groups and writes the result. After a successful Init exactly one of
// two stores exists, frames_ with the single frames or sums_ with running sums, and the later
// methods choose their path by testing frames_. gainConfig_ is the initialised marker: Init
// refuses to run while it is set, and Release clears it.
constexpr uint32_t kSeriesLightAfterDark = 2;
constexpr uint32_t kSeriesWithOffsetTemplate = 5;

// Consulted only on the classic road, where these three types mark a reference frame rather than a
// light one.
bool IsDarkType(uint32_t type)
{
    return type == kPortableImagePairDark || type == kPortableImageSequenceGain || type == kPortableImagePortableOnly;
}

} // namespace

// Fills the configuration in two steps, defaults first and configured values over them, so a null
// source still leaves a fully defined result.
void ReadGainGenerationConfig(GainGenerationConfig* config, const ParamSetting* source)
{
    if (config == nullptr)
        return;
    *config = GainGenerationConfig{};
    if (source == nullptr)
        return;
    source->GetDouble(&config->base, "Cfg_Base", "offset", "");
    bool flag = false;
    // The accumulator stays at its default of 0 unless the bool is actually found.
    if (source->GetBool(&flag, "Cfg_EnableFactoryGainAccumulator", "gain", ""))
        config->factoryGainAccumulator = flag ? 1 : 0;
}

TemplateGenerationOfGain::~TemplateGenerationOfGain()
{
    TemplateGenerationOfGain::Release();
}

// Tolerates a missing request, so it can be asked before Init. Init and ProcessImage both go
// through this virtual, which keeps the allocation of the dark frame and the routing to it in step
// when a subclass overrides it.
bool TemplateGenerationOfGain::UsesDarkFrames() const
{
    return request_ != nullptr && request_->image_series == kSeriesLightAfterDark;
}

uint32_t TemplateGenerationOfGain::Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source,
                                        GenerationParams* request, InnerCacheParams* cache)
{
    if (gainConfig_ != nullptr)
        return kPortableNotReady;
    if (fpd == nullptr || request == nullptr || cache == nullptr)
        return kPortableInvalidArgument;
    const bool portable = request->use_portable_pipeline != 0;
    const bool factoryAtBt = fpd->flags[FpdParams::kFactoryAtBt] != 0;
    wantsLightFrame_ = true;
    // Offset, gain and defect appliers are requested only on the portable road; on the classic
    // road ProcessImage just stores the frame.
    wantsOffsetApplier_ = portable && request->image_series == kSeriesWithOffsetTemplate;
    wantsGainApplier_ = wantsDefectApplier_ = portable && fpd->flags[FpdParams::kFactoryTemplate] != 0 && !factoryAtBt;
    if (const uint32_t base = TemplateGeneration::Init(fpd, geometry, source, request, cache); base != kPortableOk)
        return base;
    if (cache->partCount != 1)
        return kPortableInvalidArgument;
    const uint32_t groups = request->group_count_of_data;
    // With kFactoryAtBt set, a factory gain needs at least two groups.
    if (factoryAtBt && request->gain_type == kGainTypeFactory && groups < 2)
        return kPortableInvalidArgument;
    // Both shading types build on an existing factory gain: they take a single group and require
    // the factory gain file of the part to be present, otherwise Init answers
    // kPortableOtherProduct.
    if (request->gain_type == kGainTypeShading || request->gain_type == kGainTypeGainAndShading) {
        if (groups != 1)
            return kPortableInvalidArgument;
        for (uint32_t i = 0; i < cache->partCount; ++i) {
            std::string path;
            TemplatePathQuery query(&path, kTemplateFactoryGain, i < cache->parts.size() ? cache->parts[i] : 0, 0, 0,
                                    0);
            TemplatePathOfGain().BuildPath(&query, fpd, geometry, nullptr);
            if (!FileExists(path))
                return kPortableOtherProduct;
        }
    }
    gainConfig_ = std::make_unique<GainGenerationConfig>();
    ReadGainGenerationConfig(gainConfig_.get(), source);
    // Running sums are reserved for the factory gain; any other type keeps single frames even if
    // the accumulator is configured.
    if (request->gain_type != kGainTypeFactory)
        gainConfig_->factoryGainAccumulator = 0;

    const bool sets = request->group_has_two_half_light_and_dark != 0;
    // With two halves per group, each set holds half the frames: 10 images give 5 slots in the
    // first and 5 in the second set.
    const uint32_t perSet = sets ? request->image_count_of_group / 2 : request->image_count_of_group;
    bool stores = false;
    if (gainConfig_->factoryGainAccumulator != 0) {
        // The sums hold at most ImageAccumulatorGroup::Capacity frames per set: a longer series is refused.
        sums_ = std::make_unique<ImageAccumulatorGroupArray>();
        stores = sums_->Init(pixelFormat_.get(), groups, perSet, cache->pixelCount, cache->partCount, sets);
    } else {
        frames_ = std::make_unique<ImageGroupArray>();
        stores = frames_->Init(pixelFormat_.get(), groups, perSet, cache->pixelCount, cache->partCount, sets);
    }
    // Release also clears gainConfig_, so the generator does not pass for initialised and Init may
    // be tried again with other parameters.
    if (!stores) {
        Release();
        return kPortableInvalidArgument;
    }
    // The separate dark frame is set up only when groups are not split into halves; ProcessImage
    // therefore has to test darkFrame_ before copying.
    if (!sets && UsesDarkFrames())
        AllocateDarkFrame();
    return kPortableOk;
}

void TemplateGenerationOfGain::Release()
{
    frames_.reset();
    sums_.reset();
    gainConfig_.reset();
    TemplateGeneration::Release();
}

// Sorts the incoming part into the latest light or dark frame. Nothing is added to a group here,
// so a frame that is not selected before the next one arrives is simply replaced.
uint32_t TemplateGenerationOfGain::ProcessImage(void* image, uint32_t bytes, PortableImageResult* result,
                                                const PortableImageInfo* info, const FramePartContext* context)
{
    if (gainConfig_ == nullptr || image == nullptr)
        return kPortableNotReady;
    // A call without context concerns part 0, and one without info counts as an ordinary image.
    const uint32_t part = context != nullptr ? context->part : 0;
    const uint32_t type = info != nullptr ? info->imageType : kPortableImageOrdinary;
    // On the classic road only the engine hands frames over: the held light frame, then its reference frame
    // typed as a dark one, which must not replace the light frame the selection takes. The host's frames on
    // the portable road are the latest frame whatever their type, unless each light frame has its own dark.
    const bool classicReference = request_->use_portable_pipeline == 0 && IsDarkType(type);
    if ((type != kPortableImageOrdinary && UsesDarkFrames()) || classicReference) {
        // Without a dark frame the reference is dropped; letting it fall through would overwrite
        // the light frame still waiting for selection.
        if (darkFrame_ != nullptr)
            darkFrame_->CopyPartFrom(image, part);
    } else if (lightFrame_ != nullptr) {
        lightFrame_->CopyPartFrom(image, part);
    }
    if (request_->use_portable_pipeline != 0)
        return TemplateGeneration::ProcessImage(image, bytes, result, info, context);
    // The classic road ends here: the frame is marked withheld and no correction runs on it.
    if (result != nullptr)
        result->withheld = 1;
    return kPortableOk;
}

uint32_t TemplateGenerationOfGain::SelectLastImage(uint32_t group, uint32_t index)
{
    if (gainConfig_ == nullptr)
        return kPortableNotReady;
    if (group >= request_->group_count_of_data || index >= request_->image_count_of_group)
        return kPortableInvalidArgument;
    const bool sets = request_->group_has_two_half_light_and_dark != 0;
    const uint32_t half = request_->image_count_of_group / 2;
    // With 10 images in two halves, index 7 belongs to the second half and lands in its slot 2;
    // without halves the index is the slot.
    const bool second = sets && index >= half;
    if (frames_ != nullptr)
        frames_->CopyFrameFromImage(group, second ? index - half : index, lightFrame_.get(), second);
    else
        sums_->AccumulateImage(group, lightFrame_.get(), false, second);
    return kPortableOk;
}

uint32_t TemplateGenerationOfGain::UnselectImageGroup(uint32_t group, bool first, bool second)
{
    if (gainConfig_ == nullptr)
        return kPortableNotReady;
    if (group >= request_->group_count_of_data)
        return kPortableInvalidArgument;
    if (frames_ != nullptr)
        frames_->ClearGroup(group, first, second);
    else
        sums_->Reset(group, first, second);
    return kPortableOk;
}

uint32_t TemplateGenerationOfGain::GetValidFrameCount(TemplateKind kind)
{
    if (gainConfig_ == nullptr || (kind != kTemplateOffset && kind != kTemplateGain))
        return 0;
    // The gain kind counts both halves, the offset kind only the second.
    const bool first = kind == kTemplateGain;
    return frames_ != nullptr ? frames_->CountFilled(first, true) : sums_->GetCount(first, true);
}

uint32_t TemplateGenerationOfGain::GetTotalFrameCount(TemplateKind kind)
{
    if (gainConfig_ == nullptr || (kind != kTemplateOffset && kind != kTemplateGain))
        return 0;
    // Sums report the frames added so far as their total, so in that mode the valid and total
    // counts are equal and cannot show what is still missing.
    return frames_ != nullptr ? frames_->GetFrameCount(kind == kTemplateGain, true) : GetValidFrameCount(kind);
}

uint32_t TemplateGenerationOfGain::GenerateTemplate(uint32_t)
{
    if (gainConfig_ == nullptr)
        return kPortableNotReady;
    const bool exact = request_->must_whole_images_every_group != 0;
    SaveGainData descriptor;
    if (frames_ != nullptr) {
        if (!frames_->HasFilledFrames(exact, true, true))
            return kPortableIncomplete;
        // The single frames go to their files before the template is written, and a failed save
        // stops the run without a template. The branch with sums has no single frames left to
        // store.
        const uint32_t saved = SaveGainFrames(frames_.get(), request_->gain_type == kGainTypeFactory, fpd_, geometry_,
                                              pixelFormat_.get(), gainConfig_->base);
        if (saved != kPortableOk)
            return saved;
        descriptor.frames = frames_.get();
    } else {
        if (!sums_->IsComplete(exact, true, true))
            return kPortableIncomplete;
        descriptor.sums = sums_.get();
    }
    // By now the descriptor carries exactly one source, either frames or sums.
    return GenerateGainTemplate(&descriptor, fpd_, geometry_, source_, cache_, request_, pixelFormat_.get(), nullptr);
}

} // namespace vexa_calib_portable
