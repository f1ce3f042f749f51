/*
 * Works out how many image parts an applier has to load and which energy index belongs to each,
 * either from one index given in the arguments or from the cache's list.
 */
#include "portable/corrections/ApplierParts.h"

#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/TemplateApplyingArgs.h"

namespace vexa_calib_portable {

bool ApplierParts::Of(const TemplateApplyingArgs& args)
{
    if (args.fpd == nullptr || args.geometry == nullptr)
        return false;
    // Already written when a missing cache makes the call return false, so the fields count only
    // after true.
    width = args.geometry->GetWidth();
    height = args.geometry->GetHeight();
    if (args.singleEnergyIndex != 0) {
        count = 1;
        return true;
    }
    if (args.cache == nullptr)
        return false;
    // The smaller count keeps each part number inside the list: partCount 4 with 3 entries gives
    // 3.
    count = static_cast<uint32_t>(args.cache->parts.size() < args.cache->partCount ? args.cache->parts.size()
                                                                                   : args.cache->partCount);
    return true;
}

uint8_t ApplierParts::EnergyOf(const TemplateApplyingArgs& args, uint32_t part) const
{
    if (args.singleEnergyIndex != 0)
        return args.singleEnergyIndex;
    return args.cache != nullptr && part < args.cache->parts.size() ? args.cache->parts[part] : 0;
}

} // namespace vexa_calib_portable
