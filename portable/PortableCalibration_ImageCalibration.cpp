// The image-calibration half of the facade: the applying set and its setters.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "portable/PortableCalibration.h"
#include "portable/PostProcessConfig.h"
#include "portable/core/ImageSizeMode.h"
#include "portable/core/InnerCacheParams.h"
#include "portable/core/ParamSetting.h"
#include "portable/core/PixelTypeInfo.h"
#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

// Keeps a set of records in step with what the caller hands over, for image calibration and,
// through the same setters, for a generation. Incoming records are compared with the held ones,
// and one shared flag tells the later steps whether the configuration, the cache and the image
// buffer need rebuilding. The steps therefore depend on their order: detector and size first, then
// what is derived from them. A failed image-calibration preparation releases the applying set.
PortableResult PortableCalibration::SetDetectorRecords(const FpdParams* fpd, const SizeParams* size,
                                                       ParamSetting* source, CLog* log)
{
    // Cleared once for the whole sequence, so a change found by an early setter is still seen by
    // the last one.
    changed_ = false;
    PortableResult r = SetFpdParams(fpd);
    if (r == kPortableOk)
        r = SetSizeParams(size);
    if (r == kPortableOk)
        r = SetParamSetting(source);
    if (r == kPortableOk)
        r = SetInnerCacheParams(log);
    if (r == kPortableOk)
        r = AllocateImageBuffer();
    return r;
}

PortableResult PortableCalibration::PrepareImageCalibration(const ApplyOptions* options, const FpdParams* fpd,
                                                            const SizeParams* size, ParamSetting* source, CLog* log)
{
    // With a generator open, Current() would send these records into the generation set.
    if (generator_ != nullptr)
        return kPortableNotReady;
    try {
        PortableResult r = SetDetectorRecords(fpd, size, source, log);
        // Runs after the cache and buffer steps, so new options alone rebuild neither.
        if (r == kPortableOk)
            r = SetApplyOptions(options);
        if (r != kPortableOk)
            ReleaseImageCalibration();
        return r;
    } catch (const std::exception& e) {
        ReleaseImageCalibration();
        throw std::runtime_error(e.what());
    }
}

void PortableCalibration::ReleaseImageCalibration()
{
    applying_.options.reset();
    applying_.buffer.clear();
    applying_.buffer.shrink_to_fit();
    applying_.cache.reset();
    // Without a configuration the next SetParamSetting loads one even for an unchanged source.
    applying_.post.reset();
    applying_.geometry.reset();
    applying_.fpd.reset();
}

PortableResult PortableCalibration::SetFpdParams(const FpdParams* fpd)
{
    if (fpd == nullptr || fpd->values[FpdParams::kPixelType] != kPixelU16)
        return kPortableInvalidArgument;
    RecordSet& set = Current();
    // The pointer test covers a caller handing back the record from GetFpdParams. Equal contents
    // leave the flag as it is.
    if (set.fpd != nullptr && (set.fpd.get() == fpd || *set.fpd == *fpd))
        return kPortableOk;
    if (set.fpd == nullptr)
        set.fpd = std::make_unique<FpdParams>();
    *set.fpd = *fpd;
    changed_ = true;
    return kPortableOk;
}

PortableResult PortableCalibration::SetSizeParams(const SizeParams* size)
{
    if (size == nullptr)
        return kPortableInvalidArgument;
    RecordSet& set = Current();
    if (set.geometry != nullptr && *set.geometry->GetSizeParams() == *size)
        return kPortableOk;
    if (set.geometry == nullptr)
        set.geometry = std::make_unique<ImageSizeMode>();
    // Re-initialised in place, so a pointer from GetImageSizeMode still names the same object
    // after a size change.
    set.geometry->Init(size, true, true, true);
    changed_ = true;
    return set.geometry->IsValid() ? kPortableOk : kPortableInvalidArgument;
}

PortableResult PortableCalibration::SetParamSetting(ParamSetting* source)
{
    RecordSet& set = Current();
    // Two settings count as the same when they are one object or when both names match; their
    // contents are not compared.
    const bool same = source == set.setting || (source != nullptr && set.setting != nullptr &&
                                                source->GetFileName() == set.setting->GetFileName() &&
                                                source->GetSecondName() == set.setting->GetSecondName());
    const bool fresh = set.post == nullptr;
    if (fresh)
        set.post = std::make_unique<PostProcessConfig>();
    // Taken even when the names match. The caller must keep the object alive while the set holds
    // it, because the next comparison reads its names.
    set.setting = source;
    if (fresh || !same) {
        changed_ = true;
        LoadPostProcessConfig(set.post.get(), source, set.geometry.get());
    } else if (changed_) {
        // The source is the same but the detector or size record changed, and the configuration is
        // loaded against the geometry.
        LoadPostProcessConfig(set.post.get(), source, set.geometry.get());
    }
    return kPortableOk;
}

PortableResult PortableCalibration::SetInnerCacheParams(CLog* log)
{
    RecordSet& set = Current();
    // An unchanged set keeps its cache; a new set has none and always builds one.
    if (set.cache != nullptr && !changed_)
        return kPortableOk;
    if (set.cache == nullptr)
        set.cache = std::make_unique<InnerCacheParams>();
    set.cache->Init(set.fpd.get(), set.geometry.get(), true, log, 0);
    return kPortableOk;
}

PortableResult PortableCalibration::AllocateImageBuffer()
{
    RecordSet& set = Current();
    // Unchanged records keep the buffer. A detector without the work-buffer flag gets none, and
    // ProcessImage then refuses calls that ask for a copy.
    if (!changed_ || set.fpd == nullptr || set.fpd->flags[FpdParams::kWorkBuffer] == 0 || set.geometry == nullptr)
        return kPortableOk;
    set.buffer.clear();
    set.buffer.shrink_to_fit();
    // Widened before multiplying. A 3072 x 3072 frame has 9437184 pixels, or 18874368 bytes at two
    // bytes each.
    const uint64_t pixels = uint64_t{set.geometry->GetWidth()} * set.geometry->GetHeight();
    switch (set.fpd->values[FpdParams::kPixelType]) {
    case kPixelU16: set.buffer.resize(pixels * 2); return kPortableOk;
    case kPixelU32: set.buffer.resize(pixels * 4); return kPortableOk;
    default: return kPortableInvalidArgument;
    }
}

PortableResult PortableCalibration::SetApplyOptions(const ApplyOptions* options)
{
    // Null keeps whatever options are already held.
    if (options == nullptr)
        return kPortableOk;
    std::unique_ptr<ApplyOptions>& held = applying_.options;
    // Only words 0 to 2, the item mask and the logged word, decide whether the options differ.
    if (held != nullptr && (held.get() == options || std::equal(held->words, held->words + 3, options->words)))
        return kPortableOk;
    if (held == nullptr)
        held = std::make_unique<ApplyOptions>();
    *held = *options;
    changed_ = true;
    return kPortableOk;
}

// The set owns the record, so the pointer dies when the set is released or ended. Opening or
// ending a generation also changes which set answers.
FpdParams* PortableCalibration::GetFpdParams()
{
    return Current().fpd.get();
}

ImageSizeMode* PortableCalibration::GetImageSizeMode()
{
    return Current().geometry.get();
}

ParamSetting* PortableCalibration::GetParamSetting()
{
    return Current().setting;
}

// The cache is re-initialised in place, so the pointer survives repeated preparations until its
// set is released.
InnerCacheParams* PortableCalibration::GetInnerCacheParams()
{
    return Current().cache.get();
}

} // namespace vexa_calib_portable
