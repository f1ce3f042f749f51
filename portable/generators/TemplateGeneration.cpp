// The generator base: configuration, request checks, frame buffers and the appliers it corrects with.
#include "portable/generators/TemplateGeneration.h"

#include <string>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/LibraryForms.h"
#include "portable/core/ParamSetting.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/core/TemplateKinds.h"
#include "portable/corrections/DoGainData.h"
#include "portable/corrections/TemplateApplyingOfDefect.h"
#include "portable/corrections/TemplateApplyingOfGain.h"
#include "portable/corrections/TemplateApplyingOfOffset.h"
#include "portable/files/TemplatePath.h"

namespace vexa_calib_portable {

namespace {

// Prepares what the concrete template generators share: it validates a request, reads the
// configuration, allocates the frame buffers and loads the appliers that correct frames. Init
// drives this in a fixed order, because the loading steps read the pointers, configuration and
// pixel format stored just before them. The pixel format doubles as the mark of an initialised
// object, and Release clears it. Selection, loading and counting of images have only placeholder
// answers here, for generators that do not override them.
constexpr uint32_t kDefectTypeLive = 5;
constexpr uint32_t kDefectTypeLiveMerged = 8;

bool Has(uint64_t items, TemplateKind kind)
{
    // Tests for a shared bit: items of 6 contain kind 4 but not kind 1.
    return (items & kind) != 0;
}

} // namespace

// Starts from the defaults, overlays the settings if there is a source, and then resolves the key
// area if there is a geometry. Either pointer may be null, and its step is then skipped.
void ReadGenerationConfig(GenerationConfig* config, const ParamSetting* source, const ImageSizeMode* geometry)
{
    if (config == nullptr)
        return;
    *config = GenerationConfig{};
    if (source != nullptr) {
        bool flag = false;
        source->GetDouble(&config->base, "Cfg_Base", "offset", "");
        // The flag is copied only when the read succeeds, so a failed read keeps the default of 0.
        if (source->GetBool(&flag, "Cfg_EnableCalcAvgValueOfImage", "else", ""))
            config->calcAvgValueOfImage = flag ? 1 : 0;
        source->GetInt(&config->keyAreaBeginX, "Cfg_DefKeyAreaBeginX", "else", "");
        source->GetInt(&config->keyAreaBeginY, "Cfg_DefKeyAreaBeginY", "else", "");
        source->GetInt(&config->keyAreaEndX, "Cfg_DefKeyAreaEndX", "else", "");
        source->GetInt(&config->keyAreaEndY, "Cfg_DefKeyAreaEndY", "else", "");
    }
    if (geometry != nullptr) {
        // The resolver works in place on unsigned values, so the default of -1 goes in as
        // 4294967295 and the results are cast back. It runs without a source too, so that the
        // defaults are resolved as well.
        auto x0 = static_cast<uint32_t>(config->keyAreaBeginX), y0 = static_cast<uint32_t>(config->keyAreaBeginY);
        auto x1 = static_cast<uint32_t>(config->keyAreaEndX), y1 = static_cast<uint32_t>(config->keyAreaEndY);
        geometry->ResolveKeyAreaValues(x0, y0, x1, y1);
        config->keyAreaBeginX = static_cast<int32_t>(x0);
        config->keyAreaBeginY = static_cast<int32_t>(y0);
        config->keyAreaEndX = static_cast<int32_t>(x1);
        config->keyAreaEndY = static_cast<int32_t>(y1);
    }
    bool flag = false;
    if (source != nullptr && source->GetBool(&flag, "Cfg_EnableFinalImageAvg", "else", ""))
        config->finalImageAvg = flag ? 1 : 0;
}

TemplateGeneration::TemplateGeneration() = default;

TemplateGeneration::~TemplateGeneration()
{
    // The qualified name makes it plain that only the base's own cleanup runs here; in a
    // destructor the derived part is already gone, so a derived Release has to be called earlier.
    TemplateGeneration::Release();
}

// Checks the request on its own, without touching the object, so Init can refuse it before
// anything is stored. Gain type and defect type are tested separately, and both have to fit the
// template routine.
uint32_t TemplateGeneration::CheckRequest(const GenerationParams& request) const
{
    if (request.group_count_of_data == 0 || request.image_count_of_group == 0)
        return kPortableInvalidArgument;
    // Light and dark halves need an even count: 6 images split into 3 and 3, while 5 are refused.
    if (request.group_has_two_half_light_and_dark != 0 && request.image_count_of_group % 2 != 0)
        return kPortableInvalidArgument;
    const uint32_t routine = request.template_routine;
    switch (request.gain_type) {
    case kGainTypePlain:
    case kGainTypeShading:
    case kGainTypeGainAndShading: break;
    // A factory gain is accepted only in the two routines named here, and the concise two-frame
    // gain below only in its own routine.
    case kGainTypeFactory:
        if (routine != kRoutineGain && routine != kRoutineFactoryGain)
            return kPortableInvalidArgument;
        break;
    case kGainTypeConciseTwoFrames:
        if (routine != kRoutineConciseOffsetGainAndDefect)
            return kPortableInvalidArgument;
        break;
    default: return kPortableInvalidArgument;
    }
    switch (request.defect_type) {
    case 0:
    case kDefectTypeLive:
    case kDefectTypeLiveMerged: break;
    case kDefectTypeFactory:
        if (routine != kRoutineFactoryDefect && routine != kRoutineDefect && routine != kRoutineSequenceGainAndDefect)
            return kPortableInvalidArgument;
        break;
    default: return kPortableInvalidArgument;
    }
    return kPortableOk;
}

// Gives 0 before Init and after Release, so callers can use it as a test for a usable size. It
// counts the geometry's pixels, whereas the frame buffers are sized from the cache's pixel count.
uint64_t TemplateGeneration::FrameBytes() const
{
    return geometry_ != nullptr && pixelFormat_ != nullptr ? geometry_->GetPixelCount() * pixelFormat_->bytesPerPixel
                                                           : 0;
}

// Needs the cache and the pixel format, so it may only run once Init has set both. A second call
// replaces the earlier buffer.
void TemplateGeneration::AllocateDarkFrame()
{
    darkFrame_ = std::make_unique<MultiplePartImageBuf>();
    darkFrame_->Allocate(cache_->pixelCount * pixelFormat_->bytesPerPixel, cache_->partCount, true, true);
}

// The wants flags have to be set before this call, since they decide which buffers and appliers
// are made. The arguments are kept as plain pointers and must stay alive until Release; only the
// source may be null. A failure while loading leaves the object marked as initialised, so Release
// has to come before another attempt.
uint32_t TemplateGeneration::Init(FpdParams* fpd, ImageSizeMode* geometry, ParamSetting* source,
                                  GenerationParams* request, InnerCacheParams* cache)
{
    if (pixelFormat_ != nullptr)
        return kPortableNotReady;
    if (fpd == nullptr || geometry == nullptr || request == nullptr || cache == nullptr)
        return kPortableInvalidArgument;
    if (const uint32_t checked = CheckRequest(*request); checked != kPortableOk)
        return checked;

    config_ = std::make_unique<GenerationConfig>();
    ReadGenerationConfig(config_.get(), source, geometry);
    fpd_ = fpd;
    geometry_ = geometry;
    source_ = source;
    request_ = request;
    cache_ = cache;
    pixelFormat_ =
        std::make_unique<PixelTypeInfo>(fpd->values[FpdParams::kPixelType], fpd->values[FpdParams::kBitDepth]);

    const uint64_t partBytes = cache->pixelCount * pixelFormat_->bytesPerPixel;
    if (wantsLightFrame_) {
        lightFrame_ = std::make_unique<MultiplePartImageBuf>();
        lightFrame_->Allocate(partBytes, cache->partCount, true, true);
    }
    if (wantsDarkFrame_)
        AllocateDarkFrame();

    const uint64_t items = request->apply_template_items;
    const bool portable = request->use_portable_pipeline != 0;
    // Making a factory gain or a factory defect switches off both of these corrections, not just
    // the matching one. The factory offset has its own condition: it depends on the offset type
    // and needs the bt flag.
    const bool factoryRoutes = request->gain_type != kGainTypeFactory && request->defect_type != kDefectTypeFactory;
    appliesFactoryOffset_ = portable && fpd->flags[FpdParams::kFactoryAtBt] != 0 &&
                            request->offset_type != kOffsetTypeFactory && Has(items, kTemplateFactoryOffset);
    appliesFactoryGain_ = portable && factoryRoutes && Has(items, kTemplateFactoryGain);
    appliesFactoryDefect_ = portable && factoryRoutes && Has(items, kTemplateFactoryDefect);
    if (appliesFactoryOffset_ || appliesFactoryGain_ || appliesFactoryDefect_)
        if (const uint32_t loaded = LoadFactoryCorrection(); loaded != kPortableOk)
            return loaded;
    return LoadOwnAppliers();
}

// Loads the factory offset and gain first, then sets up the library of each part with that part's
// gain planes and defect file. Load failures are all reported as kPortableOtherProduct, whatever
// the applier returned. A failure at a later part does not undo the set-up of earlier ones.
uint32_t TemplateGeneration::LoadFactoryCorrection()
{
    if (appliesFactoryOffset_) {
        factoryOffsetApplier_ = std::make_unique<TemplateApplyingOfOffset>();
        const TemplateApplyingArgs args(kTemplateFactoryOffset, fpd_, geometry_, source_, cache_, 0, 0);
        if (factoryOffsetApplier_->Load(&args) != kPortableOk) {
            factoryOffsetApplier_.reset();
            return kPortableOtherProduct;
        }
    }
    if (appliesFactoryGain_) {
        factoryGainApplier_ = std::make_unique<TemplateApplyingOfGain>();
        const TemplateApplyingArgs args(kTemplateFactoryGain, fpd_, geometry_, source_, cache_, 0, 0);
        if (factoryGainApplier_->Load(&args) != kPortableOk)
            return kPortableOtherProduct;
    }
    for (uint32_t i = 0; i < cache_->partCount; ++i) {
        PhysicalLibrary* library = cache_->Library(i);
        if (library == nullptr || !library->IsLoaded())
            return kPortableNotReady;
        std::string defectPath;
        if (appliesFactoryDefect_) {
            const uint8_t partNumber = i < cache_->parts.size() ? cache_->parts[i] : 0;
            TemplatePathQuery query(&defectPath, kTemplateFactoryDefect, partNumber, 0, 0, 0);
            TemplatePathOfDefect().BuildPath(&query, fpd_, geometry_, nullptr);
            // A missing defect file is caught here, before the library of this part is set up with
            // its path.
            if (!FileExists(defectPath))
                return kPortableOtherProduct;
        }
        // Without the factory gain the library gets null planes, null targets and a plane count of
        // 0, so the three arguments always agree.
        const DoGainData* gain = factoryGainApplier_ != nullptr ? factoryGainApplier_->GetGainData(i) : nullptr;
        const int result = OriginalImageCorrectionInit2(
            *library, fpd_, geometry_->GetSizeParams(), geometry_->GetWidth(), geometry_->GetHeight(), config_->base,
            gain != nullptr ? gain->GetGainPlanes() : nullptr,
            gain != nullptr ? static_cast<const uint16_t*>(gain->GetTargetValues()) : nullptr,
            gain != nullptr ? gain->GetPlaneCount() : 0, defectPath);
        if (result != 0)
            return static_cast<uint32_t>(result);
    }
    return kPortableOk;
}

// Loads the generator's own appliers, where a missing template is mostly tolerated: the pointer
// goes back to null and the result is still success, so users must test it. Only gain types and
// defect cases that cannot do without the factory template end in an error.
uint32_t TemplateGeneration::LoadOwnAppliers()
{
    const GenerationParams& request = *request_;
    // Load takes a pointer, so the callers below keep the returned arguments in a named local for
    // the length of the call.
    const auto args = [&](uint32_t code) { return TemplateApplyingArgs(code, fpd_, geometry_, source_, cache_, 0, 0); };
    if (wantsOffsetApplier_) {
        offsetApplier_ = std::make_unique<TemplateApplyingOfOffset>();
        // Making either a factory gain or a factory defect selects the factory offset; all other
        // requests use the ordinary one.
        const bool factory = request.gain_type == kGainTypeFactory || request.defect_type == kDefectTypeFactory;
        const TemplateApplyingArgs a = args(factory ? kTemplateFactoryOffset : kTemplateOffset);
        if (offsetApplier_->Load(&a) != kPortableOk)
            offsetApplier_.reset();
    }
    if (wantsGainApplier_) {
        gainApplier_ = std::make_unique<TemplateApplyingOfGain>();
        const TemplateApplyingArgs factory = args(kTemplateFactoryGain);
        if (gainApplier_->Load(&factory) != kPortableOk) {
            const uint32_t type = request.gain_type;
            // These three gain types are calculated from a factory gain, so the ordinary gain is
            // no substitute and the load fails at once.
            if (type == kGainTypeShading || type == kGainTypeGainAndShading || type == kGainTypeConciseTwoFrames) {
                gainApplier_.reset();
                return kPortableOtherProduct;
            }
            // The same applier is reused for the second attempt, so whatever the failed load left
            // behind is released first.
            gainApplier_->Release();
            const TemplateApplyingArgs own = args(kTemplateGain);
            if (gainApplier_->Load(&own) != kPortableOk)
                gainApplier_.reset();
        }
    }
    if (wantsDefectApplier_) {
        defectApplier_ = std::make_unique<TemplateApplyingOfDefect>();
        const TemplateApplyingArgs factory = args(kTemplateFactoryDefect);
        if (defectApplier_->Load(&factory) != kPortableOk) {
            const bool live = request.defect_type == kDefectTypeLive || request.defect_type == kDefectTypeLiveMerged;
            // Both conditions must hold: a live defect type in another routine still falls back to
            // the ordinary defect template.
            if (live && request.template_routine == kRoutineConciseOffsetGainAndDefect) {
                defectApplier_.reset();
                return kPortableOtherProduct;
            }
            defectApplier_->Release();
            const TemplateApplyingArgs own = args(kTemplateDefect);
            if (defectApplier_->Load(&own) != kPortableOk)
                defectApplier_.reset();
        }
    }
    return kPortableOk;
}

// Clearing the pixel format makes IsInitialised false and lets Init run again. Repeated calls do
// no harm, because resetting an empty pointer does nothing. The borrowed objects are only
// forgotten, not deleted.
void TemplateGeneration::Release()
{
    config_.reset();
    pixelFormat_.reset();
    fpd_ = nullptr;
    geometry_ = nullptr;
    source_ = nullptr;
    request_ = nullptr;
    lightFrame_.reset();
    darkFrame_.reset();
    factoryOffsetApplier_.reset();
    factoryGainApplier_.reset();
    offsetApplier_.reset();
    gainApplier_.reset();
    defectApplier_.reset();
}

// Base answer for generators without image selection: the arguments are ignored and nothing
// changes.
uint32_t TemplateGeneration::SelectLastImage(uint32_t, uint32_t)
{
    return kPortableNotReady;
}

uint32_t TemplateGeneration::UnselectImageGroup(uint32_t, bool, bool)
{
    return kPortableNotReady;
}

uint32_t TemplateGeneration::LoadExistImageFile(void*, uint32_t, uint32_t, PortableImageResult*)
{
    return kPortableNotReady;
}

// Reports zero frames for any kind until a derived generator supplies a real count.
uint32_t TemplateGeneration::GetValidFrameCount(TemplateKind)
{
    return 0;
}

uint32_t TemplateGeneration::GetTotalFrameCount(TemplateKind)
{
    return 0;
}

} // namespace vexa_calib_portable
