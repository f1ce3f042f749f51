#pragma once
// Interface of every template applier of the portable corrections: created empty, loaded once for a detector
// set-up, applied to one image part of a frame at a time, emptied by Release.
//
// Result codes of the appliers (PortableCode): 0 success; 1 the template data-file object could not be created;
// 10 a template file could not be created, found or opened, or Apply came before a successful Load; 11 a template
// file does not match (product, factory flag, size, gain kind); 50 dynamic offset needed for a part without a
// loaded library; other values: a library result, passed through.
#include <cstdint>
#include <memory>

#include "PortableRecords.h"
#include "portable/core/TemplateApplyingArgs.h"

namespace vexa_calib_portable {

struct PortableImageResult;
struct PortableImageInfo;

// Argument of Apply. Callers clear it before filling it; all zero means part 0, no clipping value, no result
// record and no image information.
struct ApplyTemplateArgs {
    uint32_t partIndex = 0;     // image part, in the order in which Load built the workers
    uint8_t firstFlag = 0;      // always 0
    uint8_t usePreClipping = 0; // with clipping on: pre-clipping value (non-zero) or post (0)
    uint8_t clippingOn = 0;     // hand the selected clipping value to the workers
    PortableImageResult* result = nullptr;
    PortableImageInfo* info = nullptr;
};

// What a completed Load was made for. A later Load with equal detector parameters, equal size words (the first
// 128) and the same template code only re-reads the configuration.
struct TemplateLoadKey {
    FpdParams fpd;
    SizeParams size;
    uint32_t templateCode = 0;

    // Null when args lacks the detector or the geometry.
    static std::unique_ptr<TemplateLoadKey> Of(const TemplateApplyingArgs& args);
    bool Matches(const TemplateApplyingArgs& args) const;
};

class TemplateApplying {
public:
    TemplateApplying() = default;
    virtual ~TemplateApplying() = default;
    TemplateApplying(const TemplateApplying&) = delete;
    TemplateApplying& operator=(const TemplateApplying&) = delete;

    // Reads the template of every image part and builds one worker per part; 0 when loaded.
    virtual uint32_t Load(const TemplateApplyingArgs* args) = 0;
    // Frees what Load built; the applier is empty again.
    virtual void Release() = 0;
    // Corrects the named image part of frame in place; 0 when done, 10 when nothing is loaded.
    virtual uint32_t Apply(void* frame, const ApplyTemplateArgs* args) = 0;

protected:
    // True when a key is held and it matches args (the caller also needs its configuration record).
    bool LoadKeyMatches(const TemplateApplyingArgs* args) const;
    // Keeps the key of a completed load.
    void StoreLoadKey(const TemplateApplyingArgs* args);

    FpdParams* fpd_ = nullptr;                 // of the last completed load, not owned (the defect applier sets it)
    ImageSizeMode* geometry_ = nullptr;        // of the last completed load, not owned (the defect applier sets it)
    std::unique_ptr<TemplateLoadKey> loadKey_; // deleted by the subclass's Release
};

} // namespace vexa_calib_portable
