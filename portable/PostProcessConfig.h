#pragma once
// Settings of the facade's post-processing of a corrected frame: low clipping, the dummy border fill,
// the chamfer, and the two averages that travel back to the host.
#include <cstdint>

namespace vexa_calib_portable {

class ImageSizeMode;
class ParamSetting;

struct PostProcessConfig {
    bool EnableCalcAvgValueOfImage = false; // else / Cfg_EnableCalcAvgValueOfImage
    bool EnableFullField = false;           // else / Cfg_EnableFullField
    bool EnableFillDummy = false;           // else / Cfg_EnableFillDummy
    uint32_t KeyAreaBeginX = 0xFFFFFFFF;    // else / Cfg_DefKeyArea*; output coordinates once loaded
    uint32_t KeyAreaBeginY = 0xFFFFFFFF;
    uint32_t KeyAreaEndX = 0xFFFFFFFF;
    uint32_t KeyAreaEndY = 0xFFFFFFFF;
    bool EnableLowClipping = false;    // clipping / Cfg_EnableLowClipping
    int32_t LowClippingValue = 0;      // clipping / Cfg_LowClippingValue
    bool EnableFillChamfering = false; // else / Cfg_EnableFillChamfering
    uint32_t ChamferingLength = 0;     // else / Cfg_ChamferingLength
    bool EnableFinalImageAvg = false;  // else / Cfg_EnableFinalImageAvg
};

// Defaults, then the keys through source (absent keys keep the defaults). With EnableFullField the
// non-full-field borders go into the geometry; the key area is resolved into output coordinates.
void LoadPostProcessConfig(PostProcessConfig* config, const ParamSetting* source, ImageSizeMode* geometry);

} // namespace vexa_calib_portable
