#pragma once
// The light and dark frame pairs of a defect series on disk, one ".dff" file per pair (block 0 light, block 1
// dark, every image part one after another), read by the engine's defect search and when a series resumes.
#include <cstdint>
#include <string>

#include "PortableRecords.h"
#include "portable/core/PixelTypeInfo.h"

namespace vexa_calib_portable {

class ImageSizeMode;
class MultiplePartImageBuf;

// Directory of the defect frames, ending in the separator.
void DefectFrameFileName(std::string* out, bool factory, const FpdParams* fpd);
// Pair 0 is "1.dff".
void DefectFrameFilePath(std::string* out, uint32_t pairIndex, bool factory, const FpdParams* fpd);
// Either frame may be null: the file keeps the half saved before. 0, kPortableAdapterFailed, or
// kPortableNotReady for two null frames. A failure leaves the previous file.
uint32_t SaveDefectFrames(MultiplePartImageBuf* light, MultiplePartImageBuf* dark, uint32_t pairIndex, bool factory,
                          const FpdParams* fpd, ImageSizeMode* geometry, const PixelTypeInfo* format);
// Copies block 0 into light and block 1 into dark (either may be null), each holding blockBytes. 0,
// kPortableNotReady (both null), kPortableTemplateMissing (no readable file), kPortableFileMismatch (other size,
// product or EnergyType, or a block to copy that is not exactly blockBytes). The destinations are untouched on
// failure.
uint32_t LoadDefectFrames(void* light, void* dark, uint32_t pairIndex, bool factory, const FpdParams* fpd,
                          ImageSizeMode* geometry, uint64_t blockBytes);

} // namespace vexa_calib_portable
