/*
 * Applies gain correction per image part, where the kind found in the part's gain template decides
 * how its worker is filled. An ordinary gain fills the worker from that one file; a shading
 * template needs a second file, the factory gain of the same energy, whose planes and targets are
 * added to the same worker. Load rebuilds the configuration and all workers on each call, and all
 * parts must share one gain kind. Apply then hands the frame to the worker of the requested part
 * with the settings from config_.
 */
#include "portable/corrections/TemplateApplyingOfGainFactoryAndShading.h"

#include "portable/core/PortableResult.h"
#include "portable/core/TemplateKinds.h"
#include "portable/corrections/ApplierParts.h"
#include "portable/corrections/GainWorkerLoading.h"
#include "portable/files/GainTemplateFile.h"
#include "portable/corrections/TemplateApplyingOfGain.h"

namespace vexa_calib_portable {

namespace {

// Scale of the factor field: 21 fractional bits.
constexpr double kFactorScale = 1.0 / 2097152.0;

bool OrdinaryGainKind(uint8_t kind)
{
    return kind == 0 || kind == 1 || kind == 4;
}

} // namespace

TemplateApplyingOfGainFactoryAndShading::~TemplateApplyingOfGainFactoryAndShading()
{
    TemplateApplyingOfGainFactoryAndShading::Release();
}

uint32_t TemplateApplyingOfGainFactoryAndShading::Load(const TemplateApplyingArgs* args)
{
    if (args == nullptr)
        return kPortableInvalidArgument;
    ApplierParts parts;
    if (!parts.Of(*args))
        return kPortableInvalidArgument;
    const PixelTypeInfo format(args->fpd->values[FpdParams::kPixelType], args->fpd->values[FpdParams::kBitDepth]);

    Release();
    config_ = std::make_unique<ShadingApplyConfig>();
    ReadShadingThreshold(config_.get(), args->setting);
    workers_.resize(parts.count);
    for (auto& w : workers_)
        w = std::make_unique<DoGainFactoryAndShadingData>();

    const uint64_t pixels = uint64_t{parts.width} * parts.height;
    uint8_t firstKind = 0;
    for (uint32_t i = 0; i < parts.count; ++i) {
        const uint8_t energy = parts.EnergyOf(*args, i);
        GainTemplatePart shading;
        if (const uint32_t r = OpenGainTemplate(shading, *args, kTemplateGain, energy, parts.width, parts.height);
            r != kPortableOk)
            return r;
        const uint8_t kind = shading.gainKind;
        // Part 0 fixes the kind for the whole set. With kind 3 in part 0 and kind 1 in part 1, the
        // loop ends at part 1 with a mismatch, even though either kind alone is accepted.
        if (i == 0)
            firstKind = kind;
        else if (kind != firstKind)
            return kPortableFileMismatch;
        if (kind != kGainKindShading && !OrdinaryGainKind(kind))
            return kPortableFileMismatch;
        DoGainFactoryAndShadingData& worker = *workers_[i];
        const uint32_t loaded = kind == kGainKindShading
                                    ? LoadShadingWorker(worker, shading, format, pixels)
                                    : LoadGainWorker(worker, shading, format, pixels, shading.planeCount);
        if (loaded != kPortableOk)
            return loaded;
        // An ordinary gain is complete here, so no factory file has to exist for it.
        if (kind != kGainKindShading)
            continue;

        // From here on the part is a shading template. Its factor field is fixed-point and is
        // scaled further down: a stored 1048576 becomes 0.5, and 2097152 becomes 1.0.
        GainTemplatePart factory;
        if (const uint32_t r =
                OpenGainTemplate(factory, *args, kTemplateFactoryGain, energy, parts.width, parts.height);
            r != kPortableOk)
            return r;
        const uint32_t factoryPlanes = factory.planeCount;
        // The plane count comes from the file, so its range is checked before it is used to locate
        // the planes and to size the loop over the targets. A factory file that is itself a
        // shading template is refused.
        if (factory.gainKind == kGainKindShading || factoryPlanes == 0 || factoryPlanes > kMaxGainPlanes)
            return kPortableFileMismatch;
        const void* data = factory.Planes(factoryPlanes, format.bytesPerPixel);
        if (data == nullptr)
            return kPortableFileMismatch;
        // The factor is the shading template's, where the gain template writer stores it.
        worker.SetShadingParams(shading.factorField * kFactorScale, config_->threshold);
        worker.LoadFactoryGain(&format, pixels, factoryPlanes);
        worker.CopyFactoryGainData(data, factory.rowWidth, factory.offset, factory.sourceStride,
                                   factory.sourcePlaneSize);
        for (uint32_t k = 0; k < factoryPlanes; ++k) {
            // The target goes through a 32-bit local because the setter takes its address.
            const uint32_t target = factory.file.GetU16Item(kGainItemTarget, k);
            worker.SetFactoryGainTarget(&target, k);
        }
    }
    return kPortableOk;
}

void TemplateApplyingOfGainFactoryAndShading::Release()
{
    workers_.clear();
    config_.reset();
}

uint32_t TemplateApplyingOfGainFactoryAndShading::Apply(void* frame, const ApplyTemplateArgs* args)
{
    const uint32_t part = args != nullptr ? args->partIndex : 0;
    if (config_ == nullptr || part >= workers_.size() || workers_[part] == nullptr)
        return kPortableTemplateMissing;
    const ApplyTemplateArgs none;
    workers_[part]->Apply(frame, config_->method, config_->base, SelectedClipping(*config_, args ? *args : none),
                          config_->automaticLanes, ExtraLanes(*config_));
    return kPortableOk;
}

} // namespace vexa_calib_portable
