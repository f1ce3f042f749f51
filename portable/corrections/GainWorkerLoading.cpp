/*
 * Hands the planes of one part's gain template to a worker, either a given count of planes or the
 * pair made of the first gain plane and the first shading plane. Both loaders check the pixel
 * type, the plane count and the block before they call Load, whose result they pass through.
 */
#include "portable/corrections/GainWorkerLoading.h"

#include <vector>

#include "portable/core/PixelTypeInfo.h"
#include "portable/core/PortableResult.h"
#include "portable/corrections/DoGainData.h"
#include "portable/files/GainTemplateFile.h"

namespace vexa_calib_portable {

uint32_t LoadGainWorker(DoGainData& worker, const GainTemplatePart& part, const PixelTypeInfo& format,
                        uint64_t pixelCount, uint32_t planeCount)
{
    if (!IsGainPixelType(format.type))
        return kPortableEntryMissing;
    if (planeCount == 0 || planeCount > kMaxGainPlanes)
        return kPortableFileMismatch;
    const void* planes = part.Planes(planeCount, format.bytesPerPixel);
    if (planes == nullptr)
        return kPortableFileMismatch;
    return worker.Load(&format, pixelCount, planeCount, part.Targets(planeCount), planes, part.rowWidth, part.offset,
                       part.sourceStride, part.sourcePlaneSize);
}

uint32_t LoadShadingWorker(DoGainData& worker, const GainTemplatePart& part, const PixelTypeInfo& format,
                           uint64_t pixelCount)
{
    if (!IsGainPixelType(format.type))
        return kPortableEntryMissing;
    const uint32_t p = part.planeCount;
    // The block holds 2P planes, so the limit applies to the doubled count. A pixelCount of 0
    // would give the case without a window a zero row width and stride.
    if (p == 0 || 2 * p > kMaxGainPlanes || pixelCount == 0)
        return kPortableFileMismatch;
    const void* planes = part.Planes(2 * p, format.bytesPerPixel);
    if (planes == nullptr)
        return kPortableFileMismatch;
    const std::vector<double> targets{static_cast<double>(part.file.GetU16Item(kGainItemTarget, 0)),
                                      static_cast<double>(part.file.GetU16Item(kGainItemTarget, p))};
    // Plane 1 of the worker is source plane P: the window rules with source planes P planes apart (whole planes
    // as one row of every pixel).
    const bool window = part.rowWidth != 0;
    const uint64_t rowWidth = window ? part.rowWidth : pixelCount;
    const uint64_t stride = window ? part.sourceStride : pixelCount;
    // With P = 3 and 1000 values per source plane the plane step is 3000, so the worker's plane 1
    // is read from source plane 3, whose mean is item 3.
    return worker.Load(&format, pixelCount, 2, targets, planes, rowWidth, part.offset, stride,
                       uint64_t{p} * part.sourcePlaneValues);
}

} // namespace vexa_calib_portable
