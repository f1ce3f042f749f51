#pragma once
// The flat-field frames of a gain generation on disk: one ".gnf" file per stored frame and the index "count.ini"
// that lists them, read back for the defect search by gain frames.
#include <cstdint>
#include <string>

#include "PortableRecords.h"
#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

class ImageGroupArray;
class ImageSizeMode;
class InnerCacheParams;

// Directory of the gain frames, ending in the separator.
void GainFrameFileName(std::string* out, bool factory, const FpdParams* fpd);
void GainFrameFilePath(std::string* out, uint32_t frameNumber, bool factory, const FpdParams* fpd);
// Every stored frame (light minus dark plus base with a second set) and the index; 0 or kPortableAdapterFailed.
uint32_t SaveGainFrames(ImageGroupArray* frames, bool factory, const FpdParams* fpd, ImageSizeMode* geometry,
                        const PixelTypeInfo* format, double base);
// Hands every listed factory frame, part by part, to the library of part 0, which marks defects in map. 0,
// kPortableGainFramesMissing (index or frame file missing, unreadable, of another size or too short),
// kPortableLibraryNotLoaded or the library's result.
uint32_t LoadGainFrames(uint8_t* map, const FpdParams* fpd, ImageSizeMode* geometry, const PixelTypeInfo* format,
                        InnerCacheParams* cache, double base);

} // namespace vexa_calib_portable
