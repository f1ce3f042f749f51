// Template names through the facade, and the applier arguments taken from its current set.
#include <memory>

#include "portable/PortableCalibration.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/core/TemplateKinds.h"
#include "portable/files/TemplatePath.h"

namespace vexa_calib_portable {

PortableResult PortableCalibration::GetTemplatePath(TemplatePathQuery* query, const uint32_t* override)
{
    if (query == nullptr)
        return kPortableInvalidArgument;
    if (GetFpdParams() == nullptr || GetImageSizeMode() == nullptr)
        return kPortableNotReady;
    std::unique_ptr<TemplatePath> path;
    switch (query->kind) {
    case 1: path = std::make_unique<TemplatePathOfOffset>(); break;
    case 2:
    case 16: path = std::make_unique<TemplatePathOfGain>(); break;
    case 4:
    case 64: path = std::make_unique<TemplatePathOfDefect>(); break;
    default: return kPortableInvalidArgument;
    }
    path->BuildPath(query, GetFpdParams(), GetImageSizeMode(), override);
    return kPortableOk;
}

TemplateApplyingArgs::TemplateApplyingArgs(PortableCalibration* facade, uint32_t code, uint8_t singleEnergy)
    : templateCode(code), singleEnergyIndex(singleEnergy)
{
    if (facade == nullptr)
        return;
    fpd = facade->GetFpdParams();
    geometry = facade->GetImageSizeMode();
    setting = facade->GetParamSetting();
    cache = facade->GetInnerCacheParams();
}

} // namespace vexa_calib_portable
