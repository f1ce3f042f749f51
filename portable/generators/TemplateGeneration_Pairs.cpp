// The generator base's reading of stored light/dark pairs, for the generators that resume a defect series.
#include <cstring>
#include <new>

#include "portable/core/InnerCacheParams.h"
#include "portable/core/PortableResult.h"
#include "portable/files/DefectFrameFiles.h"
#include "portable/generators/TemplateGeneration.h"

namespace vexa_calib_portable {

// Reads a stored light/dark pair and prepares it for the caller. LoadPair sizes both vectors for
// all parts and fills them from the files, and PreprocessLoadedPair then turns them into one
// corrected image for part 0.
uint32_t TemplateGeneration::LoadPair(uint32_t index, std::vector<uint8_t>& light, std::vector<uint8_t>& dark) const
{
    const uint64_t bytes = uint64_t{cache_->partCount} * FrameBytes();
    if (bytes == 0)
        return kPortableOutOfResources;
    try {
        light.assign(bytes, 0);
        dark.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return kPortableOutOfResources;
    }
    return LoadDefectFrames(light.data(), dark.data(), index, request_->defect_type == kDefectTypeFactory, fpd_,
                            geometry_, bytes);
}

void TemplateGeneration::PreprocessLoadedPair(void* image, PortableImageResult* result,
                                              const std::vector<uint8_t>& light, const std::vector<uint8_t>& dark)
{
    // The dark frame goes into image because PreprocessImage subtracts image from the light frame
    // and leaves the result there. The image must hold FrameBytes() bytes.
    std::memcpy(image, dark.data(), FrameBytes());
    PreprocessImage(image, result, nullptr, 0, nullptr, light.data());
}

} // namespace vexa_calib_portable
