// The generation half of the facade: the generator of a routine and the generation set it works with.
#include <algorithm>
#include <stdexcept>

#include "portable/PortableCalibration.h"
#include "portable/PostProcessConfig.h"
#include "portable/core/GenerationRequest.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/generators/TemplateGenerationOfConciseOffsetAndGainAndDefect.h"
#include "portable/generators/TemplateGenerationOfDefect.h"
#include "portable/generators/TemplateGenerationOfGain.h"
#include "portable/generators/TemplateGenerationOfOffset.h"
#include "portable/generators/TemplateGenerationOfSequenceGainAndDefect.h"

namespace vexa_calib_portable {

namespace {

// Opens a generation: creates the generator for the requested routine, fills the generation set
// through the setters shared with image calibration, and passes the set's records to the generator
// as raw pointers. The set owns those records, so it has to outlive the generator. A refused step
// or a standard exception during preparation runs EndGeneration, which leaves the facade ready for
// another attempt.
std::unique_ptr<TemplateGeneration> MakeGenerator(uint32_t routine)
{
    switch (routine) {
    case 1: return std::make_unique<TemplateGenerationOfOffset>();
    case 2:
    case 3: return std::make_unique<TemplateGenerationOfGain>();
    case 4:
    case 5: return std::make_unique<TemplateGenerationOfDefect>();
    case 7: return std::make_unique<TemplateGenerationOfSequenceGainAndDefect>();
    case 9: return std::make_unique<TemplateGenerationOfConciseOffsetAndGainAndDefect>();
    // Numbers without a case, such as 6 and 8, yield null, which PrepareGeneration reports as an
    // invalid argument.
    default: return nullptr;
    }
}

} // namespace

PortableResult PortableCalibration::PrepareGeneration(const GenerationParams* request, const FpdParams* fpd,
                                                      const SizeParams* size, ParamSetting* source, CLog* log)
{
    if (generator_ != nullptr)
        return kPortableNotReady;
    if (request == nullptr)
        return kPortableInvalidArgument;
    // Must precede the setters: a non-null generator_ is what makes Current() name the generation
    // set. Otherwise they would overwrite the applying set.
    generator_ = MakeGenerator(request->template_routine);
    if (generator_ == nullptr)
        return kPortableInvalidArgument;
    try {
        const PortableResult r = PrepareGenerationSteps(request, fpd, size, source, log);
        if (r != kPortableOk)
            EndGeneration();
        return r;
    } catch (const std::exception& e) {
        // Without this the half-prepared generator would stay, and the next preparation would
        // answer not ready.
        EndGeneration();
        throw std::runtime_error(e.what());
    }
}

PortableResult PortableCalibration::PrepareGenerationSteps(const GenerationParams* request, const FpdParams* fpd,
                                                           const SizeParams* size, ParamSetting* source, CLog* log)
{
    PortableResult r = SetDetectorRecords(fpd, size, source, log);
    if (r == kPortableOk)
        r = SetGenerationParams(request);
    // Comes last because Init is handed the pointers the earlier steps filled in.
    if (r == kPortableOk)
        r = generator_->Init(generation_.fpd.get(), generation_.geometry.get(), generation_.setting,
                             generation_.request.get(), generation_.cache.get());
    return r;
}

PortableResult PortableCalibration::SetGenerationParams(const GenerationParams* request)
{
    if (request == nullptr)
        return kPortableInvalidArgument;
    auto copy = std::make_unique<GenerationParams>();
    CopyGenerationParams(copy.get(), request);
    // Normalising reads the generation's detector record, so SetFpdParams has to run first. The
    // held request is replaced only once the copy is complete.
    NormaliseGenerationParams(copy.get(), generation_.fpd.get());
    generation_.request = std::move(copy);
    return kPortableOk;
}

void PortableCalibration::EndGeneration()
{
    // Goes first, as it was given raw pointers to the records deleted below. From here on
    // Current() names the applying set.
    generator_.reset();
    generation_.request.reset();
    generation_.buffer.clear();
    // clear() alone keeps the capacity; this asks for the memory back.
    generation_.buffer.shrink_to_fit();
    generation_.cache.reset();
    generation_.post.reset();
    generation_.geometry.reset();
    generation_.fpd.reset();
    // Not owned, so it is only forgotten.
    generation_.setting = nullptr;
}

void PortableCalibration::SetGainData(DoGainData* gainData, uint32_t lentWorkers)
{
    InnerCacheParams* cache = generation_.cache.get();
    // The workers are stored in the generation's cache, so a call before PrepareGeneration has no
    // effect.
    if (cache == nullptr)
        return;
    cache->gainData = gainData;
    // The count has to fit one byte: 300 becomes 255, whereas a bare cast of 256 would give 0.
    // Null gain data always counts as no workers.
    cache->gainDataFlag = gainData == nullptr ? 0 : static_cast<uint8_t>(std::min<uint32_t>(lentWorkers, 255));
}

uint32_t PortableCalibration::GetTemplateRoutine()
{
    // Read from the normalised copy, not from the caller's request.
    return generation_.request != nullptr ? generation_.request->template_routine : 0;
}

uint32_t PortableCalibration::GetValidFrameCount(TemplateKind kind)
{
    return generator_ != nullptr ? generator_->GetValidFrameCount(kind) : 0;
}

uint32_t PortableCalibration::GetTotalFrameCount(TemplateKind kind)
{
    return generator_ != nullptr ? generator_->GetTotalFrameCount(kind) : 0;
}

} // namespace vexa_calib_portable
