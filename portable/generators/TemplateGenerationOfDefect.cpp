// The defect template generator.
#include "portable/generators/TemplateGenerationOfDefect.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/PortableResult.h"
#include "portable/core/ApplierConfig.h"
#include "portable/corrections/DefectApplyConfig.h"
#include "portable/files/DefectFrameFiles.h"

namespace vexa_calib_portable {

namespace {

// Stores light/dark pairs as defect-frame files the moment they are selected and keeps only their
// states in memory. Init sizes frameStates_, one entry per pair or two when light and dark are
// selected separately; SelectLastImage and LoadExistImageFile mark entries saved, and
// GenerateTemplate goes on once none is left open. No template is computed here: the final answer
// comes from EngineDefectSearchOrRefusal, which the concise generator shares. base_ is set as the
// last step of Init and so marks a generator that is ready for use.
constexpr uint32_t kSeriesPlain = 1;
constexpr uint32_t kSeriesDefect = 3;

} // namespace

// Turns the configured search version into an answer instead of searching: version 0 passes the
// stored files on to the engine, any other version is declined.
uint32_t EngineDefectSearchOrRefusal(const ParamSetting* source)
{
    DefectGenerationConfig config;
    ReadDefectGenerationConfig(&config, source);
    return config.findingDefectVersion == 0 ? kPortableEngineDefectSearch : kPortableNotReady;
}

TemplateGenerationOfDefect::~TemplateGenerationOfDefect()
{
    TemplateGenerationOfDefect::Release();
}

uint32_t TemplateGenerationOfDefect::Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source,
                                          GenerationParams* request, InnerCacheParams* cache)
{
    if (base_ != nullptr)
        return kPortableNotReady;
    if (fpd == nullptr || request == nullptr)
        return kPortableInvalidArgument;
    wantsLightFrame_ = wantsDarkFrame_ = true;
    // An offset applier is requested only for series 1 or 3, and only with a non-zero
    // defect_series_option.
    wantsOffsetApplier_ = request->defect_series_option != 0 &&
                          (request->image_series == kSeriesPlain || request->image_series == kSeriesDefect);
    wantsGainApplier_ = wantsDefectApplier_ =
        fpd->flags[FpdParams::kFactoryTemplate] != 0 && fpd->flags[FpdParams::kFactoryAtBt] == 0;
    if (const uint32_t r = TemplateGeneration::Init(fpd, geometry, source, request, cache); r != kPortableOk)
        return r;
    // The first group contributes image_count_of_group pairs and each further group one more: 4
    // images and 3 groups give 4 - 1 + 3 = 6 pairs, or 12 entries with two sets. The sum is taken
    // in 64 bits so that large counts reach the limit check below instead of wrapping.
    pairs_ = uint64_t{request->image_count_of_group} - 1 + request->group_count_of_data;
    const uint64_t entries = TwoSets() ? 2 * pairs_ : pairs_;
    // Indices and frame counts are 32-bit, so a larger table could not be addressed or reported.
    if (entries > std::numeric_limits<uint32_t>::max())
        return kPortableInvalidArgument;
    frameStates_.assign(entries, kFrameMissing);
    base_ = std::make_unique<double>(ReadBaseOffsetConfig(source));
    return kPortableOk;
}

void TemplateGenerationOfDefect::Release()
{
    base_.reset();
    TemplateGeneration::Release();
}

uint32_t TemplateGenerationOfDefect::SelectLastImage(uint32_t, uint32_t index)
{
    if (base_ == nullptr)
        return kPortableNotReady;
    if (index >= frameStates_.size())
        return kPortableInvalidArgument;
    const bool factory = request_->defect_type == kDefectTypeFactory;
    uint32_t saved = kPortableOk;
    if (TwoSets()) {
        const bool dark = index % 2 != 0;
        // A dark index needs both frames filled, a light index only the light one.
        if (!lightFrame_->IsFilled() || (dark && !darkFrame_->IsFilled()))
            return kPortableNotReady;
        // Index 5 stores the dark frame of pair 2, and null stands for the half that is not being
        // saved.
        saved = SaveDefectFrames(dark ? nullptr : lightFrame_.get(), dark ? darkFrame_.get() : nullptr, index / 2,
                                 factory, fpd_, geometry_, pixelFormat_.get());
    } else {
        if (!lightFrame_->IsFilled() || !darkFrame_->IsFilled())
            return kPortableNotReady;
        saved =
            SaveDefectFrames(lightFrame_.get(), darkFrame_.get(), index, factory, fpd_, geometry_, pixelFormat_.get());
    }
    if (saved != kPortableOk)
        return saved;
    // Marked only after the save succeeded, so a failed index still counts as open and can be
    // selected again.
    frameStates_[index] = kFrameSaved;
    return kPortableOk;
}

uint32_t TemplateGenerationOfDefect::UnselectImageGroup(uint32_t, bool, bool)
{
    // The frame has already gone to file at selection and no copy is held here that could be
    // dropped.
    return kPortableCannotUnselect;
}

uint32_t TemplateGenerationOfDefect::LoadExistImageFile(void* image, uint32_t bytes, uint32_t index,
                                                        PortableImageResult* result)
{
    if (base_ == nullptr)
        return kPortableNotReady;
    if (index >= pairs_)
        return kPortableInvalidArgument;
    // With a null image the pair is only marked as saved and its files are not read; with a
    // buffer, a failed load returns before any state changes.
    if (image != nullptr) {
        if (bytes < FrameBytes())
            return kPortableInvalidArgument;
        std::vector<uint8_t> light, dark;
        if (const uint32_t loaded = LoadPair(index, light, dark); loaded != kPortableOk)
            return loaded;
        PreprocessLoadedPair(image, result, light, dark);
    }
    if (TwoSets()) {
        // Pair 2 owns entries 4 and 5, the inverse of the index / 2 used at selection.
        frameStates_[2 * uint64_t{index}] = kFrameSaved;
        frameStates_[2 * uint64_t{index} + 1] = kFrameSaved;
    } else {
        frameStates_[index] = kFrameSaved;
    }
    return kPortableOk;
}

uint32_t TemplateGenerationOfDefect::GetValidFrameCount(TemplateKind kind)
{
    if (kind != kTemplateDefect)
        return 0;
    return static_cast<uint32_t>(std::count(frameStates_.begin(), frameStates_.end(), kFrameSaved));
}

uint32_t TemplateGenerationOfDefect::GetTotalFrameCount(TemplateKind kind)
{
    return kind == kTemplateDefect ? static_cast<uint32_t>(frameStates_.size()) : 0;
}

uint32_t TemplateGenerationOfDefect::GenerateTemplate(uint32_t)
{
    // Tested before the counts, because an empty state table would compare 0 with 0 and pass as
    // complete.
    if (base_ == nullptr)
        return kPortableNotReady;
    // Every entry must be saved; unlike the gain and offset generators, this one does not consult
    // must_whole_images_every_group.
    if (GetTotalFrameCount(kTemplateDefect) != GetValidFrameCount(kTemplateDefect))
        return kPortableIncomplete;
    return EngineDefectSearchOrRefusal(source_);
}

} // namespace vexa_calib_portable
