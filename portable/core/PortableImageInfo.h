#pragma once
// Frame information handed to the core with each frame, what the core reports back, and the conversions from and
// to the host's ImageInfo.
#include <cstddef>
#include <cstdint>

#include "ImageInfo.h"

namespace vexa_calib_portable {

// Values of PortableImageInfo::imageType.
enum PortableImageType : uint32_t {
    kPortableImageOrdinary = 0,
    kPortableImagePairDark = 1,     // ImageType 0xAB21
    kPortableImageSequenceGain = 2, // ImageType 0xAB23
    kPortableImagePortableOnly = 3, // ImageType 0xABAB
    kPortableImagePreExposure = 4,  // ImageType 0xAB33
};

inline constexpr uint32_t kNoFreeSyncLine = 0xFFFFFFFF;
inline constexpr uint8_t kNoFreeSyncStatus = 255;

#pragma pack(push, 1)
struct PortableImageInfo {
    uint32_t imageType = kPortableImageOrdinary;
    uint8_t energyIndex = 0; // TftIndex + 1
    uint8_t reserved5 = 0;
    uint32_t frameIndexInGroup = 0;
    uint32_t framesInterval = 0;
    uint32_t freeSyncExpLine = kNoFreeSyncLine;
    uint8_t freeSyncExpStatus = kNoFreeSyncStatus;
    uint8_t reserved19[241] = {};
};
#pragma pack(pop)
static_assert(sizeof(PortableImageInfo) == 260);
static_assert(offsetof(PortableImageInfo, frameIndexInGroup) == 6 &&
              offsetof(PortableImageInfo, freeSyncExpStatus) == 18);

// Bits of PortableImageResult::appliedCorrections.
enum AppliedCorrection : uint32_t {
    kAppliedOffset = 0x1,
    kAppliedGain = 0x2,
    kAppliedDefect = 0x4,
};

struct PortableImageResult {
    uint64_t averageValue = 0;       // mean of the frame inside the dummy border
    uint64_t centreAverageValue = 0; // mean of the key area
    uint32_t appliedCorrections = 0; // AppliedCorrection bits
    uint8_t secondOffsetFlag = 0;    // the offset step used a frame stored by the generation
    uint8_t withheld = 0;            // 1: taken by a generator, not passed on to the host
    uint8_t reserved22[106] = {};
};
static_assert(sizeof(PortableImageResult) == 128);
static_assert(offsetof(PortableImageResult, secondOffsetFlag) == 20 && offsetof(PortableImageResult, withheld) == 21);

// Fills image type, energy index, frame index, frames interval and the free-sync fields from the host's record
// and nothing else; a free-sync status of 255 gives line 0xFFFFFFFF and status 255. Null arguments do nothing.
void ToPortableImageInfo(PortableImageInfo* out, const ImageInfo* in);
// Writes AvgVal, CenterAvgVal (low 16 bits) and the applied-correction bits 16, 17, 18 and 20 of
// ActualCorrectOption; its other bits stay. Null arguments do nothing.
void FromPortableImageInfo(ImageInfo* out, const PortableImageResult* in);

} // namespace vexa_calib_portable
