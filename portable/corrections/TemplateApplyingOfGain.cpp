/*
 * Corrects the gain of a frame through one worker per image part, each filled from that part's
 * gain template. Load reads the configuration, creates the workers and fills them in part order;
 * Apply picks a worker by part index and passes it the settings held in config_. The two free
 * functions at the end turn the configuration and the per-frame arguments into the clipping value
 * and the extra lane count that the worker receives.
 */
#include "portable/corrections/TemplateApplyingOfGain.h"

#include "portable/core/InnerCacheParams.h"
#include "portable/core/PortableResult.h"
#include "portable/corrections/GainKernels.h"
#include "portable/corrections/ApplierParts.h"
#include "portable/corrections/GainWorkerLoading.h"
#include "portable/files/GainTemplateFile.h"

namespace vexa_calib_portable {

TemplateApplyingOfGain::~TemplateApplyingOfGain()
{
    TemplateApplyingOfGain::Release();
}

uint32_t TemplateApplyingOfGain::Load(const TemplateApplyingArgs* args)
{
    if (args == nullptr)
        return kPortableInvalidArgument;
    // With a matching key the workers keep their template data, so changed settings take effect
    // without reading the files again.
    if (config_ != nullptr && LoadKeyMatches(args)) {
        ReadGainApplyConfig(config_.get(), args->setting);
        return kPortableOk;
    }
    ApplierParts parts;
    if (!parts.Of(*args))
        return kPortableInvalidArgument;
    const PixelTypeInfo format(args->fpd->values[FpdParams::kPixelType], args->fpd->values[FpdParams::kBitDepth]);

    Release();
    config_ = std::make_unique<GainApplyConfig>();
    ReadGainApplyConfig(config_.get(), args->setting);
    workers_.resize(parts.count);
    for (auto& w : workers_)
        w = std::make_unique<DoGainData>();

    const uint64_t pixels = uint64_t{parts.width} * parts.height;
    for (uint32_t i = 0; i < parts.count; ++i) {
        GainTemplatePart part;
        if (const uint32_t r =
                OpenGainTemplate(part, *args, args->templateCode, parts.EnergyOf(*args, i), parts.width, parts.height);
            r != kPortableOk)
            return r;
        if (const uint32_t r = LoadGainWorker(*workers_[i], part, format, pixels, part.planeCount); r != kPortableOk)
            return r;
    }
    // Stored only after the last part has loaded. Release dropped the old key, so a Load that
    // returned early leaves none behind and cannot pass for a finished one.
    StoreLoadKey(args);
    return kPortableOk;
}

void TemplateApplyingOfGain::Release()
{
    workers_.clear();
    config_.reset();
    loadKey_.reset();
}

uint32_t TemplateApplyingOfGain::Apply(void* frame, const ApplyTemplateArgs* args)
{
    // Null arguments select part 0 and the default-constructed record below.
    const uint32_t part = args != nullptr ? args->partIndex : 0;
    if (config_ == nullptr || part >= workers_.size() || workers_[part] == nullptr)
        return kPortableTemplateMissing;
    const ApplyTemplateArgs none;
    workers_[part]->Apply(frame, config_->method, config_->base, SelectedClipping(*config_, args ? *args : none),
                          config_->automaticLanes, ExtraLanes(*config_));
    return kPortableOk;
}

DoGainData* TemplateApplyingOfGain::GetGainData(uint32_t part)
{
    return part < workers_.size() ? workers_[part].get() : nullptr;
}

double SelectedClipping(const GainApplyConfig& config, const ApplyTemplateArgs& args)
{
    if (args.clippingOn == 0)
        return 0.0;
    return args.usePreClipping != 0 ? config.preClippingValue : config.postClippingValue;
}

uint32_t ExtraLanes(const GainApplyConfig& config)
{
    // Tested before the cast: a count of -1 would pass the signed comparison below and turn into
    // 4294967295 lanes.
    if (config.laneCount <= 0)
        return 0;
    return config.laneCount < static_cast<int32_t>(kMaxGainThreads) ? static_cast<uint32_t>(config.laneCount)
                                                                    : kMaxGainThreads;
}

} // namespace vexa_calib_portable
