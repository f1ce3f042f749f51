// The library's parameter record from the portable records, and the operations that take it.
#include "portable/core/LibraryForms.h"

#include <span>

#include "portable/core/ImageRectArea.h"
#include "portable/core/ImageSizeMode.h"

namespace vexa_calib_portable {

namespace {

// The record of the geometry's output size; false without a geometry.
bool FillFromGeometry(AlgoParams* params, const FpdParams* fpd, const ImageSizeMode* geometry, double base,
                      const ImageRectArea* rect)
{
    // Checked before the pointer is used; callers turn false into kAlgoInvalidParameter and do not
    // enter the library.
    if (geometry == nullptr)
        return false;
    // Width and height are the output size after ROI, zoom, binning or comb-wise, while the size
    // record still carries the full-image words.
    FillAlgoParams(params, fpd, geometry->GetSizeParams(), geometry->GetWidth(), geometry->GetHeight(), base, rect);
    return true;
}

} // namespace

// Optional inputs stay recognisable as absent: a null size becomes an empty span and a null rect a
// null area pointer, which differs from a rectangle of four zeros.
void FillAlgoParams(AlgoParams* params, const FpdParams* fpd, const SizeParams* size, uint32_t width, uint32_t height,
                    double base, const ImageRectArea* rect)
{
    // The span only refers to the caller's words, so size has to stay alive during the call.
    const std::span<const uint32_t> words =
        size != nullptr ? std::span<const uint32_t>(size->words) : std::span<const uint32_t>();
    AlgoRect area;
    if (rect != nullptr) {
        // The signed conversion turns 0xFFFFFFFF into -1, so a key area still marked as not
        // configured arrives as four times -1. ImageSizeMode::ResolveKeyArea replaces that marker
        // with a real box.
        area.beginX = static_cast<int32_t>(rect->x0);
        area.beginY = static_cast<int32_t>(rect->y0);
        area.endX = static_cast<int32_t>(rect->x1);
        area.endY = static_cast<int32_t>(rect->y1);
    }
    PhysicalLibrary::FillAlgoParams(params, fpd, words, width, height, base, rect != nullptr ? &area : nullptr);
}

int DynamicOffsetFitInit(PhysicalLibrary& library, const FpdParams* fpd, const SizeParams* size, uint32_t width,
                         uint32_t height, double base)
{
    // FillAlgoParams would accept a null size and pass no words, so this operation has to refuse
    // it itself.
    if (size == nullptr)
        return kAlgoInvalidParameter;
    AlgoParams params;
    FillAlgoParams(&params, fpd, size, width, height, base, nullptr);
    return library.DynamicOffsetFitInit(params);
}

// Takes width and height from the caller instead of a geometry, so they must match the frames that
// will be corrected.
int OriginalImageCorrectionInit2(PhysicalLibrary& library, const FpdParams* fpd, const SizeParams* size, uint32_t width,
                                 uint32_t height, double base, const void* gainPlanes, const uint16_t* gainTargets,
                                 uint32_t planeCount, const std::string& defectTemplatePath)
{
    if (size == nullptr)
        return kAlgoInvalidParameter;
    // Built afresh for each call, so no parameter carries over from an earlier operation.
    AlgoParams params;
    FillAlgoParams(&params, fpd, size, width, height, base, nullptr);
    return library.OriginalImageCorrectionInit2(params, gainPlanes, gainTargets, planeCount, defectTemplatePath);
}

// keyArea may be null, in which case the library gets no area. Planes and targets are passed
// straight through, so their sizes must suit the geometry's output size and groupCount.
int GainGeneration(PhysicalLibrary& library, void* planes, void* targets, uint32_t groupCount, uint32_t imagesPerGroup,
                   const std::string& framePattern, const FpdParams* fpd, const ImageSizeMode* geometry, double base,
                   const ImageRectArea* keyArea)
{
    AlgoParams params;
    if (!FillFromGeometry(&params, fpd, geometry, base, keyArea))
        return kAlgoInvalidParameter;
    return library.GainGeneration(params, planes, targets, groupCount, imagesPerGroup, framePattern);
}

int GenerateClassicGainByFactoryGain(PhysicalLibrary& library, void* plane, void* target, const void* factoryPlanes,
                                     const uint16_t* factoryTargets, const void* light, const void* dark,
                                     const FpdParams* fpd, const ImageSizeMode* geometry, double base,
                                     const ImageRectArea* keyArea)
{
    AlgoParams params;
    // Only a missing geometry is caught here; the plane, target and image pointers go on
    // unchecked.
    if (!FillFromGeometry(&params, fpd, geometry, base, keyArea))
        return kAlgoInvalidParameter;
    return library.GenerateClassicGainByFactoryGain(params, plane, target, factoryPlanes, factoryTargets, light, dark);
}

int OffsetGenerateDefectMap(PhysicalLibrary& library, uint8_t* map, const void* frame, uint32_t frameCount,
                            const FpdParams* fpd, const ImageSizeMode* geometry, double base)
{
    AlgoParams params;
    // This operation has no key area, hence the null rectangle.
    if (!FillFromGeometry(&params, fpd, geometry, base, nullptr))
        return kAlgoInvalidParameter;
    return library.OffsetGenerateDefectMap(params, map, frame, frameCount);
}

int DynamicOffsetFitGeneration(PhysicalLibrary& library, const void* averages, const std::vector<uint32_t>& values,
                               void* model, const FpdParams* fpd, const ImageSizeMode* geometry, double base)
{
    AlgoParams params;
    // As with the defect map, the record carries the output size but no area.
    if (!FillFromGeometry(&params, fpd, geometry, base, nullptr))
        return kAlgoInvalidParameter;
    return library.DynamicOffsetFitGeneration(params, averages, values, model);
}

} // namespace vexa_calib_portable
