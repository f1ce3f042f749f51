// Post-processing of a frame the core corrected: low clipping, dummy border, chamfer and averages.
#include <string>

#include "portable/PortableCalibration.h"
#include "portable/PostProcessConfig.h"
#include "portable/core/ImageRectArea.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSetting.h"
#include "portable/core/PortableImageInfo.h"
#include "portable/corrections/BorderFill.h"
#include "portable/core/RaiseAboveBase.h"
#include "portable/core/RegionStatistics.h"

namespace vexa_calib_portable {

namespace {

// Works on a copy: value changes only when the getter reports success, so whatever a failed read
// leaves in v is dropped.
void ReadBool(const ParamSetting& s, const char* section, const char* key, bool& value)
{
    bool v = value;
    if (s.GetBool(&v, key, section, ""))
        value = v;
}

void ReadInt(const ParamSetting& s, const char* section, const char* key, int32_t& value)
{
    int32_t v = value;
    if (s.GetInt(&v, key, section, ""))
        value = v;
}

// Goes through the signed getter, so a configured -1 arrives as 0xFFFFFFFF, the same bits as the
// key area defaults.
void ReadUInt(const ParamSetting& s, const char* section, const char* key, uint32_t& value)
{
    int32_t v = static_cast<int32_t>(value);
    if (s.GetInt(&v, key, section, ""))
        value = static_cast<uint32_t>(v);
}

} // namespace

void LoadPostProcessConfig(PostProcessConfig* config, const ParamSetting* source, ImageSizeMode* geometry)
{
    if (config == nullptr)
        return;
    *config = PostProcessConfig{};
    // With no source the key area stays at 0xFFFFFFFF and the geometry is neither changed nor
    // asked to resolve anything.
    if (source == nullptr)
        return;
    const ParamSetting& s = *source;
    ReadBool(s, "else", "Cfg_EnableCalcAvgValueOfImage", config->EnableCalcAvgValueOfImage);
    ReadBool(s, "else", "Cfg_EnableFullField", config->EnableFullField);
    ReadBool(s, "else", "Cfg_EnableFillDummy", config->EnableFillDummy);
    if (config->EnableFullField && geometry != nullptr) {
        ImageRectArea dummy;
        ImageRectArea info;
        // Start from the borders the geometry already has, so an absent key keeps the width of its
        // side. In both rectangles x0, y0, x1 and y1 are the widths of the left, top, right and
        // bottom margins, not corner coordinates.
        geometry->GetDummyArea(&dummy);
        geometry->GetInfoDummyArea(&info);
        ReadUInt(s, "non-full-field", "Cfg_NFFDummyLeft", dummy.x0);
        ReadUInt(s, "non-full-field", "Cfg_NFFDummyTop", dummy.y0);
        ReadUInt(s, "non-full-field", "Cfg_NFFDummyRight", dummy.x1);
        ReadUInt(s, "non-full-field", "Cfg_NFFDummyBottom", dummy.y1);
        ReadUInt(s, "non-full-field", "Cfg_NFFInfoDummyLeft", info.x0);
        ReadUInt(s, "non-full-field", "Cfg_NFFInfoDummyTop", info.y0);
        ReadUInt(s, "non-full-field", "Cfg_NFFInfoDummyRight", info.x1);
        ReadUInt(s, "non-full-field", "Cfg_NFFInfoDummyBottom", info.y1);
        geometry->SetBorders(dummy, info);
    }
    ReadUInt(s, "else", "Cfg_DefKeyAreaBeginX", config->KeyAreaBeginX);
    ReadUInt(s, "else", "Cfg_DefKeyAreaBeginY", config->KeyAreaBeginY);
    ReadUInt(s, "else", "Cfg_DefKeyAreaEndX", config->KeyAreaEndX);
    ReadUInt(s, "else", "Cfg_DefKeyAreaEndY", config->KeyAreaEndY);
    // Runs after SetBorders, so the geometry already carries the configured borders when it
    // resolves the area. Without a geometry the four values stay as they were read.
    if (geometry != nullptr)
        geometry->ResolveKeyAreaValues(config->KeyAreaBeginX, config->KeyAreaBeginY, config->KeyAreaEndX,
                                       config->KeyAreaEndY);
    ReadBool(s, "clipping", "Cfg_EnableLowClipping", config->EnableLowClipping);
    ReadInt(s, "clipping", "Cfg_LowClippingValue", config->LowClippingValue);
    ReadBool(s, "else", "Cfg_EnableFillChamfering", config->EnableFillChamfering);
    ReadUInt(s, "else", "Cfg_ChamferingLength", config->ChamferingLength);
    ReadBool(s, "else", "Cfg_EnableFinalImageAvg", config->EnableFinalImageAvg);
}

// Works on the image in place, in a fixed order: clipping, border, corners, then averages, so the
// averages describe the pixels the host finally receives. A null result skips the averages only;
// the image is still processed.
void PortableCalibration::PostProcessImage(PortableImageResult* result, void* image)
{
    RecordSet& set = Current();
    if (image == nullptr || set.geometry == nullptr || set.cache == nullptr || set.post == nullptr)
        return;
    const PostProcessConfig& c = *set.post;
    const PixelTypeInfo& format = set.cache->pixelFormat;
    const uint32_t w = set.geometry->GetWidth();
    const uint32_t h = set.geometry->GetHeight();
    ImageRectArea border;
    set.geometry->GetDummyArea(&border);

    // A negative setting turns into a huge unsigned number: -1 becomes 4294967295, which a format
    // with maxValue 65535 refuses in the test below, so no clipping takes place.
    const auto low = static_cast<uint32_t>(c.LowClippingValue);
    if (c.EnableLowClipping && c.LowClippingValue != 0 && (format.maxValue == 0.0 || format.maxValue >= low)) {
        // The base lies one below the setting: a low value of 100 gives 99.0, and a whole-number
        // pixel above 99.0 is at least 100.
        const double base = static_cast<double>(low) - 1.0;
        RaiseAboveBase(image, &format, uint64_t{w} * h, &base, nullptr);
    }
    if (c.EnableFillDummy)
        FillBorder(&format, image, w, h, border.x0, border.y0, border.x1, border.y1);
    // Only the two unsigned formats of 16 and 32 bits get their corners zeroed; for other pixel
    // types the setting has no effect. The left and top margins are passed along as the position.
    if (c.EnableFillChamfering && c.ChamferingLength != 0) {
        if (format.type == kPixelU16)
            ZeroCornerRegion(static_cast<uint16_t*>(image), w, h, c.ChamferingLength, border.x0, border.y0);
        else if (format.type == kPixelU32)
            ZeroCornerRegion(static_cast<uint32_t*>(image), w, h, c.ChamferingLength, border.x0, border.y0);
    }
    // Averages that are already there survive unless the setting asks for final ones; a centre
    // average of 0 counts as not yet computed.
    if (result != nullptr && (c.EnableFinalImageAvg || result->centreAverageValue == 0)) {
        result->centreAverageValue =
            MeanOfRegion(format.type, image, w, h, c.KeyAreaBeginX, c.KeyAreaBeginY, c.KeyAreaEndX, c.KeyAreaEndY, 0);
        // The mean of the area inside the margins. The sums are taken in 64 bits so that they
        // cannot wrap, and the comparison keeps w - x1 - 1 from falling below x0. With w = 100 and
        // margins of 10 the columns run from 10 to 89. If the margins leave nothing, or the
        // setting is off, 0 is stored.
        result->averageValue =
            c.EnableCalcAvgValueOfImage && uint64_t{border.x0} + border.x1 < w && uint64_t{border.y0} + border.y1 < h
                ? MeanOfRegion(format.type, image, w, h, border.x0, border.y0, w - border.x1 - 1, h - border.y1 - 1, 0)
                : 0;
    }
}

} // namespace vexa_calib_portable
