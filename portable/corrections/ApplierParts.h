#pragma once
// The image parts an applier loads a template for.
#include <cstdint>

namespace vexa_calib_portable {

struct TemplateApplyingArgs;

// W and H of the arguments' geometry, the part count and the part's energy index, as the gain appliers find
// them; false when the arguments lack the detector, the geometry or (for several parts) the cache.
struct ApplierParts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t count = 0;
    bool Of(const TemplateApplyingArgs& args);
    uint8_t EnergyOf(const TemplateApplyingArgs& args, uint32_t part) const;
};

} // namespace vexa_calib_portable
