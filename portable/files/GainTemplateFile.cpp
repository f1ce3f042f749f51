/*
 * Finds, opens and checks the gain template of one image part, then hands out its target values
 * and pixel planes. OpenGainTemplate has to return kPortableOk first, because it sets
 * sourcePlaneValues, which Planes uses to test the size of block 0. Both readers take their data
 * from the part's still open file. A failed open can leave the part half filled.
 */
#include "portable/files/GainTemplateFile.h"

#include "portable/core/ImageSizeMode.h"
#include "portable/core/PortableResult.h"
#include "portable/core/TemplateApplyingArgs.h"
#include "portable/files/TemplatePath.h"
#include "templates/TemplateFormat.h"

namespace vexa_calib_portable {

std::vector<double> GainTemplatePart::Targets(uint32_t n) const
{
    std::vector<double> targets(n, 0.0);
    // Entries past the 64 header targets stay 0.0: n = 70 reads 64 values and leaves six zeros.
    for (uint32_t k = 0; k < n && k < kMaxGainPlanes; ++k)
        targets[k] = file.GetU16Item(kGainItemTarget, k);
    return targets;
}

const void* GainTemplatePart::Planes(uint32_t n, uint32_t bytesPerPixel) const
{
    // A part that was never opened has sourcePlaneValues 0, so needed is 0 and the result is null.
    // Two planes of 1000 values at 4 bytes need 8000 bytes.
    const uint64_t needed = uint64_t{n} * sourcePlaneValues * bytesPerPixel;
    if (needed == 0 || file.GetBlockSize(0) < needed)
        return nullptr;
    return file.GetBlockData(0);
}

uint32_t OpenGainTemplate(GainTemplatePart& part, const TemplateApplyingArgs& args, uint32_t templateCode,
                          uint8_t energy, uint32_t width, uint32_t height)
{
    part.file.Close();
    part.path.clear();
    TemplatePathQuery query(&part.path, templateCode, energy, 0, 0, 0);
    TemplatePathOfGain naming;
    naming.BuildPath(&query, args.fpd, args.geometry, nullptr);
    if (!part.file.Create(static_cast<uint32_t>(TemplateFileKind::Gain)) || !part.file.Open(part.path))
        return kPortableTemplateMissing;

    const FpdParams& fpd = *args.fpd;
    const ImageSizeMode& geometry = *args.geometry;
    // The header field has 16 bits, so the cast alone would let product 65537 match a template of
    // product 1; the second test rejects such numbers.
    if (part.file.GetU16(kGainFieldProduct) != static_cast<uint16_t>(fpd.values[FpdParams::kProductNo]) ||
        fpd.values[FpdParams::kProductNo] > 0xFFFF)
        return kPortableFileMismatch;
    if (part.file.GetU8(kGainFieldFactory) != fpd.flags[FpdParams::kFactoryAtBt])
        return kPortableFileMismatch;
    const uint32_t w = part.file.GetU16(kGainFieldWidth);
    const uint32_t h = part.file.GetU16(kGainFieldHeight);
    part.rowWidth = part.offset = part.sourceStride = part.sourcePlaneSize = 0;
    part.sourcePlaneValues = uint64_t{width} * height;
    if (w != width || h != height) {
        if (geometry.GetMode() != kSizeModeRoi || w != geometry.GetBinnedFullWidth() ||
            h != geometry.GetBinnedFullHeight())
            return kPortableFileMismatch;
        const uint64_t left = geometry.GetRoiLeftBinned();
        const uint64_t top = geometry.GetRoiTopBinned();
        if (left + width > w || top + height > h || width == 0)
            return kPortableFileMismatch; // the window would leave the template
        part.rowWidth = width;
        // First template value of the window: top 10 and left 20 in a template 1000 wide give
        // 10020.
        part.offset = top * w + left;
        part.sourceStride = w;
        part.sourcePlaneSize = uint64_t{w} * h;
        part.sourcePlaneValues = part.sourcePlaneSize;
    }
    part.planeCount = part.file.GetU16(kGainFieldPlaneCount);
    part.gainKind = part.file.GetU8(kGainFieldKind);
    part.factorField = part.file.GetU32(kGainFieldFactor);
    return kPortableOk;
}

} // namespace vexa_calib_portable
