#pragma once
// Settings of the appliers and template writers, read from calib.ini through a ParamSetting. Every reader sets
// each field to its default and then reads; an absent key (or a null source) leaves the default. Values are stored
// as read; a value used as a count, size or step is bounded where it is used.
#include <cstdint>

#include "portable/core/ImageRectArea.h"

namespace vexa_calib_portable {

class ParamSetting;
class ImageSizeMode;

struct GainApplyConfig {
    double base = 100.0;            // "offset" "Cfg_Base"
    uint32_t method = 0;            // "gain" "Cfg_MethodOfMultiGain": 1 by targets, 2 both ends through the base
    bool automaticLanes = false;    // "parellel" "Cfg_AutoParellelLanesOfGain"
    int32_t laneCount = 4;          // "parellel" "Cfg_ParellelLanesOfGain"
    double preClippingValue = 0.0;  // "clipping" "Cfg_ClippingValue", then "Cfg_ClippingPreValue"
    double postClippingValue = 0.0; // "clipping" "Cfg_ClippingValue", then "Cfg_ClippingPostValue"
};

struct ShadingApplyConfig : GainApplyConfig {
    double threshold = -1.0; // "gain" "Cfg_ShadingThreshold"
};

struct OffsetApplyConfig {
    uint32_t base = 100; // "offset" "Cfg_Base", read as unsigned
};

struct GainTemplateConfig {
    double base = 100.0;                      // "offset" "Cfg_Base"
    uint32_t gainValueMethod = 0;             // "gain" "Cfg_CalcGainValueByMedian", then "Cfg_CalcGainValueMethod"
    int32_t medianGridWidth = 64;             // "gain" "Cfg_MedianGainGridWidth"
    int32_t medianGridHeight = 64;            // "gain" "Cfg_MedianGainGridHeight"
    bool findDefectsAfterFactoryGain = false; // "defect" "Cfg_EnableFindDefectAfterFactoryGain"
    ImageRectArea keyArea;                    // the configured key area resolved into output coordinates
    ImageRectArea configuredKeyArea;          // "gain" "Cfg_GainKeyArea{BeginX,BeginY,EndX,EndY}", full-image pixels
};

struct ShadingGenerationConfig : GainTemplateConfig {
    int32_t shadingMedianKernelLength = 3; // "gain" "Cfg_ShadingMedianKernelLength"
    int32_t shadingGenerationMethod = 0;   // "gain" "Cfg_GeneratingShadingMethod"
};

// Clipping values are read only with "Cfg_EnableClipping" set and "Cfg_ClippingMethod" 0.
void ReadGainApplyConfig(GainApplyConfig* config, const ParamSetting* source);
void ReadShadingThreshold(ShadingApplyConfig* config, const ParamSetting* source);
void ReadOffsetApplyConfig(OffsetApplyConfig* config, const ParamSetting* source);
// An all-zero configured key area stands for the whole full image before it is resolved.
void ReadGainTemplateConfig(GainTemplateConfig* config, const ParamSetting* source, const ImageSizeMode* geometry);
void ReadShadingGenerationConfig(ShadingGenerationConfig* config, const ParamSetting* source,
                                 const ImageSizeMode* geometry);
// The offset base of the generators: "offset" "Cfg_Base" as a double, 100.0 when absent.
double ReadBaseOffsetConfig(const ParamSetting* source);

} // namespace vexa_calib_portable
