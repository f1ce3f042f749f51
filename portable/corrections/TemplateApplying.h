#pragma once
// Interface of every template applier of the portable corrections: created empty, loaded once for a
// detector set-up, applied to one image part of a frame at a time, emptied by Release.
#include <cstdint>

namespace vexa_calib_portable {

struct TemplateApplyingArgs;
struct PortableImageResult;
struct PortableImageInfo;

// Argument of Apply. Callers clear it before filling it; all zero means part 0, no clipping value,
// no result record and no image information.
struct ApplyTemplateArgs {
    uint32_t partIndex = 0;     // image part, in the order in which Load built the workers
    uint8_t firstFlag = 0;      // always 0
    uint8_t usePreClipping = 0; // with clipping on: pre-clipping value (non-zero) or post (0)
    uint8_t clippingOn = 0;     // hand the selected clipping value to the workers
    PortableImageResult* result = nullptr;
    PortableImageInfo* info = nullptr;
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
};

} // namespace vexa_calib_portable
