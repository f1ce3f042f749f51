/*
 * Turns the keys of a ParamSetting into plain settings structs. A reader that takes a struct
 * returns at once if it is null, writes defaults and then lets the small Keys wrapper overwrite
 * the fields whose keys are present. The shading readers run the matching gain reader first and
 * then add their own fields. Where two keys feed one field the later read wins, so the order of
 * the calls is the order of precedence. The gain template reader also needs the geometry, to turn
 * its key area into output coordinates.
 */
#include "portable/core/ApplierConfig.h"

#include <string>

#include "portable/core/ImageSizeMode.h"
#include "portable/core/ParamSetting.h"

namespace vexa_calib_portable {

namespace {

// One key line of a reader: the getter's result is ignored, an absent key leaves the field.
class Keys {
public:
    // Borrows the source for the length of one reader call. The null test sits in the getters, so
    // the readers can list their keys without testing the source themselves.
    explicit Keys(const ParamSetting* source) : source_(source) {}
    void Double(const char* section, const char* key, double& field) const
    {
        if (source_ != nullptr)
            source_->GetDouble(&field, key, section, kNoAltKey);
    }
    void UInt(const char* section, const char* key, uint32_t& field) const
    {
        if (source_ != nullptr)
            source_->GetUInt(&field, key, section, kNoAltKey);
    }
    void Int(const char* section, const char* key, int32_t& field) const
    {
        if (source_ != nullptr)
            source_->GetInt(&field, key, section, kNoAltKey);
    }
    void Bool(const char* section, const char* key, bool& field) const
    {
        if (source_ != nullptr)
            source_->GetBool(&field, key, section, kNoAltKey);
    }
    // A signed key stored in an unsigned field (-1 reads 0xFFFFFFFF).
    void IntAsUInt(const char* section, const char* key, uint32_t& field) const
    {
        // The current value goes in as the starting point, so an absent key brings the same bits
        // back.
        int32_t value = static_cast<int32_t>(field);
        Int(section, key, value);
        field = static_cast<uint32_t>(value);
    }

private:
    inline static const std::string kNoAltKey;
    const ParamSetting* source_;
};

} // namespace

void ReadGainApplyConfig(GainApplyConfig* config, const ParamSetting* source)
{
    if (config == nullptr)
        return;
    GainApplyConfig& c = *config;
    // Resets the gain part only: for a ShadingApplyConfig this assignment does not reach
    // threshold, which is why ReadShadingThreshold sets that default itself.
    c = GainApplyConfig{};
    const Keys r(source);
    r.Double("offset", "Cfg_Base", c.base);
    r.UInt("gain", "Cfg_MethodOfMultiGain", c.method);
    r.Bool("parellel", "Cfg_AutoParellelLanesOfGain", c.automaticLanes);
    r.Int("parellel", "Cfg_ParellelLanesOfGain", c.laneCount);
    bool clipping = false;
    r.Bool("clipping", "Cfg_EnableClipping", clipping);
    // Both clipping values stay at 0.0 when clipping is off, and likewise below when the method is
    // not 0.
    if (!clipping)
        return;
    uint32_t method = 0;
    r.UInt("clipping", "Cfg_ClippingMethod", method);
    if (method != 0)
        return;
    // The shared key goes first and the specific one may replace it: with Cfg_ClippingValue 5000
    // and Cfg_ClippingPreValue 6000 alone, the pre value ends at 6000 and the post value at 5000.
    r.Double("clipping", "Cfg_ClippingValue", c.preClippingValue);
    r.Double("clipping", "Cfg_ClippingPreValue", c.preClippingValue);
    r.Double("clipping", "Cfg_ClippingValue", c.postClippingValue);
    r.Double("clipping", "Cfg_ClippingPostValue", c.postClippingValue);
}

void ReadShadingThreshold(ShadingApplyConfig* config, const ParamSetting* source)
{
    if (config == nullptr)
        return;
    ReadGainApplyConfig(config, source);
    config->threshold = -1.0;
    Keys(source).Double("gain", "Cfg_ShadingThreshold", config->threshold);
}

void ReadOffsetApplyConfig(OffsetApplyConfig* config, const ParamSetting* source)
{
    if (config == nullptr)
        return;
    config->base = 100;
    Keys(source).UInt("offset", "Cfg_Base", config->base);
}

void ReadGainTemplateConfig(GainTemplateConfig* config, const ParamSetting* source, const ImageSizeMode* geometry)
{
    if (config == nullptr)
        return;
    GainTemplateConfig& c = *config;
    c.base = 100.0;
    c.gainValueMethod = 0;
    c.medianGridWidth = 64;
    c.medianGridHeight = 64;
    c.findDefectsAfterFactoryGain = false;
    c.configuredKeyArea.Set(0, 0, 0, 0);
    c.keyArea.Set(0, 0, 0, 0);
    const Keys r(source);
    r.Double("offset", "Cfg_Base", c.base);
    r.UInt("gain", "Cfg_CalcGainValueByMedian", c.gainValueMethod);
    // Read second, so this key overrules Cfg_CalcGainValueByMedian when both are present.
    r.UInt("gain", "Cfg_CalcGainValueMethod", c.gainValueMethod);
    r.Int("gain", "Cfg_MedianGainGridWidth", c.medianGridWidth);
    r.Int("gain", "Cfg_MedianGainGridHeight", c.medianGridHeight);
    r.Bool("defect", "Cfg_EnableFindDefectAfterFactoryGain", c.findDefectsAfterFactoryGain);
    r.IntAsUInt("gain", "Cfg_GainKeyAreaBeginX", c.configuredKeyArea.x0);
    r.IntAsUInt("gain", "Cfg_GainKeyAreaBeginY", c.configuredKeyArea.y0);
    r.IntAsUInt("gain", "Cfg_GainKeyAreaEndX", c.configuredKeyArea.x1);
    r.IntAsUInt("gain", "Cfg_GainKeyAreaEndY", c.configuredKeyArea.y1);
    // Without a geometry keyArea stays all zero, while configuredKeyArea keeps the values as read.
    if (geometry == nullptr)
        return;
    // The ends are the last pixels, not one past them: a full image of 1024 by 1024 gives 0, 0,
    // 1023, 1023.
    if (c.configuredKeyArea.IsEmpty())
        c.configuredKeyArea.Set(0, 0, geometry->GetFullWidth() - 1, geometry->GetFullHeight() - 1);
    // Resolving changes the rectangle it is given, so it works on a copy and the configured area
    // remains in full-image pixels.
    c.keyArea.Assign(c.configuredKeyArea);
    geometry->ResolveKeyArea(&c.keyArea);
}

void ReadShadingGenerationConfig(ShadingGenerationConfig* config, const ParamSetting* source,
                                 const ImageSizeMode* geometry)
{
    if (config == nullptr)
        return;
    // The early return for a null geometry inside this call ends only that reader; the two shading
    // keys below are read regardless.
    ReadGainTemplateConfig(config, source, geometry);
    config->shadingMedianKernelLength = 3;
    config->shadingGenerationMethod = 0;
    const Keys r(source);
    r.Int("gain", "Cfg_ShadingMedianKernelLength", config->shadingMedianKernelLength);
    r.Int("gain", "Cfg_GeneratingShadingMethod", config->shadingGenerationMethod);
}

double ReadBaseOffsetConfig(const ParamSetting* source)
{
    double base = 100.0;
    Keys(source).Double("offset", "Cfg_Base", base);
    return base;
}

} // namespace vexa_calib_portable
