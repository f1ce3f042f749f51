#pragma once
// Writes the gain template of every image part from the flat-field frames a generator collected: gain planes
// with their targets, shading planes, or both, by the request's gain_type.
#include <cstdint>
#include <vector>

#include "PortableRecords.h"
#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

class DoOffsetData;
class ImageSizeMode;
class InnerCacheParams;
class ParamSetting;
class SaveGainData;

// offsetWorkers: null, or one dark template per part, subtracted from one-plane averages. 0 when every part was
// written; 30 after that for a factory gain when the defect search is configured to follow; else the first
// failure: kPortableInvalidArgument (no planes, or a factory gain at bt whose planes do not match the request's
// groups), kPortableOutOfResources (header, block, or a shading kernel or median grid out of range),
// kPortableAdapterFailed, kPortableIncomplete, kPortableLibraryNotLoaded, the factory gain load result or the
// library's result.
uint32_t GenerateGainTemplate(SaveGainData* descriptor, const FpdParams* fpd, ImageSizeMode* geometry,
                              ParamSetting* source, InnerCacheParams* cache, const GenerationParams* request,
                              const PixelTypeInfo* format, std::vector<DoOffsetData>* offsetWorkers);
// The frame-file pattern handed to the library: the directory with each '%' doubled, then "%d.gnf".
std::string GainFramePattern(const FpdParams& fpd);

} // namespace vexa_calib_portable
