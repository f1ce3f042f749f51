#pragma once
// Facade of the portable calibration core: generic template generation and image calibration. Each
// job keeps a set of records of its own (the generation set, the applying set); the getters and the
// setters work on the current set: the generation set while a generator exists, else the applying
// set. This file holds the image-calibration half.
#include <cstdint>
#include <memory>
#include <vector>

#include "PortableRecords.h"
#include "portable/core/PortableResult.h"

class CLog;

namespace vexa_calib_portable {

class ImageSizeMode;
class InnerCacheParams;
class ParamSetting;
struct PortableImageResult;
struct PostProcessConfig;

// The apply options the engine hands over with each preparation: words 0 and 1 the u64 template-item
// mask (low word first), word 2 the word the engine logs; the rest belongs to the core.
struct ApplyOptions {
    static constexpr int kWords = 32;
    uint32_t words[kWords] = {0, 0, 1};

    uint64_t ItemMask() const { return uint64_t{words[0]} | uint64_t{words[1]} << 32; }
    void SetItemMask(uint64_t mask)
    {
        words[0] = static_cast<uint32_t>(mask);
        words[1] = static_cast<uint32_t>(mask >> 32);
    }
};

class PortableCalibration {
public:
    PortableCalibration();
    // Ends an open generation and releases the image-calibration set.
    virtual ~PortableCalibration();
    PortableCalibration(const PortableCalibration&) = delete;
    PortableCalibration& operator=(const PortableCalibration&) = delete;

    // Deletes the generator and the generation's parameter set; safe when nothing is open.
    virtual void EndGeneration();

    // ---- Image calibration -------------------------------------------------------------------
    // Takes the records into the applying set, rebuilding only what changed: 0; 2 while a generation
    // is open; 4 a detector record of another pixel type, an invalid geometry or a pixel type without
    // a work buffer. A failure releases the applying set.
    virtual PortableResult PrepareImageCalibration(const ApplyOptions* options, const FpdParams* fpd,
                                                   const SizeParams* size, ParamSetting* source, CLog* log);
    virtual void ReleaseImageCalibration();

    // Setters of the current set; each marks the set changed when it replaced or re-made a member.
    virtual PortableResult SetFpdParams(const FpdParams* fpd);
    virtual PortableResult SetSizeParams(const SizeParams* size);
    virtual PortableResult SetParamSetting(ParamSetting* source);
    virtual PortableResult SetInnerCacheParams(CLog* log);
    virtual PortableResult AllocateImageBuffer();
    virtual PortableResult SetApplyOptions(const ApplyOptions* options);

    // Writes the name or path of the template the query names (kinds 1, 2, 16, 4, 64) into its result
    // text. 0; 4 a null query or another kind; 2 without a detector record or geometry in the set.
    virtual PortableResult GetTemplatePath(TemplatePathQuery* query, const uint32_t* override);

    // Low clipping, dummy border, chamfer and the averages into result (may be null) of a frame of the
    // current set's output size; nothing without an image or a prepared set.
    virtual void PostProcessImage(PortableImageResult* result, void* image);

    // Members of the current set, possibly null.
    virtual FpdParams* GetFpdParams();
    virtual ImageSizeMode* GetImageSizeMode();
    virtual ParamSetting* GetParamSetting();
    virtual InnerCacheParams* GetInnerCacheParams();

private:
    struct RecordSet {
        std::unique_ptr<FpdParams> fpd;
        ParamSetting* setting = nullptr; // not owned
        std::unique_ptr<ImageSizeMode> geometry;
        std::unique_ptr<InnerCacheParams> cache;
        std::vector<uint8_t> buffer;
        std::unique_ptr<PostProcessConfig> post;
        std::unique_ptr<ApplyOptions> options; // applying set only
    };
    RecordSet& Current() { return applying_; }

    RecordSet applying_;
    bool changed_ = false;
};

} // namespace vexa_calib_portable
