#pragma once
// What an applier's Load receives: the template to load and the set-up it is loaded for.
#include <cstdint>

#include "PortableRecords.h"

namespace vexa_calib_portable {

class ImageSizeMode;
class ParamSetting;
class InnerCacheParams;
class PortableCalibration;

struct TemplateApplyingArgs {
    uint32_t templateCode = 0;         // TemplateKind of the template to load
    FpdParams* fpd = nullptr;          // not owned
    ImageSizeMode* geometry = nullptr; // not owned
    ParamSetting* setting = nullptr;   // not owned
    InnerCacheParams* cache = nullptr; // not owned
    uint8_t reserved = 0;              // always 0
    uint8_t singleEnergyIndex = 0;     // 0: one worker per part of the cache; else one part of this energy

    TemplateApplyingArgs() = default;
    TemplateApplyingArgs(uint32_t code, FpdParams* detector, ImageSizeMode* size, ParamSetting* source,
                         InnerCacheParams* parts, uint8_t reservedByte, uint8_t singleEnergy)
        : templateCode(code), fpd(detector), geometry(size), setting(source), cache(parts), reserved(reservedByte),
          singleEnergyIndex(singleEnergy)
    {}
    // The four pointers from the facade (all null for a null facade); defined with the facade.
    TemplateApplyingArgs(PortableCalibration* facade, uint32_t code, uint8_t singleEnergy);
};

} // namespace vexa_calib_portable
