/*
 * Holds a private copy of one part's dark image and hands it with the frame, base and maximum to
 * SubtractOffsetImage, in place or into a second buffer.
 */
#include "portable/corrections/DoOffsetData.h"

#include <cstring>

#include "portable/core/PortableResult.h"
#include "portable/core/SubtractOffsetImage.h"

namespace vexa_calib_portable {

uint32_t DoOffsetData::Load(const PixelTypeInfo* format, uint64_t pixelCount, const void* dark)
{
    // A matching template is kept and dark is not read, so new dark values of the same shape need
    // Release first.
    if (format_ != nullptr && format != nullptr && format_->type == format->type &&
        format_->bitDepth == format->bitDepth && pixelCount_ == pixelCount)
        return kPortableOk;
    Release();
    if (format == nullptr || (format->type != kPixelU16 && format->type != kPixelU32))
        return kPortableEntryMissing;
    dark_.assign(pixelCount * format->bytesPerPixel, 0);
    if (dark != nullptr && !dark_.empty())
        std::memcpy(dark_.data(), dark, dark_.size());
    // Set after the copy: ApplyTo takes a null format_ as nothing held, also if the allocation
    // above throws.
    format_ = std::make_unique<PixelTypeInfo>(format->type, format->bitDepth);
    pixelCount_ = pixelCount;
    return kPortableOk;
}

void DoOffsetData::Release()
{
    format_.reset();
    pixelCount_ = 0;
    dark_ = {};
}

void DoOffsetData::Apply(void* frame, double base, double maximum)
{
    ApplyTo(frame, frame, base, maximum);
}

void DoOffsetData::ApplyTo(void* output, const void* input, double base, double maximum)
{
    if (format_ == nullptr || output == nullptr || input == nullptr)
        return;
    SubtractOffsetImage(output, input, format_.get(), pixelCount_, dark_.data(), base, maximum);
}

} // namespace vexa_calib_portable
