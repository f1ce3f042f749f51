#pragma once
// Reading of one part's gain template (kind 2) for the gain appliers: the file is named, opened and
// checked against the detector and the part, and every block is checked against the header before a
// worker copies from it.
#include <cstdint>
#include <string>
#include <vector>

#include "PortableRecords.h"
#include "portable/files/DataFileWithHeaderBySdkTemplate.h"

namespace vexa_calib_portable {

struct TemplateApplyingArgs;

// Numbered header fields of a gain template (DataFileWithHeader ids).
inline constexpr uint32_t kGainFieldProduct = 1;    // u16, header 398
inline constexpr uint32_t kGainFieldWidth = 3;      // u16, header 402
inline constexpr uint32_t kGainFieldHeight = 4;     // u16, header 404
inline constexpr uint32_t kGainFieldPlaneCount = 7; // u16, header 410
inline constexpr uint32_t kGainFieldKind = 8;       // u8, header 1021
inline constexpr uint32_t kGainFieldFactory = 12;   // u8, header 951
inline constexpr uint32_t kGainFieldFactor = 3;     // u32, header 1016: value times 2^-21
inline constexpr uint32_t kGainItemTarget = 1;      // u16 item k, header 424 + 4k
inline constexpr uint32_t kMaxGainPlanes = 64;

// Gain kinds (header 1021).
inline constexpr uint8_t kGainKindShading = 3;

struct GainTemplatePart {
    DataFileWithHeaderBySdkTemplate file;
    std::string path;
    uint16_t planeCount = 0;
    uint8_t gainKind = 0;
    uint32_t factorField = 0;
    // Window of a full-size (binned) template cut for a ROI part; all 0 for whole planes.
    uint64_t rowWidth = 0, offset = 0, sourceStride = 0, sourcePlaneSize = 0;
    // Values of one source plane: the part's pixel count, or the full size of a window.
    uint64_t sourcePlaneValues = 0;

    // The first n header target values.
    std::vector<double> Targets(uint32_t n) const;
    // Block 0 when it holds n planes of the source size, each of the format's bytes; else null.
    const void* Planes(uint32_t n, uint32_t bytesPerPixel) const;
};

// Opens the gain template of templateCode for a part with energy index energy of W x H pixels and checks
// product, factory flag and size (exact, or in ROI mode the binned full size, cut at the ROI's left and
// top): 0, kPortableTemplateMissing or kPortableFileMismatch.
uint32_t OpenGainTemplate(GainTemplatePart& part, const TemplateApplyingArgs& args, uint32_t templateCode,
                          uint8_t energy, uint32_t width, uint32_t height);

} // namespace vexa_calib_portable
