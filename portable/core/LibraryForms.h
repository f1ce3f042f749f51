#pragma once
// The algorithm library's operations in the portable core's terms: each fills the library's parameter record from
// the detector record, the size record (or a geometry) and the offset base, and calls the binding's operation
// with it. A missing geometry or size record gives kAlgoInvalidParameter without a call.
#include <cstdint>
#include <string>
#include <vector>

#include "PortableRecords.h"
#include "algolib/PhysicalLibrary.h"

namespace vexa_calib_portable {

class ImageSizeMode;
class ImageRectArea;

// The record of size width x height; rect (full-image pixels, inclusive) or null for the whole full image.
void FillAlgoParams(AlgoParams* params, const FpdParams* fpd, const SizeParams* size, uint32_t width, uint32_t height,
                    double base, const ImageRectArea* rect);

int DynamicOffsetFitInit(PhysicalLibrary& library, const FpdParams* fpd, const SizeParams* size, uint32_t width,
                         uint32_t height, double base);
// Factory correction of one part: gain planes and targets (null, null, 0 when none), the factory defect template
// path (empty when none).
int OriginalImageCorrectionInit2(PhysicalLibrary& library, const FpdParams* fpd, const SizeParams* size, uint32_t width,
                                 uint32_t height, double base, const void* gainPlanes, const uint16_t* gainTargets,
                                 uint32_t planeCount, const std::string& defectTemplatePath);

// The record of the geometry's output size, with the key area (full-image pixels) where one is given.
int GainGeneration(PhysicalLibrary& library, void* planes, void* targets, uint32_t groupCount, uint32_t imagesPerGroup,
                   const std::string& framePattern, const FpdParams* fpd, const ImageSizeMode* geometry, double base,
                   const ImageRectArea* keyArea);
int GenerateClassicGainByFactoryGain(PhysicalLibrary& library, void* plane, void* target, const void* factoryPlanes,
                                     const uint16_t* factoryTargets, const void* light, const void* dark,
                                     const FpdParams* fpd, const ImageSizeMode* geometry, double base,
                                     const ImageRectArea* keyArea);
int OffsetGenerateDefectMap(PhysicalLibrary& library, uint8_t* map, const void* frame, uint32_t frameCount,
                            const FpdParams* fpd, const ImageSizeMode* geometry, double base);
int DynamicOffsetFitGeneration(PhysicalLibrary& library, const void* averages, const std::vector<uint32_t>& values,
                               void* model, const FpdParams* fpd, const ImageSizeMode* geometry, double base);

} // namespace vexa_calib_portable
