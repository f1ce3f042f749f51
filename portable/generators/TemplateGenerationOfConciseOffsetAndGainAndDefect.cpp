// The concise offset, gain and defect generator.
#include "portable/generators/TemplateGenerationOfConciseOffsetAndGainAndDefect.h"

#include <algorithm>
#include <vector>

#include "portable/core/InnerCacheParams.h"
#include "portable/core/PortableResult.h"
#include "portable/core/ApplierConfig.h"
#include "portable/corrections/DoGainData.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/generators/GainTemplateWriter.h"
#include "portable/files/OffsetTemplateWriter.h"
#include "portable/files/SaveDescriptors.h"
#include "portable/generators/TemplateGenerationOfDefect.h"

namespace vexa_calib_portable {

namespace {

// Collects one group of light and dark frames and turns it into an offset template, a gain
// template and the stored pairs of a defect search. Slot i of the first half and slot i + Half()
// of the second form a pair; frameStates_ tells whether a slot is missing, selected or saved,
// while group_ holds the pixels. Frames enter through SelectLastImage or, from stored files,
// through LoadExistImageFile, and the three parts of GenerateTemplate then read that shared group.
// base_ doubles as the initialised marker tested by selection, loading, counting and
// GenerateTemplate; a part called directly relies on an earlier successful Init.
constexpr uint32_t kAllParts = 0xFFFFFFFF;
constexpr uint32_t kSeriesLightOnly = 5;

} // namespace

TemplateGenerationOfConciseOffsetAndGainAndDefect::~TemplateGenerationOfConciseOffsetAndGainAndDefect()
{
    TemplateGenerationOfConciseOffsetAndGainAndDefect::Release();
}

uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::Init(FpdParams* fpd, ImageSizeMode* geometry,
                                                                 ParamSetting* source, GenerationParams* request,
                                                                 InnerCacheParams* cache)
{
    if (base_ != nullptr)
        return kPortableNotReady;
    // An even count keeps the halves equal: with 5 frames Half() would be 2 and index 4 would map
    // to dark slot 2, past the last slot 1. The group count must be exactly one, because group_ is
    // a single ImageGroup.
    if (fpd == nullptr || request == nullptr || request->image_count_of_group == 0 ||
        request->image_count_of_group % 2 != 0 || request->group_count_of_data != 1 ||
        request->gain_type == kGainTypeFactory)
        return kPortableInvalidArgument;
    wantsLightFrame_ = wantsDarkFrame_ = true;
    // The gain and defect appliers are requested together, and only when the factory template flag
    // is set while kFactoryAtBt is clear. The flags are set ahead of TemplateGeneration::Init,
    // since gainApplier_ is consulted right after it.
    wantsGainApplier_ = wantsDefectApplier_ =
        fpd->flags[FpdParams::kFactoryTemplate] != 0 && fpd->flags[FpdParams::kFactoryAtBt] == 0;
    if (const uint32_t r = TemplateGeneration::Init(fpd, geometry, source, request, cache); r != kPortableOk)
        return r;
    // The two-frame concise gain accepts only one-plane factory gain data. Without a gain applier
    // there is nothing to check and Init goes on.
    if (request->gain_type == kGainTypeConciseTwoFrames && gainApplier_ != nullptr) {
        const DoGainData* factory = gainApplier_->GetGainData(0);
        if (factory == nullptr || factory->GetPlaneCount() != 1)
            return kPortableInvalidArgument;
    }
    frameStates_.assign(request->image_count_of_group, kFrameMissing);
    base_ = std::make_unique<double>(ReadBaseOffsetConfig(source));
    group_ = std::make_unique<ImageGroup>();
    group_->Init(pixelFormat_.get(), Half(), cache->pixelCount, cache->partCount, true);
    return kPortableOk;
}

void TemplateGenerationOfConciseOffsetAndGainAndDefect::Release()
{
    base_.reset();
    group_.reset();
    TemplateGeneration::Release();
}

// The group argument is ignored, as Init admits one group only. Selecting an index again
// overwrites its slot.
uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::SelectLastImage(uint32_t, uint32_t index)
{
    if (base_ == nullptr)
        return kPortableNotReady;
    if (index >= frameStates_.size())
        return kPortableInvalidArgument;
    const uint32_t h = Half();
    const bool dark = index >= h;
    // The light-only series takes the second half from the light frame as well, so there the dark
    // slots are filled without darkFrame_.
    const MultiplePartImageBuf* source =
        !dark || request_->image_series == kSeriesLightOnly ? lightFrame_.get() : darkFrame_.get();
    group_->CopyFrameFromImage(dark ? index - h : index, source, dark);
    // Going back to selected also cancels an earlier saved state, so GenerateDefectPart writes
    // this pair to file again.
    frameStates_[index] = kFrameSelected;
    return kPortableOk;
}

uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::UnselectImageGroup(uint32_t group, bool first, bool second)
{
    if (base_ == nullptr)
        return kPortableNotReady;
    if (group >= request_->group_count_of_data || (!first && !second))
        return kPortableInvalidArgument;
    group_->ClearAll(first, second);
    const uint32_t h = Half();
    // The cleared range follows the two flags. With 8 frames, first alone resets slots 0 to 3,
    // second alone 4 to 7, both 0 to 7; the refusal of neither flag above keeps the range from
    // running backwards.
    std::fill(frameStates_.begin() + (first ? 0 : h), frameStates_.begin() + (second ? frameStates_.size() : h),
              kFrameMissing);
    return kPortableOk;
}

uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::GetValidFrameCount(TemplateKind kind)
{
    if (base_ == nullptr || (kind != kTemplateOffset && kind != kTemplateGain && kind != kTemplateDefect))
        return 0;
    const auto end = kind == kTemplateOffset ? frameStates_.begin() + Half() : frameStates_.end();
    return static_cast<uint32_t>(std::count_if(frameStates_.begin(), end, [](uint32_t s) { return s != 0; }));
}

uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::GetTotalFrameCount(TemplateKind kind)
{
    if (base_ == nullptr || (kind != kTemplateOffset && kind != kTemplateGain && kind != kTemplateDefect))
        return 0;
    return kind == kTemplateOffset ? Half() : static_cast<uint32_t>(frameStates_.size());
}

uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::GenerateTemplate(uint32_t code)
{
    if (base_ == nullptr)
        return kPortableNotReady;
    switch (code) {
    // The offset part runs before the gain part, and a failure stops the chain. The defect part
    // comes last because its answer is never kPortableOk, even when every pair has been stored.
    case kAllParts: {
        uint32_t result = GenerateOffsetPart();
        if (result == kPortableOk)
            result = GenerateGainPart();
        return result == kPortableOk ? GenerateDefectPart() : result;
    }
    case kTemplateOffset: return GenerateOffsetPart();
    case kTemplateGain: return GenerateGainPart();
    case kTemplateDefect: return GenerateDefectPart();
    default: return kPortableInvalidArgument;
    }
}

uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::GenerateOffsetPart()
{
    // Only the dark half is asked for, so light frames may still be missing when the offset
    // template is written.
    if (!group_->HasFilledFrames(request_->must_whole_images_every_group != 0, false, true))
        return kPortableIncomplete;
    SaveOffsetData descriptor(group_.get(), nullptr);
    return WriteOffsetTemplate(darkFrame_.get(), &descriptor, fpd_, geometry_, source_, cache_, request_,
                               pixelFormat_.get());
}

uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::GenerateGainPart()
{
    const uint32_t valid = GetValidFrameCount(kTemplateGain);
    // Without must_whole_images_every_group a single filled slot is enough to go on; with it,
    // every slot of both halves must be filled.
    if (valid == 0 || (request_->must_whole_images_every_group != 0 && valid != GetTotalFrameCount(kTemplateGain)))
        return kPortableIncomplete;
    SaveGainData descriptor;
    descriptor.group = group_.get();
    return GenerateGainTemplate(&descriptor, fpd_, geometry_, source_, cache_, request_, pixelFormat_.get(), nullptr);
}

// Stores the pairs that are not yet on file, then hands over to the defect search. Completeness is
// required whatever must_whole_images_every_group says, and it is tested pair by pair, so pairs
// before a gap are already written when kPortableIncomplete comes back.
uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::GenerateDefectPart()
{
    const uint32_t h = Half();
    const bool factory = request_->defect_type == kDefectTypeFactory;
    for (uint32_t i = 0; i < h; ++i) {
        uint32_t& light = frameStates_[i];
        // With 8 frames, pair 1 consists of slots 1 and 5.
        uint32_t& dark = frameStates_[i + h];
        if (light == kFrameMissing || dark == kFrameMissing)
            return kPortableIncomplete;
        if (light == kFrameSaved && dark == kFrameSaved)
            continue;
        const uint32_t saved = SaveDefectFrames(group_->GetFrame(i, false), group_->GetFrame(i, true), i, factory, fpd_,
                                                geometry_, pixelFormat_.get());
        if (saved != kPortableOk)
            return saved;
        // Marked only after a successful save: a repeated call skips the finished pairs and
        // resumes at the one that failed.
        light = dark = kFrameSaved;
    }
    return EngineDefectSearchOrRefusal(source_);
}

uint32_t TemplateGenerationOfConciseOffsetAndGainAndDefect::LoadExistImageFile(void* image, uint32_t bytes,
                                                                               uint32_t index,
                                                                               PortableImageResult* result)
{
    if (base_ == nullptr)
        return kPortableNotReady;
    // The index names a pair, not a slot, hence the limit of Half(). The buffer size matters only
    // when the caller wants the image back.
    if ((image != nullptr && bytes < FrameBytes()) || index >= Half())
        return kPortableInvalidArgument;
    std::vector<uint8_t> light, dark;
    // Both frames are loaded before anything is changed, so a failed load leaves the slots and
    // their states as they were.
    if (const uint32_t loaded = LoadPair(index, light, dark); loaded != kPortableOk)
        return loaded;
    group_->CopyFrame(index, light.data(), false);
    group_->CopyFrame(index, dark.data(), true);
    // The pair came from the stored files, so the defect part need not write it again.
    frameStates_[index] = frameStates_[index + Half()] = kFrameSaved;
    if (image != nullptr)
        PreprocessLoadedPair(image, result, light, dark);
    return kPortableOk;
}

} // namespace vexa_calib_portable
