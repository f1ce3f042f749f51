/*
 * Translates frame records between the host's layout and the core's, one function per direction.
 * Each writes only selected fields of a record the caller owns, so the remaining fields keep their
 * content.
 */
#include "portable/core/PortableImageInfo.h"

namespace vexa_calib_portable {

namespace {

uint32_t PortableType(uint32_t imageType)
{
    switch (imageType) {
    case ImageTypePairDark: return kPortableImagePairDark;
    case ImageTypeSequenceGain: return kPortableImageSequenceGain;
    case ImageTypePortableOnly: return kPortableImagePortableOnly;
    case ImageTypePreExposure: return kPortableImagePreExposure;
    default: return kPortableImageOrdinary;
    }
}

} // namespace

void ToPortableImageInfo(PortableImageInfo* out, const ImageInfo* in)
{
    if (out == nullptr || in == nullptr)
        return;
    out->imageType = PortableType(in->ImageType);
    // Index 0 becomes 1; the cast keeps 8 bits, so index 255 becomes 0.
    out->energyIndex = static_cast<uint8_t>(in->TftIndex + 1);
    out->frameIndexInGroup = in->FrameIndexInGroup;
    out->framesInterval = in->FramesInterval;
    // With no status, the host's line value is not passed on; the line gets its own marker
    // instead.
    if (in->FreeSyncExpStatus == kNoFreeSyncStatus) {
        out->freeSyncExpLine = kNoFreeSyncLine;
        out->freeSyncExpStatus = kNoFreeSyncStatus;
    } else {
        out->freeSyncExpLine = in->FreeSyncExpLine;
        out->freeSyncExpStatus = in->FreeSyncExpStatus;
    }
}

void FromPortableImageInfo(ImageInfo* out, const PortableImageResult* in)
{
    if (out == nullptr || in == nullptr)
        return;
    out->AvgVal = static_cast<uint16_t>(in->averageValue);
    out->CenterAvgVal = static_cast<uint16_t>(in->centreAverageValue);
    uint32_t option = out->ActualCorrectOption;
    // Cleared first, so a correction reported for an earlier frame does not linger when the record
    // is reused.
    option &= ~(AppliedOffsetUnpaired | AppliedOffsetPaired | AppliedGain | AppliedDefect);
    if ((in->appliedCorrections & kAppliedOffset) != 0)
        option |= AppliedOffsetUnpaired;
    if ((in->appliedCorrections & kAppliedGain) != 0)
        option |= AppliedGain;
    if ((in->appliedCorrections & kAppliedDefect) != 0)
        option |= AppliedDefect;
    // Tested independently of the offset bit above, so the unpaired and paired bits can both be
    // set.
    if (in->secondOffsetFlag != 0)
        option |= AppliedOffsetPaired;
    out->ActualCorrectOption = option;
}

} // namespace vexa_calib_portable
