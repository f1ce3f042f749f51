#pragma once
// Loading of a gain worker from one part's opened gain template.
#include <cstdint>

namespace vexa_calib_portable {

class DoGainData;
struct GainTemplatePart;
struct PixelTypeInfo;

// Loads a gain worker from an opened template: P planes of the header (1..64) whose block holds them.
// kPortableFileMismatch when P or the block does not fit, kPortableEntryMissing for a pixel type the
// worker does not hold.
uint32_t LoadGainWorker(DoGainData& worker, const GainTemplatePart& part, const PixelTypeInfo& format,
                        uint64_t pixelCount, uint32_t planeCount);

// Loads the two shading planes of a gain-plus-shading template: the first gain plane S_0 with its target (item 0)
// and the first shading plane S_1 with its mean (item P), block planes 0 and P of the 2P planes the writer makes
// from P dose points (P header planes, 1..32). kPortableFileMismatch when P or the block does not fit,
// kPortableEntryMissing for a pixel type the worker does not hold.
uint32_t LoadShadingWorker(DoGainData& worker, const GainTemplatePart& part, const PixelTypeInfo& format,
                           uint64_t pixelCount);

} // namespace vexa_calib_portable
