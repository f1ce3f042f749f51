#pragma once
// Writes the offset template of every image part from a finished dark series: the average dark frame (one
// group) or the library's dynamic offset model (several groups), followed by the dawn frames.
#include <cstdint>

#include "PortableRecords.h"
#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

class ImageSizeMode;
class InnerCacheParams;
class MultiplePartImageBuf;
class ParamSetting;
class SaveOffsetData;

// 0, kPortableAdapterFailed (header, block or save), kPortableInvalidArgument (more than 255 groups, or several
// groups without one group value each), kPortableIncomplete, kPortableLibraryNotLoaded or the library's result.
// darkToUpdate (may be null) takes each part's new average once that part's file is saved.
uint32_t WriteOffsetTemplate(MultiplePartImageBuf* darkToUpdate, SaveOffsetData* descriptor, const FpdParams* fpd,
                             ImageSizeMode* geometry, ParamSetting* source, InnerCacheParams* cache,
                             const GenerationParams* request, const PixelTypeInfo* format);

} // namespace vexa_calib_portable
